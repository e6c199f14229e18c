/*
 * Exercises the message dialog component and the global instance that start-up creates. The
 * property tests set values on a fresh TMessageDlg and read back what it kept, since several
 * setters adjust, ignore or refuse their input. The countdown tests hand a real QDialog to
 * BeginCountdown, then drive the ticks either by calling TimerTick directly or by shortening the
 * component's timer and letting the dialog's event loop run. Closing or destroying the dialog must
 * detach it, which the tests see as DialogForm returning nullptr.
 */
#include "client/vktMsgDlg.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "client/VKTDialog.h"
#include "client/VKTStartup.h"

namespace {

TEST(TMessageDlg, DefaultsAfterCreate) {
  TMessageDlg d;
  EXPECT_EQ(d.Buttons(), TMsgDlgButtons({mbOK}));
  EXPECT_EQ(d.TimeOutResult(), trCancel);
  EXPECT_EQ(d.Version(), "1.3");
  EXPECT_EQ(d.Color(), clBtnFace);
  EXPECT_EQ(d.GaugeForeColor(), 0xFF0000);
  EXPECT_EQ(d.GaugeBackColor(), clWindow);
  EXPECT_TRUE(d.GaugeShowText());
  EXPECT_EQ(d.Font().Name(), "宋体");
  EXPECT_EQ(d.Font().Size(), 11);
  EXPECT_EQ(d.ButtonFont().Name(), "宋体");
  EXPECT_EQ(d.ButtonFont().Size(), 11);
  EXPECT_EQ(d.CheckBoxCaption(), "&Don't show this message again.");
  EXPECT_EQ(d.DlgType(), mtWarning);
  EXPECT_EQ(d.TimeOut(), 0);
  EXPECT_FALSE(d.CheckBox());
  EXPECT_FALSE(d.Modeless());
  EXPECT_TRUE(d.CustomIcon().isNull());
  EXPECT_EQ(d.DialogForm(), nullptr);
  // An assertion rather than an expectation, because the next two lines dereference the timer.
  ASSERT_NE(d.Timer(), nullptr);
  EXPECT_FALSE(d.Timer()->isActive());
  EXPECT_EQ(d.Timer()->interval(), 1000);
}

// Each case stores a start state, makes one change and checks the time-out result. With a time-out
// set, a result without a matching button falls back to the first button in enumeration order that
// has a result: trOk with {mbYes, mbNo} gives trYes, and {mbRetry, mbAbort, mbIgnore} gives
// trAbort although mbRetry is listed first. Help has no result of its own, so {mbHelp} behaves
// like an empty set and leaves the old value.
TEST(TMessageDlg, ValidateTimeOutResult) {
  struct Case {
    const char* name;
    uint8_t timeOut;
    TTimeOutResult start;
    TMsgDlgButtons startButtons;
    // Selects which of the two setters is under test; the field belonging to the other setter is
    // ignored for that case.
    bool setButtons;  // else set TimeOutResult
    TMsgDlgButtons buttons;
    TTimeOutResult set;
    TTimeOutResult expect;
  } cases[] = {
      {"no time-out keeps result", 0, trCancel, {mbOK}, true, {mbYes, mbNo}, trNone, trCancel},
      {"result among buttons", 10, trCancel, {mbYes, mbNo}, false, {}, trNo, trNo},
      {"result not among buttons", 10, trCancel, {mbYes, mbNo}, false, {}, trOk, trYes},
      {"none stays none", 10, trCancel, {mbYes, mbNo}, false, {}, trNone, trNone},
      {"buttons change", 10, trNo, {mbYes, mbNo}, true, {mbOK, mbCancel}, trNone, trOk},
      {"empty buttons", 10, trNo, {mbYes, mbNo}, true, {}, trNone, trNo},
      {"no is not no-to-all", 10, trNo, {mbYes, mbNo}, true, {mbNoToAll}, trNone, trNoToAll},
      {"yes-to-all", 10, trNo, {mbYes, mbNo}, true, {mbYesToAll, mbHelp}, trNone, trYesToAll},
      {"help alone leaves it", 10, trNo, {mbYes, mbNo}, true, {mbHelp}, trNone, trNo},
      {"first button in enumeration order", 10, trAll, {mbAll}, true, {mbRetry, mbAbort, mbIgnore}, trNone, trAbort},
      // Raw values that name no result at all fall back like any absent button.
      {"result 11 outside the enumeration",
       5,
       trCancel,
       {mbRetry, mbCancel},
       false,
       {},
       static_cast<TTimeOutResult>(11),
       trCancel},
      {"result 200 outside the enumeration",
       5,
       trCancel,
       {mbRetry, mbCancel},
       false,
       {},
       static_cast<TTimeOutResult>(200),
       trCancel},
      {"result 255 outside the enumeration",
       5,
       trCancel,
       {mbRetry, mbCancel},
       false,
       {},
       static_cast<TTimeOutResult>(255),
       trCancel},
  };
  for (const Case& k : cases) {
    TMessageDlg d;
    // The time-out is set last on purpose: while it is 0 the result is not checked against the
    // buttons, so the start values go in exactly as the table gives them.
    d.SetButtons(k.startButtons);
    d.SetTimeOutResult(k.start);
    d.SetTimeOut(k.timeOut);
    if (k.setButtons)
      d.SetButtons(k.buttons);
    else
      d.SetTimeOutResult(k.set);
    EXPECT_EQ(d.TimeOutResult(), k.expect) << k.name;
  }
  // Setting TimeOut alone changes nothing.
  TMessageDlg d;
  // trOk has no button here, yet it must survive: it is stored while the time-out is 0, and
  // SetTimeOut does not check it afterwards.
  d.SetButtons({mbYes});
  d.SetTimeOutResult(trOk);
  d.SetTimeOut(5);
  EXPECT_EQ(d.TimeOutResult(), trOk);
}

TEST(TMessageDlg, PropertyRules) {
  TMessageDlg d;
  // A modeless dialog cannot have the check box. Setting it while modeless is ignored, not
  // remembered, so going back to modal does not bring it back; turning modeless on clears a box
  // that was set.
  d.SetModeless(true);
  d.SetCheckBox(true);
  EXPECT_FALSE(d.CheckBox());
  d.SetModeless(false);
  EXPECT_FALSE(d.CheckBox());
  d.SetCheckBox(true);
  EXPECT_TRUE(d.CheckBox());
  d.SetModeless(true);
  EXPECT_FALSE(d.CheckBox());

  d.SetCheckBoxCaption("别再提示");
  EXPECT_EQ(d.CheckBoxCaption(), "别再提示");
  d.SetCheckBoxCaption("");
  EXPECT_EQ(d.CheckBoxCaption(), "&Don't show this message again.");

  // Gives the property a known value, so the loop can show that a refused name leaves the previous
  // one in place.
  d.SetIniItem("keep");
  for (const char* reserved : {"MsgDlgValue", "MSGDLGVALUE", "msgdlgvalue"}) {
    try {
      d.SetIniItem(reserved);
      // Reached only when the setter did not throw; the failure then names the spelling that got
      // through.
      ADD_FAILURE() << reserved;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(),
                "MsgDlgValue is reserved for internal use by this component.\n"
                "Please select another name for the IniItem property.");
    }
    EXPECT_EQ(d.IniItem(), "keep");
  }
  // Only the whole name is reserved, so a longer name that begins with it is accepted.
  d.SetIniItem("MsgDlgValue2");
  EXPECT_EQ(d.IniItem(), "MsgDlgValue2");

  // The setter accepts the call but the version stays as it was.
  d.SetVersion("9.9");
  EXPECT_EQ(d.Version(), "1.3");

  d.SetMsg("only stored");
  EXPECT_EQ(d.Msg(), "only stored");

  TFont f;
  f.SetName("黑体");
  f.SetSize(20);
  d.SetFont(f);
  f.SetName("changed");
  EXPECT_EQ(d.Font().Name(), "黑体") << "fonts are copied";
  EXPECT_EQ(d.Font().Size(), 20);
}

TEST(TMessageDlg, TablesByEnumeration) {
  EXPECT_STREQ(MsgDlgCaptions[mtWarning], "警告");
  EXPECT_STREQ(MsgDlgCaptions[mtError], "错误信息");
  EXPECT_STREQ(MsgDlgCaptions[mtInformation], "操作提示");
  EXPECT_STREQ(MsgDlgCaptions[mtConfirmation], "请确认");
  EXPECT_STREQ(MsgDlgCaptions[mtCustom], "");
  EXPECT_STREQ(MsgDlgButtonNames[mbNoToAll], "NoToAll");
  EXPECT_STREQ(MsgDlgButtonNames[mbHelp], "Help");
  EXPECT_STREQ(MsgDlgButtonCaptions[mbYes], "是(&Y)");
  EXPECT_STREQ(MsgDlgButtonCaptions[mbOK], "确定");
  EXPECT_STREQ(MsgDlgButtonCaptions[mbCancel], "取消");
  EXPECT_STREQ(MsgDlgButtonCaptions[mbYesToAll], "Yes to &All");
  EXPECT_STREQ(MsgDlgButtonCaptions[mbHelp], "帮助");
}

// A dialog as the showing code would build it: a message label and a
// countdown label.
struct ShownDialog {
  // The labels are children of this dialog, so Qt deletes them with it and the raw pointers need
  // no clean-up.
  QDialog dialog;
  QLabel* message;
  QLabel* countdown;
  ShownDialog() {
    auto* layout = new QVBoxLayout(&dialog);
    message = new QLabel(&dialog);
    // BeginCountdown is handed only the countdown label, so this object name is what tells the
    // message label apart inside the dialog.
    message->setObjectName(QStringLiteral("Message"));
    countdown = new QLabel(&dialog);
    layout->addWidget(message);
    layout->addWidget(countdown);
  }
};

TEST(TMessageDlg, TicksCountDownAndEndTheDialog) {
  TMessageDlg d;
  d.SetButtons({mbYes, mbNo});
  d.SetTimeOut(3);
  d.SetTimeOutResult(trNo);
  d.SetShowCountdown(true);
  ShownDialog shown;
  d.BeginCountdown(&shown.dialog, shown.countdown);
  EXPECT_EQ(d.Remaining(), 3);
  EXPECT_TRUE(d.Timer()->isActive());
  // Shortens the one-second step so the test ends quickly. It comes after BeginCountdown, when the
  // timer is already running; QTimer applies a new interval to a running timer.
  d.Timer()->setInterval(10);

  QStringList seen;
  // Qt calls slots in the order they were connected, so this one records the label after the
  // component's own tick. That is why the list starts at 2, not 3, and still contains the 0 of the
  // tick that ends the dialog.
  QObject::connect(d.Timer(), &QTimer::timeout, &shown.dialog, [&] { seen << shown.countdown->text(); });
  d.SetMsg("新消息");
  EXPECT_EQ(shown.message->text(), QStringLiteral("新消息")) << "a shown dialog shows the new text at once";

  QTimer guard;  // never hang: close the dialog after 5 s
  guard.setSingleShot(true);
  // Closing with 99 turns a countdown that never ends into a failed comparison with trNo below
  // instead of a hang.
  QObject::connect(&guard, &QTimer::timeout, &shown.dialog, [&] { shown.dialog.done(99); });
  guard.start(5000);
  const int result = shown.dialog.exec();
  EXPECT_EQ(result, trNo);
  EXPECT_EQ(seen, QStringList({"2", "1", "0"}));
  EXPECT_EQ(d.DialogForm(), nullptr) << "closing the dialog ends the countdown";
  EXPECT_FALSE(d.Timer()->isActive());
}

TEST(TMessageDlg, TimeOutEndsModalDialogsOnlyAModelessOneKeepsTheResult) {
  TMessageDlg d;
  d.SetButtons({mbYes, mbNo});
  d.SetTimeOut(2);
  d.SetTimeOutResult(trNo);
  d.SetShowCountdown(true);
  QDialog dialog;
  QLabel countdown(&dialog);
  dialog.show();  // modeless
  d.BeginCountdown(&dialog, &countdown);
  // Ticks are called by hand because no event loop runs here; two of them take Remaining from 2 to
  // 0.
  d.TimerTick();
  d.TimerTick();
  EXPECT_EQ(countdown.text(), QStringLiteral("0"));
  EXPECT_EQ(dialog.result(), trNo) << "the modal result is set";
  EXPECT_TRUE(dialog.isVisible()) << "a modeless dialog is not ended by the time-out";
  EXPECT_EQ(d.DialogForm(), &dialog);
  EXPECT_TRUE(d.Timer()->isActive()) << "the step does not stop the timer";
  // Any close ends the countdown, not just a time-out, so a result chosen by the test must also
  // detach the dialog and stop the timer.
  dialog.done(5);
  EXPECT_EQ(d.DialogForm(), nullptr);
  EXPECT_FALSE(d.Timer()->isActive());

  // The same settings end a dialog that runs modally, through the timer.
  QDialog modal;
  QLabel label(&modal);
  // A zero-delay shot fires only once exec() runs its event loop, so BeginCountdown meets a dialog
  // that is already modal.
  QTimer::singleShot(0, &modal, [&] {
    d.BeginCountdown(&modal, &label);
    d.Timer()->setInterval(5);
  });
  QTimer guard;  // never hang
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &modal, [&] { modal.done(99); });
  guard.start(5000);
  EXPECT_EQ(modal.exec(), trNo);
}

TEST(TMessageDlg, ResultNoneLeavesTheDialogOpen) {
  TMessageDlg d;
  d.SetTimeOut(2);
  d.SetTimeOutResult(trNone);
  ShownDialog shown;
  d.BeginCountdown(&shown.dialog, shown.countdown);
  d.Timer()->setInterval(5);
  int ticks = 0;
  // Counts past the end on purpose: Remaining goes 2, 1, 0, 255, 254 and the fourth tick closes
  // the dialog. A result of 42 therefore proves that reaching 0 did not close it first.
  QObject::connect(d.Timer(), &QTimer::timeout, &shown.dialog, [&] {
    if (++ticks == 4) shown.dialog.done(42);  // still open after Remaining reached 0
  });
  EXPECT_EQ(shown.dialog.exec(), 42);
  EXPECT_EQ(d.Remaining(), static_cast<uint8_t>(2 - 4)) << "Remaining wraps as an 8-bit count";
  EXPECT_TRUE(shown.countdown->text().isEmpty()) << "no countdown display unless ShowCountdown";
}

TEST(TMessageDlg, TickWithoutDialog) {
  TMessageDlg d;
  d.SetRemaining(1);
  d.TimerTick();  // no dialog: nothing to end, no crash
  EXPECT_EQ(d.Remaining(), 0);
  {
    // The dialog is destroyed at the end of this block without being closed by a result, so the
    // component must notice the destruction itself.
    ShownDialog shown;
    d.BeginCountdown(&shown.dialog, shown.countdown);
  }
  EXPECT_EQ(d.DialogForm(), nullptr) << "a destroyed dialog is let go";
  // Would write to a label that no longer exists if the component had kept the destroyed dialog.
  d.SetMsg("x");
}

TEST(VKTDialog, GlobalInstanceAfterStartUp) {
  {
    TVKTUnits units;
    ASSERT_NE(MessageDialog, nullptr);
    EXPECT_EQ(MessageDialog->Font().Name(), "宋体");
    EXPECT_EQ(MessageDialog->Font().Height(), 15);
    EXPECT_EQ(MessageDialog->ButtonFont().Name(), "宋体");
    EXPECT_EQ(MessageDialog->ButtonFont().Size(), 11);
    // No owning component will free the instance; its life is bound to the outer TVKTUnits, whose
    // end resets the pointer.
    EXPECT_EQ(MessageDialog->Owner(), nullptr);
    TMessageDlg* first = MessageDialog;
    {
      TVKTUnits nested;  // a nested start-up does nothing
      EXPECT_EQ(MessageDialog, first);
    }
    // The end of the nested object must leave the dialog alone too; only the outermost one takes
    // it down.
    EXPECT_EQ(MessageDialog, first);
  }
  EXPECT_EQ(MessageDialog, nullptr);
}

}  // namespace
