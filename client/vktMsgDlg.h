// The message dialog component: everything a message dialog needs (the
// message with its type and buttons, caption, icon, fonts and colours, a
// time-out with the result it gives and an optional countdown display, a
// "don't show again" check box with where its choice belongs, the gauge's
// look, help references), and the countdown of a dialog while it is shown.
// The component does not build or show the dialog itself; the code that
// does hands it the shown dialog with BeginCountdown (see there).
//
// Property rules:
//   Msg            stores; while a dialog is shown, its QLabel named
//                  "Message" shows the new text at once.
//   Buttons        stores, then ValidateTimeOutResult.
//   TimeOutResult  stores, then ValidateTimeOutResult.
//   CheckBox       True only while Modeless is False.
//   Modeless       True also clears CheckBox.
//   CheckBoxCaption  an empty text stores the default caption.
//   IniItem        "MsgDlgValue" (any case) is reserved: raises Exception,
//                  keeps the old value.
//   Version        always "1.3".
//   Fonts and the icon are copied; the caller keeps its own object.
//
// Threads: main thread only; the timer ticks arrive through the event loop.
// The component may be created before the QApplication exists; its timer
// runs once an event loop does.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QObject>
#include <QPointer>

#include "platform/rtl/Classes.h"

class QFont;
class QTimer;

enum TMsgDlgType : uint8_t { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn : uint8_t {
  mbYes,
  mbNo,
  mbOK,
  mbCancel,
  mbAbort,
  mbRetry,
  mbIgnore,
  mbAll,
  mbNoToAll,
  mbYesToAll,
  mbHelp
};
constexpr int kMsgDlgBtnCount = 11;

// A set of buttons; bit n stands for the button of value n.
class TMsgDlgButtons {
 public:
  constexpr TMsgDlgButtons() = default;
  constexpr TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> buttons) {
    for (TMsgDlgBtn b : buttons) bits_ = static_cast<uint16_t>(bits_ | (1u << b));
  }
  static constexpr TMsgDlgButtons FromBits(uint16_t bits) {
    TMsgDlgButtons s;
    s.bits_ = static_cast<uint16_t>(bits & 0x07FF);
    return s;
  }
  constexpr uint16_t Bits() const { return bits_; }
  constexpr bool Contains(TMsgDlgBtn b) const { return (bits_ & (1u << b)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr bool operator==(const TMsgDlgButtons&) const = default;

 private:
  uint16_t bits_ = 0;
};

// The numbers equal the modal results that end a dialog.
enum TTimeOutResult : uint8_t {
  trNone,
  trOk,
  trCancel,
  trAbort,
  trRetry,
  trIgnore,
  trYes,
  trNo,
  trAll,
  trNoToAll,
  trYesToAll
};

// Colours in the platform's colour value: $00BBGGRR, or a system colour
// (high byte $FF, low byte the system colour's index).
using TColor = int32_t;
constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000u);
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clBlue = 0xFF0000;

// A font's settings. Height follows the platform's sign rule: negative,
// the character height in pixels; positive, the height of the character
// cell. Size is in points, related to Height at 96 pixels per inch.
class TFont {
 public:
  static constexpr int kPixelsPerInch = 96;

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  int Height() const { return height_; }
  void SetHeight(int height) { height_ = height; }
  int Size() const;
  void SetSize(int points);
  TColor Color() const { return color_; }
  void SetColor(TColor color) { color_ = color; }
  bool Bold() const { return bold_; }
  void SetBold(bool bold) { bold_ = bold; }
  // The Qt font for showing with these settings.
  QFont ToQFont() const;

 private:
  std::string name_;
  int height_ = 0;
  TColor color_ = 0;  // clWindowText would be a system colour; black here
  bool bold_ = false;
};

// Unit tables, indexed by the enumerations.
extern const std::array<const char*, 5> MsgDlgCaptions;                      // by TMsgDlgType
extern const std::array<const char*, kMsgDlgBtnCount> MsgDlgButtonNames;     // by TMsgDlgBtn
extern const std::array<const char*, kMsgDlgBtnCount> MsgDlgButtonCaptions;  // by TMsgDlgBtn

class TMessageDlg : public TComponent {
 public:
  static constexpr const char* kDefaultCheckBoxCaption = "&Don't show this message again.";
  static constexpr const char* kVersion = "1.3";

  explicit TMessageDlg(TComponent* owner = nullptr);
  ~TMessageDlg() override;

  bool AllowBlankINI() const { return allowBlankIni_; }
  void SetAllowBlankINI(bool v) { allowBlankIni_ = v; }
  const std::string& CustomCaption() const { return caption_; }
  void SetCustomCaption(std::string v) { caption_ = std::move(v); }
  uint8_t TimeOut() const { return timeOut_; }
  void SetTimeOut(uint8_t seconds) { timeOut_ = seconds; }
  const std::string& Msg() const { return msg_; }
  void SetMsg(std::string text);
  TMsgDlgType DlgType() const { return dlgType_; }
  void SetDlgType(TMsgDlgType v) { dlgType_ = v; }
  TMsgDlgButtons Buttons() const { return buttons_; }
  void SetButtons(TMsgDlgButtons buttons);
  bool CheckBox() const { return checkBox_; }
  void SetCheckBox(bool v);
  TColor Color() const { return color_; }
  void SetColor(TColor v) { color_ = v; }
  const TFont& ButtonFont() const { return buttonFont_; }
  TFont& ButtonFont() { return buttonFont_; }
  void SetButtonFont(const TFont& font) { buttonFont_ = font; }
  const TFont& Font() const { return font_; }
  TFont& Font() { return font_; }
  void SetFont(const TFont& font) { font_ = font; }
  const std::string& IniFile() const { return iniFile_; }
  void SetIniFile(std::string v) { iniFile_ = std::move(v); }
  const std::string& IniSection() const { return iniSection_; }
  void SetIniSection(std::string v) { iniSection_ = std::move(v); }
  const std::string& IniItem() const { return iniItem_; }
  void SetIniItem(std::string v);
  bool UseRegistry() const { return useRegistry_; }
  void SetUseRegistry(bool v) { useRegistry_ = v; }
  TTimeOutResult TimeOutResult() const { return timeOutResult_; }
  void SetTimeOutResult(TTimeOutResult v);
  const std::string& CheckBoxCaption() const { return checkBoxCaption_; }
  void SetCheckBoxCaption(std::string v);
  const QIcon& CustomIcon() const { return icon_; }
  void SetCustomIcon(const QIcon& icon) { icon_ = icon; }
  const std::string& HelpFile() const { return helpFile_; }
  void SetHelpFile(std::string v) { helpFile_ = std::move(v); }
  int32_t HelpContext() const { return helpContext_; }
  void SetHelpContext(int32_t v) { helpContext_ = v; }
  int32_t GaugeMaxValue() const { return gaugeMax_; }
  void SetGaugeMaxValue(int32_t v) { gaugeMax_ = v; }
  TColor GaugeForeColor() const { return gaugeFore_; }
  void SetGaugeForeColor(TColor v) { gaugeFore_ = v; }
  TColor GaugeBackColor() const { return gaugeBack_; }
  void SetGaugeBackColor(TColor v) { gaugeBack_ = v; }
  bool GaugeShowText() const { return gaugeShowText_; }
  void SetGaugeShowText(bool v) { gaugeShowText_ = v; }
  bool Modeless() const { return modeless_; }
  void SetModeless(bool v);
  bool ShowCountdown() const { return showCountdown_; }
  void SetShowCountdown(bool v) { showCountdown_ = v; }
  std::string Version() const { return kVersion; }
  void SetVersion(const std::string&) {}

  // The countdown state of a shown dialog.
  uint8_t Remaining() const { return remaining_; }
  void SetRemaining(uint8_t v) { remaining_ = v; }
  QTimer* Timer() const { return timer_.get(); }
  QDialog* DialogForm() const { return dialogForm_.data(); }
  void SetDialogForm(QDialog* form) { dialogForm_ = form; }
  QLabel* CountdownLabel() const { return countdownLabel_.data(); }
  void SetCountdownLabel(QLabel* label) { countdownLabel_ = label; }

  // For the code that shows a dialog built from these settings: the dialog
  // is now shown. Sets DialogForm and CountdownLabel, Remaining := TimeOut,
  // and runs the timer when TimeOut is not 0. When the dialog finishes (or
  // is destroyed) EndCountdown runs by itself.
  void BeginCountdown(QDialog* form, QLabel* countdownLabel);
  // Stops the timer and clears DialogForm and CountdownLabel.
  void EndCountdown();

  // Keeps TimeOutResult among the results that the buttons can give.
  void ValidateTimeOutResult();
  // One countdown step (bound to the timer). At 0 the dialog's result
  // becomes TimeOutResult; a result other than trNone ends a modal dialog,
  // a modeless one stays open.
  void TimerTick();

 private:
  uint8_t remaining_ = 0;
  uint8_t timeOut_ = 0;
  std::string msg_;
  TMsgDlgType dlgType_ = mtWarning;
  TMsgDlgButtons buttons_;
  bool checkBox_ = false;
  std::string iniSection_;
  std::string iniItem_;
  std::string iniFile_;
  TTimeOutResult timeOutResult_ = trNone;
  std::string checkBoxCaption_;
  std::string caption_;
  QIcon icon_;
  int32_t helpContext_ = 0;
  std::string helpFile_;
  bool useRegistry_ = false;
  std::unique_ptr<QTimer> timer_;
  bool gaugeShowText_ = false;
  TColor gaugeBack_ = 0;
  TColor gaugeFore_ = 0;
  bool modeless_ = false;
  int32_t gaugeMax_ = 0;
  TColor color_ = 0;
  TFont font_;
  TFont buttonFont_;
  bool allowBlankIni_ = false;
  QPointer<QLabel> countdownLabel_;
  bool showCountdown_ = false;
  QPointer<QDialog> dialogForm_;
  QMetaObject::Connection finished_;
  QMetaObject::Connection destroyed_;
};
