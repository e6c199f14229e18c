// Test support for the plug-in's tests (header only, used by the test
// programs of this folder): the operator's context text, a main form made
// as the client shell makes it, on a vkt-appserver with its demo data, and
// a script of answers to the modal windows that the plug-in shows.
//
//   class MyTest : public ReprintOnDemo {};
//   TEST_F(MyTest, ...) {
//     ModalScript script;
//     script.AcceptProduct("P0000001").AcceptOrder("OD000001");
//     module()->actSelectProduct->Execute();   // returns once both are answered
//     EXPECT_TRUE(script.Done()) << script.Failures();
//   }
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "client/VKTContext.h"
#include "client/uCAKernel.h"
#include "platform/db/DB.h"
#include "platform/forms/DBCtrls.h"
#include "reprint/uCDReprintTicket.h"
#include "reprint/uUIReprintTicket.h"
#include "shell/VKTClientCLX.h"
#include "testing/DemoServer.h"
#include "testing/TempDir.h"

namespace reprint_test {

// The shell's 16-line context text of a clerk of node 01.
inline std::string OperatorContext(const std::string& group = "G0101", const std::string& user = "U0001",
                                   const std::string& level = "N") {
  TVKTContext c;
  c.SetLoginNodeCode("01");
  c.SetLoginGroupCode(group);
  c.SetLoginUserCode(user);
  c.SetLoginUserLevel(level);
  c.SetWorkingNodeCode("01");
  c.SetTerminalCode("T0001");
  c.SetShellForm("中心售票站", "KWTF");
  return c.AsString();
}

// Answers the modal windows the plug-in shows, in order. Each step waits
// (polling every 10 ms, at most `timeout_ms`) until a modal window of its
// object name is active, then acts on it; a step that finds nothing in time
// is a failure, and every later modal window is closed so that the test
// never waits. The script lives until the end of the test.
class ModalScript {
 public:
  using Action = std::function<bool(QWidget* window, std::string& failure)>;

  explicit ModalScript(int timeout_ms = 10000) : timeout_ms_(timeout_ms) {}
  ~ModalScript() { alive_ = std::make_shared<bool>(false); }

  // When the window `name` is modal, run `action` on it (which closes it,
  // or makes it close).
  ModalScript& When(const std::string& name, Action action) {
    steps_.push_back({name, std::move(action)});
    if (steps_.size() == 1) Arm();
    return *this;
  }
  // Closes the window as its close button does.
  ModalScript& Cancel(const std::string& name) {
    return When(name, [](QWidget* w, std::string&) {
      w->close();
      return true;
    });
  }
  // Makes the row whose `field` is `value` current in the grid `grid` and
  // presses the button `ok` (the window is left to close itself).
  ModalScript& Choose(const std::string& name, const std::string& grid, const std::string& field,
                      const std::string& value, const std::string& ok) {
    return When(name, [=](QWidget* w, std::string& failure) {
      auto* g = w->findChild<TDBGrid*>(QString::fromStdString(grid));
      TDataSet* ds = g && g->DataSource() ? g->DataSource()->DataSet() : nullptr;
      if (ds == nullptr || !ds->Active()) {
        failure = grid + " has no open data set";
        return false;
      }
      if (!ds->Locate(field, Variant(value))) {
        failure = field + " " + value + " is not in " + grid;
        return false;
      }
      auto* button = w->findChild<QAbstractButton*>(QString::fromStdString(ok));
      if (button == nullptr || !button->isEnabled()) {
        failure = ok + " is missing or disabled";
        return false;
      }
      button->click();
      return true;
    });
  }
  ModalScript& AcceptProduct(const std::string& product_code) {
    return Choose("UIReGroundSearch", "dgrd_Product", "PRODUCTCODE", product_code, "btn_ProductActOk");
  }
  ModalScript& AcceptOrder(const std::string& order_code) {
    return Choose("UIReGroundOrderSearch", "VKTDBGrid1", "ORDERCODE", order_code, "btn_OrderActOk");
  }
  // Runs `inspect` on the window, then closes it.
  ModalScript& Inspect(const std::string& name, std::function<void(QWidget*)> inspect) {
    return When(name, [inspect](QWidget* w, std::string&) {
      inspect(w);
      w->close();
      return true;
    });
  }

  bool Done() const { return steps_.empty() && failures_.empty(); }
  const std::string& Failures() const { return failures_; }

 private:
  struct Step {
    std::string name;
    Action action;
  };

  void Arm() { Poll(timeout_ms_ / 10); }

  void Poll(int tries) {
    std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(10, [this, alive, tries] {
      if (alive.expired()) return;
      QWidget* w = QApplication::activeModalWidget();
      if (steps_.empty()) return;
      if (w && w->isVisible() && w->objectName().toStdString() == steps_.front().name) {
        Step step = std::move(steps_.front());
        steps_.pop_front();
        std::string failure;
        if (!step.action(w, failure)) {
          failures_ += step.name + ": " + failure + "\n";
          w->close();
        }
        if (!steps_.empty()) Arm();
        return;
      }
      if (tries <= 0) {
        failures_ += steps_.front().name + " did not come up\n";
        steps_.clear();
        if (w) w->close();
        return;
      }
      Poll(tries - 1);
    });
  }

  int timeout_ms_;
  std::deque<Step> steps_;
  std::string failures_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A main form as the client shell makes it (created, stored in the package
// variable, handed the operator's context; not shown, so that the
// performance chooser does not open by itself), on a demo server.
class ReprintOnDemo : public testing::Test {
 protected:
  void SetUp() override {
    if (DemoServer::Binary().empty()) GTEST_SKIP() << "vkt-appserver is not built";
    ASSERT_TRUE(server_.Start(tmp_.File("demo.sqlite"))) << server_.Error();
    ORB()->SetHost("127.0.0.1");
    ORB()->SetPort(server_.Port());
    MakeForm(OperatorContext());
  }
  void TearDown() override {
    DestroyForm();
    ORB()->SetConnected(false);
  }

  void MakeForm(const std::string& context) {
    form_ = new uUIReprintTicket::TUIReprintTicket();
    uUIReprintTicket::UIReprintTicket = form_;
    form_->SnapIn->SetContext(context);
  }
  void DestroyForm() {
    delete form_;
    form_ = nullptr;
    uUIReprintTicket::UIReprintTicket = nullptr;
  }

  uUIReprintTicket::TUIReprintTicket* form() const { return form_; }
  uCDReprintTicket::TCDReprintTicket* module() const { return uCDReprintTicket::CDReprintTicket; }
  const std::string& Database() const { return server_.Database(); }

  TestTempDir tmp_;
  DemoServer server_;
  uUIReprintTicket::TUIReprintTicket* form_ = nullptr;
};

}  // namespace reprint_test
