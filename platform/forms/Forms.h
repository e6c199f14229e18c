// The application object and what every form needs from it: the error box
// for exceptions that leave an event handler, plain message boxes, the
// hourglass cursor, and the font names the forms ask for; the form (a
// top-level window with modal results and close actions) and the data
// module (a container of non-visual components).
#pragma once

#include <QApplication>
#include <QWidget>
#include <exception>
#include <functional>
#include <string>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

class QCloseEvent;
class QEventLoop;
class QHideEvent;
class QShowEvent;

// The process's application object. Qt does not let an exception cross its
// event loop, so notify() catches whatever leaves the delivery of an event
// and shows its message in the error box; the window goes on working.
class TApplication : public QApplication {
  Q_OBJECT

 public:
  TApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// The window over which a message box or error box shows: the active modal
// window, else the active window, else none.
QWidget* ActiveDialogParent();

// Shows the message of `e` in the error box (a modal box with a stop icon,
// titled with the application's name, over the active window).
void ShowException(const std::exception& e);

// Shows the exception being handled; call it only inside a catch block.
// An exception that is no std::exception shows a generic text.
void HandleCurrentException() noexcept;

// Runs an event handler. An exception that leaves it goes to the error box
// and no further, so a handler connected to a signal never throws into Qt.
void RunHandler(const std::function<void()>& handler) noexcept;

// A plain message box with the application's name as title and an OK button.
void ShowMessage(const std::string& text);

// The hourglass cursor for the lifetime of the object.
class THourglassCursor {
 public:
  THourglassCursor();
  ~THourglassCursor();
  THourglassCursor(const THourglassCursor&) = delete;
  THourglassCursor& operator=(const THourglassCursor&) = delete;
};

// Maps the Song face the forms name ("宋体", "SimSun") and the old dialog
// font onto faces that exist here. Safe to call more than once.
void InstallFontSubstitutes();

// Sets the family and the pixel height of a widget's font.
void SetFont(QWidget* widget, const std::string& family, int pixel_height);

// ---------------------------------------------------------------------------
// Forms

// Raised for an operation that the form's state does not allow.
class EInvalidOperation : public Exception {
 public:
  using Exception::Exception;
};

// Modal results, numbered as the buttons of message boxes are.
inline constexpr int mrNone = 0;
inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;
inline constexpr int mrYes = 6;
inline constexpr int mrNo = 7;

// What closing a form does (the OnClose handler may change it).
enum TCloseAction {
  caNone,      // the form stays open
  caHide,      // the form is hidden (the default)
  caFree,      // the form is hidden and freed once control returns to the event loop
  caMinimize,  // the form is minimised (a modal form is hidden instead)
};

enum TFormBorderStyle {
  bsNone,      // no frame, no title bar
  bsSingle,    // fixed size, with a title bar
  bsSizeable,  // resizable (the default)
  bsDialog,    // fixed size, no minimise or maximise buttons
};

// Buttons of the title bar (a bit set).
using TBorderIcons = unsigned;
inline constexpr TBorderIcons biSystemMenu = 1;  // the system menu and the close button
inline constexpr TBorderIcons biMinimize = 2;
inline constexpr TBorderIcons biMaximize = 4;

enum TPosition {
  poDesigned,      // where it was put (move())
  poScreenCenter,  // centred on its screen at every showing
};

enum TWindowState { wsNormal, wsMinimized, wsMaximized };

// A top-level window that is both a QWidget and a TComponent. A TComponent
// owner (a data module, another form) frees the form with itself; a form
// freed by Qt or by `delete` leaves its owner. The components the form owns
// are freed before its child widgets (data sources and actions first, so
// the controls bound to them are unbound, never left dangling).
//
// A derived form builds its controls in its constructor and runs its create
// handler at the end of it, and runs its destroy handler at the start of its
// destructor (a C++ base class cannot call into a derived class that is not
// yet, or no longer, constructed).
//
// Showing. OnShow runs at every showing (Show, ShowModal, QWidget::show),
// before the window appears on the screen; a form positioned at the screen
// centre is centred first. An exception from OnShow leaves Show() or
// ShowModal() (ShowModal hides the form again and runs no modal loop); when
// the form is shown by other means, it goes to the error box.
//
// Modal showing. ShowModal() sets ModalResult to mrNone, shows the form
// (OnShow runs), and runs a modal loop, during which
// QApplication::activeModalWidget() is the form, until ModalResult becomes
// non-zero: once control is back in the loop after ModalResult was set, the
// form closes (OnClose runs with caHide; caNone keeps the form open and sets
// ModalResult back to mrNone). Closing the window (its close button, Alt+F4,
// Close(), QWidget::close()) runs OnClose at once and, unless it answers
// caNone, ends the loop with mrCancel when ModalResult was mrNone; hiding
// the form, freeing it or the application quitting ends it with mrCancel too. ShowModal hides the form and
// answers the result; a caFree action frees the form once control returns
// to the event loop. A form freed during its modal loop ends the loop; its
// ShowModal then answers mrCancel without touching the form.
//
// Main thread only.
class TForm : public QWidget, public TComponent {
  Q_OBJECT

 public:
  explicit TForm(TComponent* owner = nullptr, QWidget* parent = nullptr);
  ~TForm() override;

  // The component name, which is also the Qt object name.
  void SetName(std::string name);

  std::string Caption() const;
  void SetCaption(const std::string& caption);
  // The size of the client area (without frame and title bar).
  int ClientWidth() const { return width(); }
  int ClientHeight() const { return height(); }
  void SetClientSize(int width, int height);
  // Window decorations take effect when set before the form is shown, and
  // otherwise at its next showing by Show or ShowModal.
  TFormBorderStyle BorderStyle() const { return border_style_; }
  void SetBorderStyle(TFormBorderStyle style);
  TBorderIcons BorderIcons() const { return border_icons_; }
  void SetBorderIcons(TBorderIcons icons);
  TPosition Position() const { return position_; }
  void SetPosition(TPosition position) { position_ = position; }
  TWindowState WindowState() const;
  void SetWindowState(TWindowState state);
  // The font family and pixel height of the form and its controls.
  void SetFont(const std::string& family, int pixel_height);

  void Show();
  void Hide() { hide(); }
  // Closes the form as its close button does (see above).
  void Close();
  // Raises EInvalidOperation "Cannot make a visible window modal" when the
  // form is visible or already modal.
  int ShowModal();
  bool Modal() const { return modal_; }
  int ModalResult() const { return modal_result_; }
  void SetModalResult(int result);

  // Events; each is called only when set. The sender is the form.
  std::function<void(TForm* sender)> OnShow;
  std::function<void(TForm* sender, TCloseAction& action)> OnClose;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void ApplyWindowFlags();
  void ApplyBorderSize();
  // Runs OnClose; a failing handler goes to the error box and keeps the form open.
  TCloseAction DoClose();
  void EndModalLoop();

  TFormBorderStyle border_style_ = bsSizeable;
  TBorderIcons border_icons_ = biSystemMenu | biMinimize | biMaximize;
  TPosition position_ = poDesigned;
  bool modal_ = false;
  bool closing_modal_ = false;  // OnClose runs for a modal showing
  bool modal_closed_ = false;   // the modal showing was closed or hidden
  int modal_result_ = mrNone;
  TCloseAction modal_close_action_ = caHide;
  QEventLoop* modal_loop_ = nullptr;
  std::exception_ptr* show_failure_ = nullptr;
};

// A container of non-visual components (data sets, data sources, action
// lists, accessors, and forms it creates on demand), which it owns and
// frees with itself. As with forms, a derived data module runs its create
// handler at the end of its constructor and its destroy handler at the
// start of its destructor.
class TDataModule : public TComponent {
 public:
  explicit TDataModule(TComponent* owner = nullptr) : TComponent(owner) {}
};
