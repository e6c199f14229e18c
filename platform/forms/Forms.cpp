/*
 * Routes exceptions from event handlers to an error box and runs forms whose closing is decided by
 * OnClose. A modal showing is a conversation between ShowModal and the Qt event overrides:
 * showEvent, closeEvent and hideEvent record what happened in modal_result_, modal_closed_ and
 * show_failure_ and ask modal_loop_ to exit, and ShowModal reads those fields once control returns
 * to it. Handlers may free the form while it is working, so code that runs them holds a QPointer
 * and tests it before touching a member.
 */
#include "platform/forms/Forms.h"

#include <QCloseEvent>
#include <QCursor>
#include <QEventLoop>
#include <QFont>
#include <QHideEvent>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QShowEvent>
#include <QString>
#include <QWindow>

namespace {

const char kUnknownFailure[] = "发生未知错误。";
const char kVisibleModal[] = "Cannot make a visible window modal";

QWidget* DialogParent() { return ActiveDialogParent(); }

QString AppTitle() {
  const QString name = QCoreApplication::applicationName();
  return name.isEmpty() ? QStringLiteral("Tallyrun") : name;
}

}  // namespace

QWidget* ActiveDialogParent() {
  QWidget* parent = QApplication::activeModalWidget();
  if (!parent) parent = QApplication::activeWindow();
  return parent;
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) { InstallFontSubstitutes(); }

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    HandleCurrentException();
    return true;
  }
}

void ShowException(const std::exception& e) {
  QMessageBox::critical(DialogParent(), AppTitle(), QString::fromUtf8(e.what()));
}

void HandleCurrentException() noexcept {
  try {
    // Rethrowing recovers the exception's type for the catch clauses below; with no exception in
    // flight, a bare throw calls std::terminate.
    throw;
  } catch (const std::exception& e) {
    // The box itself may throw. The function is noexcept, so that second exception is dropped here
    // rather than ending the process.
    try {
      ShowException(e);
    } catch (...) {
    }
  } catch (...) {
    try {
      QMessageBox::critical(DialogParent(), AppTitle(), QString::fromUtf8(kUnknownFailure));
    } catch (...) {
    }
  }
}

void RunHandler(const std::function<void()>& handler) noexcept {
  try {
    handler();
  } catch (...) {
    HandleCurrentException();
  }
}

void ShowMessage(const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, AppTitle(), QString::fromStdString(text), QMessageBox::Ok, DialogParent());
  box.exec();
}

// Qt keeps override cursors on a stack, so nested objects each push one and pop one, and the wait
// cursor stays until the outermost is destroyed.
THourglassCursor::THourglassCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }

THourglassCursor::~THourglassCursor() { QApplication::restoreOverrideCursor(); }

void InstallFontSubstitutes() {
  const QString song = QStringLiteral("Noto Serif CJK SC");
  // substitute() answers the name itself when it has no substitute, so once the mapping below is
  // in place a later call returns here.
  if (QFont::substitute(QStringLiteral("宋体")) == song) return;
  QFont::insertSubstitution(QStringLiteral("宋体"), song);
  QFont::insertSubstitution(QStringLiteral("SimSun"), song);
  QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans"));
}

void SetFont(QWidget* widget, const std::string& family, int pixel_height) {
  QFont font = widget->font();
  font.setFamily(QString::fromStdString(family));
  font.setPixelSize(pixel_height);
  widget->setFont(font);
}

// ---------------------------------------------------------------------------
// TForm

TForm::TForm(TComponent* owner, QWidget* parent) : QWidget(parent, Qt::Window), TComponent(owner) {
  ApplyWindowFlags();
}

TForm::~TForm() {
  // A modal loop still running on the stack below: let it end; ShowModal
  // sees that the form is gone and touches nothing.
  if (modal_loop_) modal_loop_->exit();
  // exit() merely asks the loop to end. The loop object lives on ShowModal's stack, so the pointer
  // is dropped and not deleted.
  modal_loop_ = nullptr;
  OnShow = nullptr;
  OnClose = nullptr;
}

void TForm::SetName(std::string name) {
  // This comes first because the move below may empty `name`.
  setObjectName(QString::fromStdString(name));
  TComponent::SetName(std::move(name));
}

std::string TForm::Caption() const { return windowTitle().toStdString(); }

void TForm::SetCaption(const std::string& caption) { setWindowTitle(QString::fromStdString(caption)); }

void TForm::SetClientSize(int width, int height) {
  // A fixed-size form has equal minimum and maximum sizes, which would clamp resize();
  // setFixedSize() moves both limits along.
  if (border_style_ == bsSingle || border_style_ == bsDialog) {
    setFixedSize(width, height);
  } else {
    resize(width, height);
  }
}

void TForm::SetBorderStyle(TFormBorderStyle style) {
  border_style_ = style;
  ApplyBorderSize();
  // setWindowFlags() hides a visible window, so a change made while the form is up waits for the
  // next Show or ShowModal.
  if (!isVisible()) ApplyWindowFlags();
}

void TForm::SetBorderIcons(TBorderIcons icons) {
  border_icons_ = icons;
  if (!isVisible()) ApplyWindowFlags();
}

void TForm::ApplyWindowFlags() {
  Qt::WindowFlags flags = Qt::Window;
  if (border_style_ == bsNone) {
    flags |= Qt::FramelessWindowHint;
  } else {
    // CustomizeWindowHint turns off the default decorations, leaving those named here. For
    // example, bsSingle with biSystemMenu alone gets a title bar and close button but no minimise
    // or maximise button.
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (border_icons_ & biSystemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (border_style_ != bsDialog) {
      if (border_icons_ & biMinimize) flags |= Qt::WindowMinimizeButtonHint;
      if (border_icons_ & biMaximize) flags |= Qt::WindowMaximizeButtonHint;
    }
  }
  if (windowFlags() != flags) setWindowFlags(flags);
}

void TForm::ApplyBorderSize() {
  if (border_style_ == bsSingle || border_style_ == bsDialog) {
    setFixedSize(size());
  } else {
    // Lifts the limits an earlier fixed-size style left behind; otherwise the form would stay
    // locked at that size.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
}

TWindowState TForm::WindowState() const {
  const Qt::WindowStates state = windowState();
  // Qt can hold both bits at once, so a maximised window that was then minimised answers
  // wsMinimized.
  if (state & Qt::WindowMinimized) return wsMinimized;
  if (state & Qt::WindowMaximized) return wsMaximized;
  return wsNormal;
}

void TForm::SetWindowState(TWindowState state) {
  switch (state) {
    case wsNormal:
      setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
      break;
    case wsMinimized:
      setWindowState((windowState() & ~Qt::WindowMaximized) | Qt::WindowMinimized);
      break;
    case wsMaximized:
      setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
      break;
  }
}

void TForm::SetFont(const std::string& family, int pixel_height) { ::SetFont(this, family, pixel_height); }

void TForm::Show() {
  if (isVisible()) {
    raise();
    return;
  }
  ApplyWindowFlags();
  // showEvent runs inside show() and must not throw through Qt, so it stores OnShow's exception in
  // this local. The previous target is put back afterwards, unless OnShow freed the form.
  std::exception_ptr failure;
  std::exception_ptr* outer = show_failure_;
  show_failure_ = &failure;
  QPointer<TForm> self(this);
  show();
  if (self) show_failure_ = outer;
  if (failure) std::rethrow_exception(failure);
}

void TForm::Close() { close(); }

int TForm::ShowModal() {
  if (modal_ || isVisible()) throw EInvalidOperation(kVisibleModal);
  ApplyWindowFlags();
  modal_result_ = mrNone;
  modal_close_action_ = caHide;
  modal_closed_ = false;
  QPointer<TForm> self(this);
  QEventLoop loop;
  std::exception_ptr failure;
  const bool was_show_modal = testAttribute(Qt::WA_ShowModal);
  // Must precede show(), which is when Qt takes up the window's modality; the earlier value is
  // restored at the end.
  setAttribute(Qt::WA_ShowModal, true);
  modal_ = true;
  modal_loop_ = &loop;
  show_failure_ = &failure;
  show();
  if (!self) {
    if (failure) std::rethrow_exception(failure);
    return mrCancel;
  }
  show_failure_ = nullptr;
  while (!failure) {
    // OnShow may already have set a result, closed or hidden the form. exec() would forget an
    // exit() made before it started, so the loop is entered only while there is still something to
    // wait for.
    if (modal_result_ == mrNone && !modal_closed_ && isVisible()) loop.exec(QEventLoop::DialogExec);
    if (!self) return mrCancel;                             // freed while modal
    if (modal_result_ == mrNone) modal_result_ = mrCancel;  // the loop ended otherwise
    if (modal_closed_ || !isVisible()) break;               // closed or hidden: OnClose has had its say
    // A modal result was set: close the form, unless OnClose keeps it open.
    closing_modal_ = true;
    // While closing_modal_ is set, closeEvent refuses a nested close and hideEvent does not treat
    // a hide as a cancel.
    const TCloseAction action = DoClose();
    if (!self) return mrCancel;
    closing_modal_ = false;
    if (action != caNone) {
      modal_close_action_ = action;
      break;
    }
    // Without this reset the next pass would skip the loop and run OnClose again at once.
    modal_result_ = mrNone;
  }
  modal_loop_ = nullptr;
  // Cleared before hide(), so hideEvent takes this hide as an ordinary one. A failed OnShow also
  // arrives here, having skipped the loop.
  modal_ = false;
  hide();
  setAttribute(Qt::WA_ShowModal, was_show_modal);
  if (failure) std::rethrow_exception(failure);
  if (modal_close_action_ == caFree) deleteLater();
  return modal_result_;
}

void TForm::SetModalResult(int result) {
  modal_result_ = result;
  if (modal_ && result != mrNone) EndModalLoop();
}

// Callers must check that the form still exists afterwards, since OnClose may free it.
TCloseAction TForm::DoClose() {
  TCloseAction action = caHide;
  if (!OnClose) return action;
  try {
    OnClose(this, action);
  } catch (...) {
    HandleCurrentException();
    action = caNone;
  }
  return action;
}

void TForm::EndModalLoop() {
  if (modal_loop_) modal_loop_->exit();
}

void TForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, such as a restore after minimising, and do not
  // count as a new showing.
  if (event->spontaneous()) return;
  if (position_ == poScreenCenter) {
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen) {
      // Uses the frame, not the client area, because move() places the frame's corner. An 800 x
      // 500 frame on a 1920 x 1040 area at the origin lands at (560, 270).
      QRect frame = frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  if (!OnShow) return;
  try {
    OnShow(this);
  } catch (...) {
    if (show_failure_) {
      *show_failure_ = std::current_exception();
    } else {
      HandleCurrentException();
    }
  }
}

void TForm::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous() || !modal_ || closing_modal_) return;
  // Hidden while modal by other means than a modal result: that is a cancel.
  if (modal_result_ == mrNone) modal_result_ = mrCancel;
  // Tells ShowModal that the showing is over, so it leaves without running OnClose.
  modal_closed_ = true;
  EndModalLoop();
}

void TForm::closeEvent(QCloseEvent* event) {
  if (modal_) {
    if (closing_modal_ || modal_closed_) {
      event->ignore();
      return;
    }
    // Taken before OnClose runs and written back after it, so a result the handler sets is
    // overwritten. A pending mrOk survives the close; mrNone becomes mrCancel.
    const int result = modal_result_ == mrNone ? mrCancel : modal_result_;
    closing_modal_ = true;
    QPointer<TForm> self(this);
    const TCloseAction action = DoClose();
    if (!self) return;
    closing_modal_ = false;
    if (action == caNone) {
      event->ignore();
      return;
    }
    modal_result_ = result;
    modal_close_action_ = action;
    modal_closed_ = true;
    EndModalLoop();
    event->accept();
    return;
  }
  QPointer<TForm> self(this);
  const TCloseAction action = DoClose();
  if (!self) return;
  switch (action) {
    case caNone:
      event->ignore();
      break;
    case caHide:
      event->accept();
      break;
    case caMinimize:
      // Ignoring the event stops Qt from hiding the window, which is then minimised instead.
      event->ignore();
      showMinimized();
      break;
    case caFree:
      event->accept();
      // Qt is still using the widget when this returns, so deletion waits for the event loop.
      deleteLater();
      break;
  }
}
