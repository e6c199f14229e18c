/*
 * Shows the shell's modal boxes and, while a test hook is registered, presses their buttons from a
 * script. The three public functions all go through ShowBox, which builds the box and then either
 * waits for the user or takes an answer from the newest hook. In the scripted case a timer fills
 * in the record and presses the button from inside the box's own event loop, and the result is
 * added once the loop has ended. Hooks register themselves in a shared list on construction and
 * leave it on destruction.
 */
#include "shell/VKTDialogCLX.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <algorithm>

#include "platform/forms/Forms.h"

namespace {

// The live hooks, oldest first; the last one answers.
std::vector<TVKTDialogHook*>& Hooks() {
  // The list holds plain pointers and owns nothing; it is built on first use, so it exists before
  // the first hook is added.
  static std::vector<TVKTDialogHook*> hooks;
  return hooks;
}

// Compares addresses without touching the hook, so it can be asked about a hook that was destroyed
// while a box was open.
bool IsLive(const TVKTDialogHook* hook) {
  const auto& hooks = Hooks();
  return std::find(hooks.begin(), hooks.end(), hook) != hooks.end();
}

QMessageBox::Icon IconOf(TVKTDialogKind kind) {
  switch (kind) {
    case TVKTDialogKind::Confirm:
      return QMessageBox::Question;
    case TVKTDialogKind::Prompt:
      return QMessageBox::Information;
    case TVKTDialogKind::Warning:
      return QMessageBox::Warning;
  }
  return QMessageBox::NoIcon;
}

// Shows the box and answers what ShowConfirmMessage answers (0 for the
// one-button boxes).
int ShowBox(TVKTDialogKind kind, const std::string& message, const std::string& caption) {
  QMessageBox box(IconOf(kind), QString::fromStdString(caption), QString::fromStdString(message), QMessageBox::NoButton,
                  ActiveDialogParent());
  QPushButton* yes = nullptr;
  QPushButton* no = nullptr;
  QPushButton* ok = nullptr;
  if (kind == TVKTDialogKind::Confirm) {
    yes = box.addButton(QString::fromUtf8(kConfirmYesText), QMessageBox::YesRole);
    no = box.addButton(QString::fromUtf8(kConfirmNoText), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    // Escape and the window's close button then count as a click on "no", which is how a closed
    // question comes to answer mrNo.
    box.setEscapeButton(no);
  } else {
    ok = box.addButton(QString::fromUtf8(kPromptOkText), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
  }

  if (!Hooks().empty()) {
    TVKTDialogHook* hook = Hooks().back();
    // Taken before the box opens, so a box shown later from a nested loop gets the following
    // answer.
    const int answer = hook->NextAnswer(kind);
    QAbstractButton* target = nullptr;
    if (kind == TVKTDialogKind::Confirm) {
      // An answer that fits no button, such as mrOk for a question, leaves target null, and the
      // box is closed instead.
      if (answer == mrYes) target = yes;
      if (answer == mrNo) target = no;
    } else if (answer == mrOk) {
      target = ok;
    }
    // The record is kept by index, not by reference: a nested box may add records and move the
    // vector's storage, and Clear may remove them. Adding it before exec keeps the records in the
    // order in which the boxes opened.
    const size_t record = hook->MutableRecords().size();
    hook->MutableRecords().push_back(TVKTDialogRecord{kind, {}, {}, {}, {}, 0, nullptr});
    // Marks the box as answered here, so that the hook's TMessageBoxWatcher leaves it alone.
    box.setProperty(TMessageBoxWatcher::kScriptedBoxProperty, true);
    // Runs inside the box's own modal loop, once the box is up.
    QTimer::singleShot(0, &box, [&box, hook, record, target] {
      // Code run by the nested loop may have ended the hook or cleared its records, so both are
      // checked before writing.
      if (IsLive(hook) && record < hook->MutableRecords().size()) {
        TVKTDialogRecord& r = hook->MutableRecords()[record];
        r.message = box.text().toStdString();
        r.caption = box.windowTitle().toStdString();
        for (QAbstractButton* b : box.buttons()) r.buttons.push_back(b->text().toStdString());
        r.pressed = target ? target->text().toStdString() : std::string();
        r.over = box.parentWidget();
      }
      if (target) {
        target->click();
      } else {
        box.close();
      }
    });
    box.exec();
    // A scripted close ends as mrNo for a question although pressed stays empty, because the
    // escape button counts as clicked.
    const int result = kind == TVKTDialogKind::Confirm && box.clickedButton() == yes ? mrYes
                       : kind == TVKTDialogKind::Confirm                             ? mrNo
                                                                                     : 0;
    if (IsLive(hook) && record < hook->MutableRecords().size()) {
      hook->MutableRecords()[record].result = result;
    }
    return result;
  }

  box.exec();
  if (kind != TVKTDialogKind::Confirm) return 0;
  return box.clickedButton() == yes ? mrYes : mrNo;
}

}  // namespace

int ShowConfirmMessage(const std::string& message, const std::string& caption) {
  return ShowBox(TVKTDialogKind::Confirm, message, caption);
}

void ShowPromptMessage(const std::string& message, const std::string& caption) {
  ShowBox(TVKTDialogKind::Prompt, message, caption);
}

void ShowWarningMessage(const std::string& message, const std::string& caption) {
  ShowBox(TVKTDialogKind::Warning, message, caption);
}

// ---------------------------------------------------------------------------
// TVKTDialogHook

TVKTDialogHook::TVKTDialogHook() { Hooks().push_back(this); }

// The delegated constructor has already registered the hook when the answers are added.
TVKTDialogHook::TVKTDialogHook(std::initializer_list<int> answers) : TVKTDialogHook() { Script(answers); }

TVKTDialogHook::~TVKTDialogHook() {
  auto& hooks = Hooks();
  // Removes the hook wherever it stands, so hooks need not end in reverse order of creation.
  hooks.erase(std::remove(hooks.begin(), hooks.end(), this), hooks.end());
}

void TVKTDialogHook::Script(std::initializer_list<int> answers) {
  script_.insert(script_.end(), answers.begin(), answers.end());
}

int TVKTDialogHook::NextAnswer(TVKTDialogKind kind) {
  // With the script {mrNo}, a first question gets mrNo and a second one mrYes.
  if (script_.empty()) return kind == TVKTDialogKind::Confirm ? mrYes : mrOk;
  const int answer = script_.front();
  script_.pop_front();
  return answer;
}
