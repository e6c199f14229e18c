/*
 * Labels, buttons and panels that take UTF-8 std::string names and captions and hand them to Qt as
 * QString. A button may also be linked to an action, which then supplies its caption and enabled
 * state and is executed by its clicks.
 */
#include "platform/forms/StdCtrls.h"

#include "platform/forms/Forms.h"

TLabel::TLabel(const std::string& name, const std::string& caption, QWidget* parent)
    : QLabel(QString::fromStdString(caption), parent) {
  setObjectName(QString::fromStdString(name));
}

std::string TLabel::Caption() const { return text().toStdString(); }

void TLabel::SetCaption(const std::string& caption) { setText(QString::fromStdString(caption)); }

TButton::TButton(const std::string& name, const std::string& caption, QWidget* parent)
    : QPushButton(QString::fromStdString(caption), parent), link_(this) {
  setObjectName(QString::fromStdString(name));
  connect(this, &QPushButton::clicked, this, &TButton::Clicked);
}

void TButton::Link::ActionChanged(const TAction& action) {
  button_->SetCaption(action.Caption());
  button_->setEnabled(action.Enabled());
}

void TButton::Clicked() {
  // Without a linked action a click does nothing here. RunHandler shows an exception from the
  // action in the error box, so none leaves this slot.
  if (TAction* action = link_.Action()) RunHandler([action] { action->Execute(); });
}

std::string TButton::Caption() const { return text().toStdString(); }

void TButton::SetCaption(const std::string& caption) { setText(QString::fromStdString(caption)); }

TPanel::TPanel(const std::string& name, QWidget* parent) : QFrame(parent) {
  setObjectName(QString::fromStdString(name));
  setFrameShape(QFrame::Panel);
  setFrameShadow(QFrame::Raised);
}
