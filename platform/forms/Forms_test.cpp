/*
 * Drives real forms through showing, closing and freeing, and checks results, handler order and
 * what is left behind. ShowModal blocks its caller, so a test plants its next action with
 * WhenModal beforehand, and a timer then runs it from inside the modal loop. Where an error box is
 * expected, a TMessageBoxWatcher must already be alive to answer it, or the box would wait for a
 * user.
 */
#include "platform/forms/Forms.h"

#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/forms/ActnList.h"
#include "platform/forms/MessageBoxWatcher.h"
#include "platform/forms/StdCtrls.h"

namespace {

// Runs `step` once `form` is the active modal window. Should that never
// happen, the form is closed after five seconds so that the test ends.
void WhenModal(QWidget* form, std::function<void()> step) {
  // The form is the timer's parent, so the timer cannot outlive the form it polls.
  auto* timer = new QTimer(form);
  timer->setInterval(1);
  QObject::connect(timer, &QTimer::timeout, form, [form, timer, step, tries = 0]() mutable {
    const bool modal = QApplication::activeModalWidget() == form;
    // Each 1 ms tick that finds the form not modal counts as a try; the 5000th falls through to
    // close(), which gives the five seconds.
    if (!modal && ++tries < 5000) return;
    // Stopped before the step, so the step runs once even when it spins a loop of its own.
    timer->stop();
    timer->deleteLater();
    if (modal) {
      step();
    } else {
      form->close();
    }
  });
  timer->start();
}

TEST(FormTest, ShowModalRunsOnShowFirstAndLoopsUntilAResultIsSet) {
  TForm form;
  int shows = 0;
  int result_seen_by_onshow = -1;
  bool modal_in_onshow = false;
  form.OnShow = [&](TForm* sender) {
    EXPECT_EQ(sender, &form);
    ++shows;
    result_seen_by_onshow = sender->ModalResult();
    modal_in_onshow = sender->Modal();
  };
  // Outside a modal showing the result is simply stored. ShowModal resets it before showing the
  // form, which is why OnShow must see mrNone and not mrYes.
  form.SetModalResult(mrYes);  // left from an earlier showing

  // The form closes once the handler that set the result is done.
  std::vector<std::string> order;
  form.OnClose = [&](TForm*, TCloseAction&) { order.push_back("OnClose"); };
  QWidget* active = nullptr;
  WhenModal(&form, [&] {
    active = QApplication::activeModalWidget();
    // Setting the result asks the loop to exit but does not unwind this lambda, so "handler" is
    // recorded before ShowModal gets control back and runs OnClose.
    form.SetModalResult(mrOk);
    order.push_back("handler");
  });
  EXPECT_EQ(form.ShowModal(), mrOk);
  EXPECT_EQ(order, (std::vector<std::string>{"handler", "OnClose"}));
  EXPECT_EQ(shows, 1);
  EXPECT_EQ(result_seen_by_onshow, mrNone);
  EXPECT_TRUE(modal_in_onshow);
  EXPECT_EQ(active, &form);
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(form.Modal());
  EXPECT_EQ(form.ModalResult(), mrOk);

  // Every showing runs OnShow again.
  WhenModal(&form, [&] { form.SetModalResult(mrNo); });
  // The answer is the new mrNo, not the mrOk left by the first showing, and the count goes from 1
  // to 2.
  EXPECT_EQ(form.ShowModal(), mrNo);
  EXPECT_EQ(shows, 2);
}

TEST(FormTest, AResultSetByOnShowEndsTheShowingAtOnce) {
  TForm form;
  // No WhenModal is planted: the result is there before the loop would start, so ShowModal must
  // skip the loop. If it entered it, nothing would end the test.
  form.OnShow = [](TForm* f) { f->SetModalResult(mrCancel); };
  EXPECT_EQ(form.ShowModal(), mrCancel);
  EXPECT_FALSE(form.isVisible());
}

struct CloseCase {
  const char* name;
  std::function<void(TForm&)> close;
  // One for the ways that go through closeEvent, zero for hiding, which cancels without asking
  // OnClose.
  int on_close_calls;
};

// GoogleTest finds this by its name and signature and prints the case's name in failure messages.
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class ModalClosing : public testing::TestWithParam<CloseCase> {};

TEST_P(ModalClosing, ClosingTheWindowWhileModalAnswersCancel) {
  TForm form;
  int calls = 0;
  // Starts at a value other than the expected caHide, so the check below proves that the handler
  // was handed the default.
  TCloseAction seen = caNone;
  form.OnClose = [&](TForm*, TCloseAction& action) {
    ++calls;
    seen = action;
  };
  WhenModal(&form, [&] { GetParam().close(form); });
  EXPECT_EQ(form.ShowModal(), mrCancel);
  EXPECT_EQ(calls, GetParam().on_close_calls);
  // The hidden case runs no OnClose and leaves `seen` at its starting value.
  if (calls > 0) {
    EXPECT_EQ(seen, caHide);
  }
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(All, ModalClosing,
                         testing::Values(CloseCase{"CloseMethod", [](TForm& f) { f.Close(); }, 1},
                                         CloseCase{"WidgetClose", [](TForm& f) { f.close(); }, 1},
                                         CloseCase{"WindowCloseButton", [](TForm& f) { f.windowHandle()->close(); }, 1},
                                         CloseCase{"Hidden", [](TForm& f) { f.Hide(); }, 0}),
                         [](const testing::TestParamInfo<CloseCase>& i) { return std::string(i.param.name); });

TEST(FormTest, CloseActionNoneKeepsTheModalFormOpenAndFreeFreesItLater) {
  // On the heap because the second OnClose answers caFree, which ends in deleteLater().
  auto* form = new TForm;
  QPointer<TForm> alive(form);
  int calls = 0;
  form->OnClose = [&](TForm*, TCloseAction& action) {
    ++calls;
    // The first call refuses, so ModalResult goes from mrOk back to mrNone and the loop resumes;
    // the second call lets the form close with mrOk.
    action = calls == 1 ? caNone : caFree;
  };
  int result_after_refusal = -1;
  bool still_modal = false;
  WhenModal(form, [&] {
    form->SetModalResult(mrOk);  // refused by OnClose once control is back in the loop
    // Queued rather than run directly, so that it looks at the form after the refusal, inside the
    // resumed loop.
    QTimer::singleShot(0, form, [&] {
      result_after_refusal = form->ModalResult();
      still_modal = form->Modal() && form->isVisible();
      form->SetModalResult(mrOk);
    });
  });
  EXPECT_EQ(form->ShowModal(), mrOk);
  EXPECT_EQ(result_after_refusal, mrNone);
  EXPECT_TRUE(still_modal);
  // Freed once control is back in the event loop.
  ASSERT_TRUE(alive);
  // No event loop runs at this point, so the pending deletion is delivered by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(alive);
}

TEST(FormTest, CloseActionsOfAFormThatIsNotModal) {
  struct Case {
    TCloseAction action;
    bool visible_after;
    bool freed;
  };
  // The columns are the action, whether the form is visible afterwards, and whether it is freed. A
  // minimised form counts as visible, because isVisible() stays true for it.
  const Case cases[] = {
      {caHide, false, false}, {caNone, true, false}, {caMinimize, true, false}, {caFree, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.action));
    auto* form = new TForm;
    QPointer<TForm> alive(form);
    form->OnClose = [&c](TForm*, TCloseAction& action) { action = c.action; };
    form->Show();
    ASSERT_TRUE(form->isVisible());
    form->Close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(!alive, c.freed);
    // After caFree the raw pointer dangles, so the remaining checks and the delete are skipped.
    if (!alive) continue;
    EXPECT_EQ(form->isVisible(), c.visible_after);
    if (c.action == caMinimize) {
      EXPECT_EQ(form->WindowState(), wsMinimized);
    }
    delete form;
  }
}

TEST(FormTest, OwnersFreeTheirFormsAndAFreedFormLeavesItsOwner) {
  auto* module = new TDataModule;
  auto* kept = new TForm(module);
  auto* freed = new TForm(module);
  QPointer<TForm> kept_alive(kept);
  ASSERT_EQ(module->ComponentCount(), 2);
  // The count must drop from 2 to 1, or the module would later free this form a second time.
  delete freed;
  EXPECT_EQ(module->ComponentCount(), 1);
  EXPECT_EQ(module->Components(0), kept);

  // A form's own components go before its controls, which are unbound first.
  auto* action = new TAction(kept, "actOk", "确定(&O)");
  auto* button = new TButton("btnOk", "", kept);
  // The action is a component of the form and the button is its child widget, so deleting the
  // module tears down a live binding between them. Getting through that delete is the test.
  button->SetAction(action);
  delete module;
  EXPECT_FALSE(kept_alive);
}

TEST(FormTest, FreeingAFormDuringItsModalLoopEndsTheLoop) {
  auto* owner = new TComponent;
  auto* form = new TForm(owner);
  QPointer<TForm> alive(form);
  // Deletes the form while its own ShowModal is still on the stack. ShowModal must notice through
  // its QPointer and answer mrCancel without using a member.
  WhenModal(form, [owner] { delete owner; });
  EXPECT_EQ(form->ShowModal(), mrCancel);
  EXPECT_FALSE(alive);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(FormTest, ModalFormsNest) {
  TForm outer;
  TForm inner;
  int inner_result = -1;
  QWidget* active_after_inner = nullptr;
  WhenModal(&outer, [&] {
    // Planted before inner.ShowModal() blocks. The whole inner showing runs within the outer
    // form's step, so the outer loop resumes only after the inner one has ended.
    WhenModal(&inner, [&] { inner.SetModalResult(mrYes); });
    inner_result = inner.ShowModal();
    active_after_inner = QApplication::activeModalWidget();
    outer.SetModalResult(mrOk);
  });
  EXPECT_EQ(outer.ShowModal(), mrOk);
  EXPECT_EQ(inner_result, mrYes);
  EXPECT_EQ(active_after_inner, &outer);
}

TEST(FormTest, AFailingShowHandlerLeavesShowModalAndShowsNothing) {
  TForm form;
  bool fail = true;
  form.OnShow = [&](TForm*) {
    if (fail) throw Exception("无法连接服务器!");
  };
  try {
    // The exception is stored in showEvent and rethrown after the form is hidden again. No modal
    // loop runs, so no step is planted.
    form.ShowModal();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "无法连接服务器!");
  }
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(form.Modal());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  // A second, successful showing proves that the failure left no modal state behind.
  fail = false;
  WhenModal(&form, [&] { form.SetModalResult(mrOk); });
  EXPECT_EQ(form.ShowModal(), mrOk);

  // Shown by other means than Show or ShowModal, the failure goes to the error box.
  fail = true;
  TMessageBoxWatcher boxes;
  // This is QWidget::show(), which sets up no place to store the failure, so showEvent hands it to
  // the error box.
  form.show();
  ASSERT_EQ(boxes.Texts().size(), 1u);
  EXPECT_EQ(boxes.Texts()[0], "无法连接服务器!");
  form.hide();
}

TEST(FormTest, ShowModalOfAVisibleFormRaises) {
  TForm form;
  form.Show();
  try {
    form.ShowModal();
    ADD_FAILURE() << "no exception";
  } catch (const EInvalidOperation& e) {
    EXPECT_STREQ(e.what(), "Cannot make a visible window modal");
  }
  // The refusal comes before any state is changed, so the form stays up and is not modal.
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(form.Modal());
}

TEST(FormTest, WindowSettings) {
  TForm form;
  form.SetName("UIReGroundSearch");
  form.SetCaption("重打票-选择演出");
  form.SetBorderStyle(bsSingle);
  form.SetBorderIcons(biSystemMenu);
  // With bsSingle already in force this fixes both size limits at 798 x 480, which is why the
  // minimum and maximum compare equal below.
  form.SetClientSize(798, 480);
  form.SetPosition(poScreenCenter);
  form.SetFont("宋体", 15);
  EXPECT_EQ(form.objectName(), QStringLiteral("UIReGroundSearch"));
  EXPECT_EQ(form.Name(), "UIReGroundSearch");
  EXPECT_EQ(form.Caption(), "重打票-选择演出");
  EXPECT_EQ(form.windowTitle(), QStringLiteral("重打票-选择演出"));
  EXPECT_EQ(form.ClientWidth(), 798);
  EXPECT_EQ(form.ClientHeight(), 480);
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  EXPECT_FALSE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowCloseButtonHint);
  // family() answers the name that was asked for, not the substitute used for drawing.
  EXPECT_EQ(form.font().family(), QStringLiteral("宋体"));
  EXPECT_EQ(form.font().pixelSize(), 15);

  form.Show();
  const QRect screen = form.screen()->availableGeometry();
  // Centres are whole pixels, so rounding may put the two one apart.
  EXPECT_LE(std::abs(form.frameGeometry().center().x() - screen.center().x()), 1);
  EXPECT_LE(std::abs(form.frameGeometry().center().y() - screen.center().y()), 1);
  form.Hide();

  TForm main;
  main.SetWindowState(wsMaximized);
  main.Show();
  EXPECT_EQ(main.WindowState(), wsMaximized);
  EXPECT_NE(main.minimumSize(), main.maximumSize());
  main.SetWindowState(wsNormal);
  EXPECT_EQ(main.WindowState(), wsNormal);
}

TEST(ApplicationTest, AHandlerThatRaisesLeavesTheDefaultCursorBeforeTheErrorBox) {
  TMessageBoxWatcher boxes;
  // Starts true, so the test also fails if the timer never fires while the box is up.
  bool cursor_when_box_up = true;
  // Fires inside the error box's loop, before the watcher answers it.
  QTimer::singleShot(0, [&] { cursor_when_box_up = QApplication::overrideCursor() != nullptr; });
  // Unwinding destroys `busy` before RunHandler's catch block opens the box, so the wait cursor is
  // gone by then.
  RunHandler([] {
    THourglassCursor busy;
    throw Exception("查询失败");
  });
  ASSERT_EQ(boxes.Texts().size(), 1u);
  EXPECT_FALSE(cursor_when_box_up);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // The same through a button's action, as a clerk's click runs it.
  TAction action(nullptr, "actRetrieve", "查询");
  action.OnExecute = [](TAction*) {
    THourglassCursor busy;
    throw Exception("查询失败");
  };
  TButton button("BitBtn1", "", nullptr);
  button.SetAction(&action);
  button.click();
  // The watcher still holds the first text, so this click adds the second.
  EXPECT_EQ(boxes.Texts().size(), 2u);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
