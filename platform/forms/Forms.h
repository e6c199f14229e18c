// The application object and what every form needs from it: the error box
// for exceptions that leave an event handler, plain message boxes, the
// hourglass cursor, and the font names the forms ask for.
#pragma once

#include <QApplication>
#include <exception>
#include <functional>
#include <string>

class QWidget;

// The process's application object. Qt does not let an exception cross its
// event loop, so notify() catches whatever leaves the delivery of an event
// and shows its message in the error box; the window goes on working.
class TApplication : public QApplication {
  Q_OBJECT

 public:
  TApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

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
