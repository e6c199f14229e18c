// Plain controls under the names the forms use: a label, a push button and
// a panel. Each takes its component name as its Qt object name.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <string>

#include "platform/forms/ActnList.h"

class TLabel : public QLabel {
  Q_OBJECT

 public:
  TLabel(const std::string& name, const std::string& caption, QWidget* parent);
  std::string Caption() const;
  void SetCaption(const std::string& caption);
};

// A push button, optionally bound to an action: it then shows the action's
// caption and enabled state, follows their changes at once, and a click
// executes the action (TAction::Execute; an exception goes to the error
// box). Freeing the action leaves the button unbound as it was shown.
class TButton : public QPushButton {
  Q_OBJECT

 public:
  TButton(const std::string& name, const std::string& caption, QWidget* parent);
  std::string Caption() const;
  void SetCaption(const std::string& caption);

  TAction* Action() const { return link_.Action(); }
  // nullptr unbinds.
  void SetAction(TAction* action) { link_.SetAction(action); }

 private:
  class Link : public TActionLink {
   public:
    explicit Link(TButton* button) : button_(button) {}

   protected:
    void ActionChanged(const TAction& action) override;

   private:
    TButton* button_;
  };

  void Clicked();

  Link link_;
};

// A raised panel that holds other controls.
class TPanel : public QFrame {
  Q_OBJECT

 public:
  TPanel(const std::string& name, QWidget* parent);
};
