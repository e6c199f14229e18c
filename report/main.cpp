// Tallyrun: the settlement report program.
//
//   Tallyrun                     opens the report window
//   Tallyrun --screenshot FILE   opens it, runs the query once, saves a
//                                picture of the window to FILE and ends
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "client/VKTStartup.h"
#include "platform/forms/DBCtrls.h"
#include "platform/forms/Forms.h"
#include "report/uReport.h"

int main(int argc, char** argv) {
  std::string screenshot;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
      screenshot = argv[++i];
    } else if (std::strcmp(argv[i], "--help") == 0) {
      std::printf("usage: Tallyrun [--screenshot FILE]\n");
      return 0;
    }
  }

  // The units start in dependency order and finish in reverse, after the
  // application object is gone.
  TVKTUnits units;
  TApplication app(argc, argv);
  TApplication::setApplicationName(QStringLiteral("Tallyrun"));
  TApplication::setStyle(QStringLiteral("Fusion"));

  std::unique_ptr<TForm1> form;
  try {
    form = std::make_unique<TForm1>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Tallyrun: %s\n", e.what());
    if (screenshot.empty()) ShowException(e);
    return 1;
  }
  form->show();

  int rc = 0;
  if (!screenshot.empty()) {
    QTimer::singleShot(0, [&] {
      // Headless: a failure is told on stderr, not in a box nobody can close.
      try {
        form->Button2Click();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "Tallyrun: query failed: %s\n", e.what());
        rc = 1;
      }
      form->DBGrid2->setFocus();
      QTimer::singleShot(50, [&] {
        if (!form->grab().save(QString::fromStdString(screenshot))) {
          std::fprintf(stderr, "Tallyrun: cannot write %s\n", screenshot.c_str());
          rc = 1;
        }
        TApplication::quit();
      });
    });
    app.exec();
  } else {
    rc = app.exec();
  }
  // The application object destroys the main form first.
  form.reset();
  return rc;
}
