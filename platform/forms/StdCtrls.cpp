#include "platform/forms/StdCtrls.h"

TLabel::TLabel(const std::string& name, const std::string& caption, QWidget* parent)
    : QLabel(QString::fromStdString(caption), parent) {
  setObjectName(QString::fromStdString(name));
}

std::string TLabel::Caption() const { return text().toStdString(); }

void TLabel::SetCaption(const std::string& caption) { setText(QString::fromStdString(caption)); }

TButton::TButton(const std::string& name, const std::string& caption, QWidget* parent)
    : QPushButton(QString::fromStdString(caption), parent) {
  setObjectName(QString::fromStdString(name));
}

std::string TButton::Caption() const { return text().toStdString(); }

void TButton::SetCaption(const std::string& caption) { setText(QString::fromStdString(caption)); }

TPanel::TPanel(const std::string& name, QWidget* parent) : QFrame(parent) {
  setObjectName(QString::fromStdString(name));
  setFrameShape(QFrame::Panel);
  setFrameShadow(QFrame::Raised);
}
