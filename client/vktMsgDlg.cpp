/*
 * Holds a message dialog's settings and drives its time-out with a one-second timer. Buttons and
 * time-out results are matched by name through the tables below, which keeps the chosen result
 * among those the buttons offer. BeginCountdown attaches a shown dialog, TimerTick counts down and
 * sets the result, and EndCountdown detaches it, also when the dialog finishes or is destroyed.
 */
#include "client/vktMsgDlg.h"

#include <cmath>
#include <cstdlib>

#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QTimer>

#include "platform/rtl/SysUtils.h"

const std::array<const char*, 5> MsgDlgCaptions = {"警告", "错误信息", "操作提示", "请确认", ""};

const std::array<const char*, kMsgDlgBtnCount> MsgDlgButtonNames = {
    "Yes", "No", "OK", "Cancel", "Abort", "Retry", "Ignore", "All", "NoToAll", "YesToAll", "Help"};

const std::array<const char*, kMsgDlgBtnCount> MsgDlgButtonCaptions = {
    "是(&Y)", "否(&N)", "确定", "取消", "&Abort", "&Retry", "&Ignore", "&All", "N&o to All", "Yes to &All", "帮助"};

namespace {

// Names of the time-out results without their "tr" prefix; each names the
// button it stands for.
const std::array<const char*, 11> kResultNames = {"None", "Ok", "Cancel", "Abort",   "Retry",   "Ignore",
                                                  "Yes",  "No", "All",    "NoToAll", "YesToAll"};

// Multiplies and divides with rounding half away from zero.
int MulDiv(int a, int b, int c) {
  // The product is formed in 64 bits, so it cannot overflow. For 11 points, 11 * 96 = 1056, plus
  // 36 is 1092, and 1092 / 72 gives 15, so SetSize stores height -15; Size turns that back into
  // 11.
  const long long p = static_cast<long long>(a) * b;
  const long long q = (std::llabs(p) + c / 2) / c;
  return static_cast<int>(p < 0 ? -q : q);
}

// Matches by name because the two enumerations are ordered differently. The comparison ignores
// case, so "Ok" finds "OK"; trNone matches no button and gives false.
bool ButtonForResult(TTimeOutResult r, TMsgDlgBtn& button) {
  if (static_cast<size_t>(r) >= kResultNames.size()) return false;
  for (int b = 0; b < kMsgDlgBtnCount; ++b) {
    if (SameText(kResultNames[r], MsgDlgButtonNames[static_cast<size_t>(b)])) {
      button = static_cast<TMsgDlgBtn>(b);
      return true;
    }
  }
  return false;
}

bool ResultForButton(TMsgDlgBtn button, TTimeOutResult& result) {
  // Starts at 1 to skip "None". The help button has no counterpart here, so it gives false and
  // leaves result untouched.
  for (size_t r = 1; r < kResultNames.size(); ++r) {
    if (SameText(kResultNames[r], MsgDlgButtonNames[button])) {
      result = static_cast<TTimeOutResult>(r);
      return true;
    }
  }
  return false;
}

}  // namespace

int TFont::Size() const { return -MulDiv(height_, 72, kPixelsPerInch); }

void TFont::SetSize(int points) { height_ = -MulDiv(points, kPixelsPerInch, 72); }

QFont TFont::ToQFont() const {
  QFont f(QString::fromStdString(name_));
  // Qt accepts only positive pixel sizes, hence the absolute value; height 0 leaves Qt's default
  // size.
  if (height_ != 0) f.setPixelSize(std::abs(height_));
  f.setBold(bold_);
  return f;
}

TMessageDlg::TMessageDlg(TComponent* owner) : TComponent(owner) {
  // The time-out is still 0 here, so validation returns early and trCancel stays although OK is
  // the only button.
  SetTimeOutResult(trCancel);
  SetCheckBoxCaption(kDefaultCheckBoxCaption);
  SetButtons({mbOK});
  timer_ = std::make_unique<QTimer>();
  timer_->setInterval(1000);
  QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { TimerTick(); });
  gaugeBack_ = clWindow;
  gaugeFore_ = clBlue;
  gaugeShowText_ = true;
  color_ = clBtnFace;
  font_.SetName("宋体");
  font_.SetSize(11);
  buttonFont_.SetName("宋体");
  buttonFont_.SetSize(11);
}

TMessageDlg::~TMessageDlg() {
  // The connected lambdas capture this, so a dialog that outlives the component must no longer
  // reach them.
  QObject::disconnect(finished_);
  QObject::disconnect(destroyed_);
  timer_.reset();
}

void TMessageDlg::SetMsg(std::string text) {
  msg_ = std::move(text);
  if (dialogForm_) {
    if (QLabel* label = dialogForm_->findChild<QLabel*>(QStringLiteral("Message")))
      label->setText(QString::fromStdString(msg_));
  }
}

void TMessageDlg::SetButtons(TMsgDlgButtons buttons) {
  buttons_ = buttons;
  ValidateTimeOutResult();
}

void TMessageDlg::SetTimeOutResult(TTimeOutResult v) {
  timeOutResult_ = v;
  ValidateTimeOutResult();
}

void TMessageDlg::SetCheckBox(bool v) { checkBox_ = v && !modeless_; }

void TMessageDlg::SetModeless(bool v) {
  modeless_ = v;
  if (v) SetCheckBox(false);
}

void TMessageDlg::SetCheckBoxCaption(std::string v) {
  checkBoxCaption_ = v.empty() ? std::string(kDefaultCheckBoxCaption) : std::move(v);
}

void TMessageDlg::SetIniItem(std::string v) {
  if (UpperCase(v) == "MSGDLGVALUE")
    throw Exception(
        "MsgDlgValue is reserved for internal use by this component.\n"
        "Please select another name for the IniItem property.");
  iniItem_ = std::move(v);
}

void TMessageDlg::ValidateTimeOutResult() {
  if (timeOut_ == 0 || timeOutResult_ == trNone) return;
  TMsgDlgBtn current{};
  if (ButtonForResult(timeOutResult_, current) && buttons_.Contains(current)) return;
  // Buttons are tried in enumeration order, not the order given. With Yes and No set, a result of
  // trCancel becomes trYes.
  for (int b = 0; b < kMsgDlgBtnCount; ++b) {
    const TMsgDlgBtn button = static_cast<TMsgDlgBtn>(b);
    if (!buttons_.Contains(button)) continue;
    // The first button decides; the help button gives no result, and the
    // result is then left as it is.
    TTimeOutResult r{};
    if (ResultForButton(button, r)) timeOutResult_ = r;
    return;
  }
}

void TMessageDlg::TimerTick() {
  remaining_ = static_cast<uint8_t>(remaining_ - 1);
  if (showCountdown_ && countdownLabel_) countdownLabel_->setText(QString::number(remaining_));
  if (remaining_ == 0 && dialogForm_) {
    // The result ends a modal dialog only; a modeless one keeps it and
    // stays open.
    const int result = timeOutResult_;
    // Calling done() emits finished, which runs EndCountdown and clears dialogForm_, so the form
    // must not be used through it afterwards. With a time-out of 3, this happens on the third
    // tick.
    if (result != 0 && dialogForm_->isModal())
      dialogForm_->done(result);
    else
      dialogForm_->setResult(result);
  }
}

void TMessageDlg::BeginCountdown(QDialog* form, QLabel* countdownLabel) {
  // Detaches a previous dialog first; otherwise its closing would stop the new dialog's countdown.
  EndCountdown();
  dialogForm_ = form;
  countdownLabel_ = countdownLabel;
  remaining_ = timeOut_;
  if (form == nullptr) return;
  finished_ = QObject::connect(form, &QDialog::finished, timer_.get(), [this] { EndCountdown(); });
  destroyed_ = QObject::connect(form, &QObject::destroyed, timer_.get(), [this] { EndCountdown(); });
  if (timeOut_ != 0) timer_->start();
}

void TMessageDlg::EndCountdown() {
  QObject::disconnect(finished_);
  QObject::disconnect(destroyed_);
  if (timer_) timer_->stop();
  dialogForm_ = nullptr;
  countdownLabel_ = nullptr;
}
