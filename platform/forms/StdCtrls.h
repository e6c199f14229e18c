// Plain controls under the names the forms use: a label, a push button and
// a panel. Each takes its component name as its Qt object name.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <string>

class TLabel : public QLabel {
  Q_OBJECT

 public:
  TLabel(const std::string& name, const std::string& caption, QWidget* parent);
  std::string Caption() const;
  void SetCaption(const std::string& caption);
};

class TButton : public QPushButton {
  Q_OBJECT

 public:
  TButton(const std::string& name, const std::string& caption, QWidget* parent);
  std::string Caption() const;
  void SetCaption(const std::string& caption);
};

// A raised panel that holds other controls.
class TPanel : public QFrame {
  Q_OBJECT

 public:
  TPanel(const std::string& name, QWidget* parent);
};
