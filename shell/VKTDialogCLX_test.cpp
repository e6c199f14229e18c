/*
 * Checks the dialog functions with real message boxes that a TVKTDialogHook answers, so no user is
 * needed. A table of cases first covers each kind of box when answered by a button, and by the
 * default when no script is given. The later tests cover what spans several boxes: the order of
 * the script, message boxes from elsewhere, nested hooks, and boxes opened from a button of a
 * modal form. In each test the hook must exist before the first box opens, or that box would wait
 * for a click.
 */
#include "shell/VKTDialogCLX.h"

#include <QTimer>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/forms/Forms.h"
#include "platform/forms/StdCtrls.h"

namespace {

const std::vector<std::string> kConfirmButtons = {"是(&Y)", "否(&N)"};
const std::vector<std::string> kPromptButtons = {"确定(&O)"};

// One row of the table: the answer put in the script, the result expected from it, and the text of
// the button expected to be pressed, empty when the box is closed without one.
struct BoxCase {
  const char* name;
  TVKTDialogKind kind;
  int scripted;  // -1: no script
  int result;
  const char* pressed;
};

// Gives the three functions one shape; the 0 for the one-button boxes equals the result kept in
// their records. The final -1 matches no expected result, so an unknown kind would fail the test.
int Show(TVKTDialogKind kind, const std::string& message, const std::string& caption) {
  switch (kind) {
    case TVKTDialogKind::Confirm:
      return ShowConfirmMessage(message, caption);
    case TVKTDialogKind::Prompt:
      ShowPromptMessage(message, caption);
      return 0;
    case TVKTDialogKind::Warning:
      ShowWarningMessage(message, caption);
      return 0;
  }
  return -1;
}

// GoogleTest finds this by argument lookup and prints the case name in a failure instead of the
// raw bytes of the struct.
void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class DialogBoxes : public testing::TestWithParam<BoxCase> {};

TEST_P(DialogBoxes, OfferTheirButtonsAndAnswerAsScripted) {
  const BoxCase& c = GetParam();
  TVKTDialogHook hook;
  // Without a script the hook falls back on its default answer, which is what the cases with -1
  // check.
  if (c.scripted >= 0) hook.Script({c.scripted});
  EXPECT_EQ(Show(c.kind, "您确定要重新选择查询条件吗？", "请确认"), c.result);
  ASSERT_EQ(hook.Records().size(), 1u);
  const TVKTDialogRecord& r = hook.Records()[0];
  EXPECT_EQ(r.kind, c.kind);
  EXPECT_EQ(r.message, "您确定要重新选择查询条件吗？");
  EXPECT_EQ(r.caption, "请确认");
  EXPECT_EQ(r.buttons, c.kind == TVKTDialogKind::Confirm ? kConfirmButtons : kPromptButtons);
  EXPECT_EQ(r.pressed, c.pressed);
  EXPECT_EQ(r.result, c.result);
  EXPECT_EQ(hook.Pending(), 0u);
  EXPECT_TRUE(hook.OtherBoxes().empty());
  EXPECT_EQ(r.over, nullptr);  // no window open
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// mrCancel names no button of these boxes, so it closes them: the question then answers mrNo with
// an empty pressed text, the prompt 0.
INSTANTIATE_TEST_SUITE_P(All, DialogBoxes,
                         testing::Values(BoxCase{"ConfirmYes", TVKTDialogKind::Confirm, mrYes, mrYes, "是(&Y)"},
                                         BoxCase{"ConfirmNo", TVKTDialogKind::Confirm, mrNo, mrNo, "否(&N)"},
                                         BoxCase{"ConfirmClosed", TVKTDialogKind::Confirm, mrCancel, mrNo, ""},
                                         BoxCase{"ConfirmDefault", TVKTDialogKind::Confirm, -1, mrYes, "是(&Y)"},
                                         BoxCase{"PromptOk", TVKTDialogKind::Prompt, mrOk, 0, "确定(&O)"},
                                         BoxCase{"PromptClosed", TVKTDialogKind::Prompt, mrCancel, 0, ""},
                                         BoxCase{"PromptDefault", TVKTDialogKind::Prompt, -1, 0, "确定(&O)"},
                                         BoxCase{"WarningOk", TVKTDialogKind::Warning, mrOk, 0, "确定(&O)"},
                                         BoxCase{"WarningDefault", TVKTDialogKind::Warning, -1, 0, "确定(&O)"}),
                         [](const testing::TestParamInfo<BoxCase>& i) { return std::string(i.param.name); });

TEST(DialogHookTest, ScriptedAnswersGoToTheBoxesInOrderAndOtherBoxesAreAnsweredToo) {
  // The question "a" takes mrNo, the warning mrOk and the question "b" mrYes. ShowMessage in
  // between uses up nothing, and "c" finds the script empty and gets the default mrYes.
  TVKTDialogHook hook({mrNo, mrOk, mrYes});
  EXPECT_EQ(ShowConfirmMessage("a", "请确认"), mrNo);
  ShowWarningMessage("会员购票信息保存失败！", "警告");
  ShowMessage("请先查询数据！");  // no box of the dialog functions: answered, not scripted
  EXPECT_EQ(ShowConfirmMessage("b", "请确认"), mrYes);
  EXPECT_EQ(ShowConfirmMessage("c", "请确认"), mrYes);  // script used up
  // The records are "a", the warning, "b" and "c"; the ShowMessage box is kept in OtherBoxes
  // instead.
  ASSERT_EQ(hook.Records().size(), 4u);
  EXPECT_EQ(hook.Records()[1].kind, TVKTDialogKind::Warning);
  EXPECT_EQ(hook.Records()[1].message, "会员购票信息保存失败！");
  EXPECT_EQ(hook.Records()[1].caption, "警告");
  ASSERT_EQ(hook.OtherBoxes().size(), 1u);
  EXPECT_EQ(hook.OtherBoxes()[0].text, "请先查询数据！");

  // The newest hook answers.
  {
    TVKTDialogHook inner({mrNo});
    EXPECT_EQ(ShowConfirmMessage("d", "请确认"), mrNo);
    EXPECT_EQ(inner.Records().size(), 1u);
  }
  // Still four, because "d" was recorded by the inner hook; once that hook is gone, "e" goes to
  // the outer one again.
  EXPECT_EQ(hook.Records().size(), 4u);
  EXPECT_EQ(ShowConfirmMessage("e", "请确认"), mrYes);
  EXPECT_EQ(hook.Records().size(), 5u);
}

TEST(DialogHookTest, BoxesShownFromInsideAModalFormAreAnsweredOverIt) {
  TVKTDialogHook hook({mrNo, mrYes});
  TForm form;
  form.SetCaption("重打票-选择演出");
  auto* reset = new TButton("btn_ProductReset", "重置", &form);
  std::vector<int> answers;
  QObject::connect(reset, &QPushButton::clicked, &form, [&] {
    answers.push_back(ShowConfirmMessage("您确定要重新选择查询条件吗？", "请确认"));
    if (answers.back() == mrYes) {
      // This box comes after both scripted answers are used, so its own button is pressed by
      // default.
      ShowPromptMessage("此订单没有座位信息", "操作提示");
      form.SetModalResult(mrOk);
    }
  });
  // The clerk presses the button twice while the form is modal.
  std::function<void()> press = [&] {
    // Until the form is the active modal window, for instance before it is up, the press is tried
    // again after 5 ms.
    if (QApplication::activeModalWidget() != &form) {
      QTimer::singleShot(5, &form, press);
      return;
    }
    // click() runs the handler directly and returns after its boxes are closed. The first press
    // gets mrNo and leaves the form open, so a second one is queued; that one gets mrYes and ends
    // the form with mrOk.
    reset->click();
    if (form.Modal()) QTimer::singleShot(0, &form, press);
  };
  QTimer::singleShot(0, &form, press);
  // With &form as its context, the timer cannot fire once the form is destroyed.
  QTimer::singleShot(5000, &form, [&] { form.Close(); });  // never hang
  EXPECT_EQ(form.ShowModal(), mrOk);
  EXPECT_EQ(answers, (std::vector<int>{mrNo, mrYes}));
  ASSERT_EQ(hook.Records().size(), 3u);
  EXPECT_EQ(hook.Records()[2].kind, TVKTDialogKind::Prompt);
  EXPECT_EQ(hook.Records()[2].message, "此订单没有座位信息");
  // Each box must have the form as its parent, not merely appear while the form is open.
  for (const TVKTDialogRecord& r : hook.Records()) EXPECT_EQ(r.over, &form);
  EXPECT_TRUE(hook.OtherBoxes().empty());
}

}  // namespace
