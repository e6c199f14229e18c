// The client shell's snap-in component, through which a plug-in form
// receives the login context, and the shell's ordinary controls under the
// names the plug-in's forms use: form, panel, labels, lookup combo box,
// data grid and action list.
#pragma once

#include <functional>
#include <string>

#include "platform/forms/ActnList.h"
#include "platform/forms/DBCtrls.h"
#include "platform/forms/Forms.h"
#include "platform/forms/StdCtrls.h"
#include "platform/rtl/Classes.h"

// A non-visual component that hands a form the login context text.
// SetContext stores the text and then fires OnContextChange, also when the
// text is the one already held, before it returns; an exception from the
// handler leaves SetContext with the text stored. `Active` is a plain
// setting (False by default) with no effect of its own. Main thread only.
class TVKTCSnapIn : public TComponent {
 public:
  explicit TVKTCSnapIn(TComponent* owner = nullptr) : TComponent(owner) {}

  bool Active() const { return active_; }
  void SetActive(bool active) { active_ = active; }
  const std::string& Context() const { return context_; }
  void SetContext(std::string text);

  // The sender is the snap-in.
  std::function<void(TVKTCSnapIn* sender)> OnContextChange;

 private:
  bool active_ = false;
  std::string context_;
};

// The shell's form base class: a TForm.
class TVKTForm : public TForm {
  Q_OBJECT

 public:
  using TForm::TForm;
};

// A panel with the shell's style switch: with VKTStyle set, a flat panel
// without a raised frame, on a light blue-grey background; without it, the
// raised panel of TPanel. Off by default.
class TVKTPanel : public TPanel {
  Q_OBJECT

 public:
  TVKTPanel(const std::string& name, QWidget* parent);

  bool VKTStyle() const { return vkt_style_; }
  void SetVKTStyle(bool on);

 private:
  bool vkt_style_ = false;
};

class TVKTLabel : public TLabel {
  Q_OBJECT

 public:
  using TLabel::TLabel;
};

// The data-aware label; unbound it shows its caption.
class TVKTDBLabel : public TDBText {
  Q_OBJECT

 public:
  using TDBText::TDBText;
};

class TVKTDBLookupComboBox : public TDBLookupComboBox {
  Q_OBJECT

 public:
  using TDBLookupComboBox::TDBLookupComboBox;
};

class TVKTDBGrid : public TDBGrid {
  Q_OBJECT

 public:
  using TDBGrid::TDBGrid;
};

class TVKTActionList : public TActionList {
 public:
  using TActionList::TActionList;
};
