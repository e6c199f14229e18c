// vkt-shell: stands in for the box-office client shell. It reads its
// settings (vkt-shell.ini and VKTCLIENT.LIC beside the executable),
// connects to the node's server, loads the ticket-reprint plug-in, creates
// its main form, hands it the operator's login context and shows it; it
// ends when the form closes.
//
//   vkt-shell [--package FILE] [--settings FILE]
//   vkt-shell --screenshots DIR [--product CODE] [--order CODE]
//       walks the demo once, headless: saves the performance chooser, the
//       order chooser and the main form with the order's seats checked as
//       PNG pictures in DIR, runs the reprint of the checked seats (its
//       tickets printed where the settings say) and saves the main form
//       again, then ends
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "client/VKTStartup.h"
#include "platform/db/DB.h"
#include "platform/forms/DBCtrls.h"
#include "platform/forms/Forms.h"
#include "platform/forms/VirtualTrees.h"
#include "shell/VKTShell.h"

namespace {

void Usage() {
  std::printf(
      "usage: vkt-shell [--package FILE] [--settings FILE]\n"
      "       vkt-shell --screenshots DIR [--product CODE] [--order CODE]\n");
}

// Drives the plug-in headless for the documentation's pictures: each step
// waits (polling the event loop) for the window it needs, acts on it and
// goes on; a step that does not come within its time ends the walk.
class TScreenshotWalk {
 public:
  TScreenshotWalk(std::string dir, std::string product, std::string order)
      : dir_(std::move(dir)), product_(std::move(product)), order_(std::move(order)) {}

  int Status() const { return status_; }

  void Start() {
    Wait("UIReGroundSearch", [this](QWidget* w) {
      return ChooseRow(w, "dgrd_Product", "PRODUCTCODE", product_, "product-chooser.png", "btn_ProductActOk");
    });
  }

 private:
  void Wait(const char* name, std::function<bool(QWidget*)> act, int tries = 300) {
    QTimer::singleShot(50, [this, name, act, tries] {
      QWidget* w = QApplication::activeModalWidget();
      if (w && w->objectName() == QString::fromLatin1(name) && w->isVisible()) {
        if (!act(w)) Fail(std::string("cannot act on ") + name);
        return;
      }
      if (tries <= 0) {
        Fail(std::string(name) + " did not come up");
        return;
      }
      Wait(name, act, tries - 1);
    });
  }

  // Selects the grid row whose `field` is `value` (or keeps the current row
  // for an empty value), saves the window and presses its OK button.
  bool ChooseRow(QWidget* w, const char* grid_name, const char* field, const std::string& value, const char* picture,
                 const char* ok_name) {
    auto* grid = w->findChild<TDBGrid*>(QString::fromLatin1(grid_name));
    if (!grid || !grid->DataSource() || !grid->DataSource()->DataSet()) return false;
    TDataSet* ds = grid->DataSource()->DataSet();
    if (!value.empty() && !ds->Locate(field, Variant(value))) {
      Fail(std::string(field) + " " + value + " is not in the list");
      return true;
    }
    QTimer::singleShot(200, [this, w, picture, ok_name] {
      Save(w, picture);
      auto* ok = w->findChild<QAbstractButton*>(QString::fromLatin1(ok_name));
      if (!ok) {
        Fail(std::string("no ") + ok_name);
        return;
      }
      if (std::strcmp(ok_name, "btn_ProductActOk") == 0) {
        Wait("UIReGroundOrderSearch", [this](QWidget* o) {
          return ChooseRow(o, "VKTDBGrid1", "ORDERCODE", order_, "order-chooser.png", "btn_OrderActOk");
        });
      } else {
        QTimer::singleShot(300, [this] { MainFormShown(); });
      }
      ok->click();
    });
    return true;
  }

  void MainFormShown() {
    QWidget* form = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QStringLiteral("UIReprintTicket") && w->isVisible()) form = w;
    if (!form) {
      Fail("the main form is not shown");
      return;
    }
    form->resize(1100, 560);
    if (auto* all = form->findChild<QAbstractButton*>(QStringLiteral("Button7"))) all->click();
    QTimer::singleShot(200, [this, form] {
      Save(form, "main-form.png");
      auto* reprint = form->findChild<QAbstractButton*>(QStringLiteral("Button6"));
      if (!reprint || !reprint->isEnabled()) {
        Fail("重打票 is not enabled for the chosen order");
        return;
      }
      AnswerBoxes(form);
      reprint->click();  // the run ends with its prompt, answered above
      QTimer::singleShot(200, [this, form] {
        Save(form, "main-form-after.png");
        form->close();
      });
    });
  }

  // Answers the message boxes of the reprint run (its closing prompt, or an
  // error), telling each on the standard output.
  void AnswerBoxes(QWidget* form, int tries = 600) {
    QTimer::singleShot(50, [this, form, tries] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box && box->isVisible()) {
        std::printf("vkt-shell: %s: %s\n", box->windowTitle().toStdString().c_str(), box->text().toStdString().c_str());
        if (box->windowTitle() != QStringLiteral("操作提示")) status_ = 1;
        const bool last = box->text() == QStringLiteral("出票完毕");
        if (QAbstractButton* b = box->buttons().value(0)) b->click();
        if (last) return;
      }
      if (tries > 0) AnswerBoxes(form, tries - 1);
    });
  }

  void Save(QWidget* w, const char* name) {
    const std::string path = dir_ + "/" + name;
    if (!w->grab().save(QString::fromStdString(path)))
      Fail("cannot write " + path);
    else
      std::printf("vkt-shell: wrote %s\n", path.c_str());
  }

  void Fail(const std::string& why) {
    std::fprintf(stderr, "vkt-shell: screenshots: %s\n", why.c_str());
    status_ = 1;
    QApplication::exit(1);
  }

  std::string dir_, product_, order_;
  int status_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string package, settings, screenshots, product, order;
  for (int i = 1; i < argc; ++i) {
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) {
        Usage();
        std::exit(2);
      }
      into = argv[++i];
    };
    if (std::strcmp(argv[i], "--package") == 0)
      value(package);
    else if (std::strcmp(argv[i], "--settings") == 0)
      value(settings);
    else if (std::strcmp(argv[i], "--screenshots") == 0)
      value(screenshots);
    else if (std::strcmp(argv[i], "--product") == 0)
      value(product);
    else if (std::strcmp(argv[i], "--order") == 0)
      value(order);
    else {
      Usage();
      return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
    }
  }

  TVKTUnits units;
  TApplication app(argc, argv);
  TApplication::setApplicationName(QStringLiteral("vkt-shell"));
  TApplication::setStyle(QStringLiteral("Fusion"));
  const bool headless = !screenshots.empty();

  TVKTShell shell;
  try {
    shell.LoadSettings(settings);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vkt-shell: %s\n", e.what());
    if (!headless) ShowException(e);
    return 1;
  }
  if (!shell.Connect()) {
    std::fprintf(stderr, "vkt-shell: 无法连接到服务器！\n");
    if (!headless) ShowMessage("无法连接到服务器！");
  }

  TScreenshotWalk walk(screenshots, product, order);
  if (headless) walk.Start();
  bool closed = false;
  shell.MainFormClosed = [&closed] {
    closed = true;
    QTimer::singleShot(0, [] { QApplication::quit(); });
  };
  try {
    shell.OpenMainForm(package);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vkt-shell: %s\n", e.what());
    if (!headless) ShowException(e);
    if (shell.MainFormVariable() == nullptr) return 1;
  }
  const int rc = closed ? 0 : app.exec();
  return headless ? walk.Status() : rc;
}
