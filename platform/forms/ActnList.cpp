/*
 * Ties actions to the controls bound to them and to the lists that hold them. A change of caption
 * or state goes from the setter through Changed to the ActionChanged of every link still bound.
 * Each action enters a process-wide vector on construction, and UpdateActions walks it when the
 * main thread's event dispatcher is about to block. Links, actions and lists refer to each other
 * by raw pointers, so every destructor clears the pointers kept on the other side.
 */
#include "platform/forms/ActnList.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <algorithm>

#include "platform/forms/Forms.h"

namespace {

// Every live action of the process, in the order of creation.
std::vector<TAction*>& LiveActions() {
  static std::vector<TAction*> actions;
  return actions;
}

bool IsLive(const TAction* action) {
  const auto& live = LiveActions();
  return std::find(live.begin(), live.end(), action) != live.end();
}

// Connects the idle updates to the main thread's event dispatcher, once per
// dispatcher (a new application object brings a new one).
void InstallIdleUpdates() {
  // A QPointer turns null when the dispatcher is destroyed, so a new one at the same address is
  // still connected.
  static QPointer<QAbstractEventDispatcher> connected;
  QCoreApplication* app = QCoreApplication::instance();
  // An action created before the application object connects nothing; the next one created after
  // it does.
  if (!app) return;
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(app->thread());
  if (!dispatcher || dispatcher == connected) return;
  QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, app, [] { UpdateActions(); });
  connected = dispatcher;
}

}  // namespace

// ---------------------------------------------------------------------------
// TActionLink

TActionLink::~TActionLink() { SetAction(nullptr); }

void TActionLink::SetAction(TAction* action) {
  if (action == action_) return;
  if (action_) {
    auto& v = action_->links_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  action_ = action;
  if (action_) {
    action_->links_.push_back(this);
    ActionChanged(*action_);
  }
}

// ---------------------------------------------------------------------------
// TAction

TAction::TAction(TComponent* owner, std::string name, std::string caption)
    : TComponent(owner), caption_(std::move(caption)) {
  SetName(std::move(name));
  LiveActions().push_back(this);
  InstallIdleUpdates();
  if (auto* list = dynamic_cast<TActionList*>(owner)) SetActionList(list);
}

TAction::~TAction() {
  OnExecute = nullptr;
  OnUpdate = nullptr;
  auto& live = LiveActions();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  SetActionList(nullptr);
  // Cleared directly: SetAction would erase from links_ during this loop.
  for (TActionLink* link : links_) link->action_ = nullptr;
  links_.clear();
}

void TAction::SetCaption(std::string caption) {
  if (caption == caption_) return;
  caption_ = std::move(caption);
  Changed();
}

void TAction::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Changed();
}

void TAction::SetActionList(TActionList* list) {
  if (list == list_) return;
  if (list_) {
    auto& v = list_->actions_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  list_ = list;
  if (list_) list_->actions_.push_back(this);
}

void TAction::Changed() {
  // A control told of the change may unbind itself: work on a copy.
  const std::vector<TActionLink*> links = links_;
  for (TActionLink* link : links) {
    // The pointer is only compared until it is found again in links_, since a link freed by an
    // earlier callback dangles.
    if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->ActionChanged(*this);
  }
}

bool TAction::Update() {
  if (!OnUpdate) return false;
  OnUpdate(this);
  return true;
}

bool TAction::Execute() {
  Update();
  if (!enabled_ || !OnExecute) return false;
  OnExecute(this);
  return true;
}

// ---------------------------------------------------------------------------
// TActionList

TActionList::TActionList(TComponent* owner) : TComponent(owner) {}

TActionList::~TActionList() {
  for (TAction* a : actions_) a->list_ = nullptr;
  actions_.clear();
}

TAction* TActionList::FindAction(std::string_view name) const {
  for (TAction* a : actions_)
    if (SameText(a->Name(), name)) return a;
  return nullptr;
}

// ---------------------------------------------------------------------------

void UpdateActions() {
  static bool updating = false;
  // An update handler or error box that runs its own event loop comes back here through
  // aboutToBlock.
  if (updating) return;
  updating = true;
  // Handlers may free actions (or create new ones): walk a copy and skip
  // the actions that are gone.
  const std::vector<TAction*> actions = LiveActions();
  for (TAction* a : actions) {
    // IsLive goes first, because it compares the address without touching an action that may be
    // freed. Actions created during the walk wait for the next one.
    if (!IsLive(a) || !a->OnUpdate) continue;
    RunHandler([a] { a->Update(); });
  }
  updating = false;
}
