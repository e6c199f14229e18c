// The shell's dialog functions: a modal question with yes and no, and modal
// information and warning boxes; and a hook with which a test answers those
// boxes from a script and records each one.
//
// Each function shows a real QMessageBox, modal for the application, over
// the active modal window (else the active window); the window title is
// the caption and the text is the message. Main thread only.
#pragma once

#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/forms/MessageBoxWatcher.h"

class QWidget;

// The texts of the buttons.
inline constexpr const char* kConfirmYesText = "是(&Y)";
inline constexpr const char* kConfirmNoText = "否(&N)";
inline constexpr const char* kPromptOkText = "确定(&O)";

// A question box with the buttons "是(&Y)" and "否(&N)". Answers 6 (mrYes)
// for yes and 7 (mrNo) for no, and 7 when the box is closed otherwise (its
// close button, Escape).
int ShowConfirmMessage(const std::string& message, const std::string& caption);
// An information box with the one button "确定(&O)"; returns when it is closed.
void ShowPromptMessage(const std::string& message, const std::string& caption);
// A warning box with the one button "确定(&O)"; returns when it is closed.
void ShowWarningMessage(const std::string& message, const std::string& caption);

enum class TVKTDialogKind { Confirm, Prompt, Warning };

// One box shown by the functions above, as it was on the screen.
struct TVKTDialogRecord {
  TVKTDialogKind kind;
  std::string message;               // the box's text
  std::string caption;               // its window title
  std::vector<std::string> buttons;  // the texts of its buttons, in order
  std::string pressed;               // the button pressed; "" when closed otherwise
  int result = 0;                    // what ShowConfirmMessage answered; 0 for the others
  const QWidget* over = nullptr;     // the window it showed over (nullptr: none)
};

// For tests. While a hook lives, each box that the three functions show is
// answered by the next scripted answer and recorded: 6 presses "是(&Y)", 7
// presses "否(&N)" (confirm boxes), 1 presses "确定(&O)" (prompt and warning
// boxes); any other answer, or one that names no button of the box, closes
// the box as its close button does. With the script used up, a confirm box
// is answered 6 and the others by their button. The box is answered from
// inside its own modal loop, so this works as well when the box comes up
// inside a modal form or another nested loop, and never waits.
//
// Every other message box that comes up while the hook lives (error boxes,
// plain messages) is answered with its default button and kept in
// OtherBoxes(), so a test never hangs on one. Hooks nest: the newest one
// answers. Main thread only.
class TVKTDialogHook {
 public:
  TVKTDialogHook();
  explicit TVKTDialogHook(std::initializer_list<int> answers);
  ~TVKTDialogHook();
  TVKTDialogHook(const TVKTDialogHook&) = delete;
  TVKTDialogHook& operator=(const TVKTDialogHook&) = delete;

  // Appends answers to the script.
  void Script(std::initializer_list<int> answers);
  // Answers not used yet.
  size_t Pending() const { return script_.size(); }

  const std::vector<TVKTDialogRecord>& Records() const { return records_; }
  const std::vector<TMessageBoxWatcher::Box>& OtherBoxes() const { return others_.Boxes(); }
  void Clear() {
    records_.clear();
    others_.Clear();
  }

  // For the dialog functions: the answer for the next box, and its record.
  int NextAnswer(TVKTDialogKind kind);
  std::vector<TVKTDialogRecord>& MutableRecords() { return records_; }

 private:
  std::deque<int> script_;
  std::vector<TVKTDialogRecord> records_;
  TMessageBoxWatcher others_;
};
