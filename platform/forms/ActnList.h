// Actions and action lists: a named command with a caption and an enabled
// state, an execute handler and an update handler that works out the state;
// the controls bound to an action (buttons) show its caption and state and
// execute it when clicked. Update handlers run whenever the application
// goes idle.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Classes.h"

class TAction;
class TActionList;

// A control's tie to an action. The control derives (or holds) a link and
// is told through ActionChanged when it is bound and whenever the action's
// caption or enabled state changes. Freeing the action unbinds the link
// (Action() becomes nullptr; the control keeps what it showed); freeing the
// link unbinds it from its action.
class TActionLink {
 public:
  TActionLink() = default;
  virtual ~TActionLink();
  TActionLink(const TActionLink&) = delete;
  TActionLink& operator=(const TActionLink&) = delete;

  TAction* Action() const { return action_; }
  // Binds to `action` (nullptr: unbinds); ActionChanged runs at once when bound.
  void SetAction(TAction* action);

 protected:
  virtual void ActionChanged(const TAction& action) = 0;

 private:
  friend class TAction;
  TAction* action_ = nullptr;
};

// An action. Main thread only.
//
// Execute() first updates the action (runs OnUpdate), then runs OnExecute
// only when the action is enabled, and answers whether OnExecute ran; an
// exception from either handler leaves Execute. Every live action is
// updated when the application is about to wait for events (also inside
// modal loops and message boxes), and by UpdateActions().
class TAction : public TComponent {
 public:
  // An action created with a TActionList as owner joins that list.
  explicit TAction(TComponent* owner = nullptr, std::string name = {}, std::string caption = {});
  ~TAction() override;

  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string caption);
  bool Enabled() const { return enabled_; }
  // Bound controls follow at once.
  void SetEnabled(bool enabled);
  TActionList* ActionList() const { return list_; }
  void SetActionList(TActionList* list);
  int LinkCount() const { return static_cast<int>(links_.size()); }

  // Runs OnUpdate; answers whether there is one.
  bool Update();
  bool Execute();

  std::function<void(TAction* sender)> OnExecute;
  std::function<void(TAction* sender)> OnUpdate;

 private:
  friend class TActionLink;
  friend class TActionList;
  void Changed();

  std::string caption_;
  bool enabled_ = true;
  TActionList* list_ = nullptr;
  std::vector<TActionLink*> links_;
};

// A list of actions (not their owner, unless they were created with the
// list as owner). Freeing the list takes its actions out of it.
class TActionList : public TComponent {
 public:
  explicit TActionList(TComponent* owner = nullptr);
  ~TActionList() override;

  int ActionCount() const { return static_cast<int>(actions_.size()); }
  TAction* Actions(int i) const { return actions_.at(static_cast<size_t>(i)); }
  // Case-insensitive; nullptr when absent.
  TAction* FindAction(std::string_view name) const;

 private:
  friend class TAction;
  std::vector<TAction*> actions_;
};

// Runs the update handler of every live action now, as the application does
// when it goes idle. An exception from a handler goes to the error box and
// the other handlers still run. Does nothing when called from inside an
// update handler.
void UpdateActions();
