// Countdown of modeless dialogs, time-out results outside the enumeration,
// and the context failure text of a text holding a NUL.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QTimer>

#include <string>

#include "client/VKTContext.h"
#include "client/vktMsgDlg.h"

namespace {

TEST(TMessageDlgCountdown, TimeOutEndsModalDialogsOnlyAModelessOneKeepsTheResult) {
  TMessageDlg d;
  d.SetButtons({mbYes, mbNo});
  d.SetTimeOut(2);
  d.SetTimeOutResult(trNo);
  d.SetShowCountdown(true);
  QDialog dialog;
  QLabel countdown(&dialog);
  dialog.show();  // modeless
  d.BeginCountdown(&dialog, &countdown);
  d.TimerTick();
  d.TimerTick();
  EXPECT_EQ(countdown.text(), QStringLiteral("0"));
  EXPECT_EQ(dialog.result(), trNo) << "the modal result is set";
  EXPECT_TRUE(dialog.isVisible()) << "a modeless dialog is not ended by the time-out";
  EXPECT_EQ(d.DialogForm(), &dialog);
  EXPECT_TRUE(d.Timer()->isActive()) << "the step does not stop the timer";
  dialog.done(5);
  EXPECT_EQ(d.DialogForm(), nullptr);
  EXPECT_FALSE(d.Timer()->isActive());

  // The same settings end a dialog that runs modally, through the timer.
  QDialog modal;
  QLabel label(&modal);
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

TEST(TMessageDlgCountdown, ResultOutsideTheEnumerationFallsBackToTheFirstButton) {
  for (int raw : {11, 200, 255}) {
    TMessageDlg d;
    d.SetButtons({mbRetry, mbCancel});
    d.SetTimeOut(5);
    d.SetTimeOutResult(static_cast<TTimeOutResult>(raw));  // names no button
    EXPECT_EQ(d.TimeOutResult(), trCancel) << raw;
  }
}

TEST(TVKTContextFailure, MessageRepeatsTheWholeTextAlsoAfterANul) {
  static const char raw[] = "n\r\ng\r\nu\r\nl\r\no\r\n0\r\nw\0d\r\nx\r\n";
  const std::string text(raw, sizeof raw - 1);
  TVKTContext c;
  try {
    c.SetAsString(text);  // seven lines before the NUL: line 8 is missing
    ADD_FAILURE() << "no failure";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), std::string("错误的操作上下文!\r{") + text + "}");
  }
  EXPECT_EQ(c.WorkingNodeCode(), "w");
  EXPECT_EQ(c.WorkingDomainCode(), "");
}

}  // namespace
