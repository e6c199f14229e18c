/*
 * Checks actions, their bound buttons and their lists on real widgets and a real event loop.
 * Handlers count their calls in locals, and the tests compare the counts after an Execute, a
 * click, a direct UpdateActions or a short wait in GoIdle. The live actions are shared by the
 * whole process, so an idle update reaches every action that exists at that moment.
 */
#include "platform/forms/ActnList.h"

#include <QEventLoop>
#include <QTimer>
#include <memory>

#include <gtest/gtest.h>

#include "platform/forms/Forms.h"
#include "platform/forms/MessageBoxWatcher.h"
#include "platform/forms/StdCtrls.h"

namespace {

// Lets the event loop wait once, as it does when the clerk does nothing.
void GoIdle() {
  // The 20 ms timer leaves the loop nothing to do at first, so the dispatcher blocks and
  // aboutToBlock starts the update handlers before the quit.
  QEventLoop loop;
  QTimer::singleShot(20, &loop, &QEventLoop::quit);
  loop.exec();
}

TEST(ActionTest, ExecuteUpdatesFirstAndRunsOnlyWhenEnabled) {
  struct Case {
    const char* name;
    bool has_update;
    bool enabled_by_update;
    bool enabled_before;
    bool runs;
  };
  // In the first two rows the state before is the opposite of what the update sets, so testing the
  // state ahead of the update would give the wrong answer.
  const Case cases[] = {
      {"enabled by its update", true, true, false, true},
      {"disabled by its update", true, false, true, false},
      {"no update, enabled", false, false, true, true},
      {"no update, disabled", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TAction action(nullptr, "actOk", "确定(&O)");
    action.SetEnabled(c.enabled_before);
    int updates = 0;
    int runs = 0;
    if (c.has_update) {
      action.OnUpdate = [&](TAction* a) {
        ++updates;
        EXPECT_EQ(runs, 0);  // before the execute handler
        a->SetEnabled(c.enabled_by_update);
      };
    }
    action.OnExecute = [&](TAction* a) {
      EXPECT_EQ(a, &action);
      ++runs;
    };
    EXPECT_EQ(action.Execute(), c.runs);
    EXPECT_EQ(runs, c.runs ? 1 : 0);
    EXPECT_EQ(updates, c.has_update ? 1 : 0);
  }

  // Enabled but without an execute handler: nothing ran.
  TAction idle(nullptr, "actIdle");
  EXPECT_FALSE(idle.Execute());

  // A failing execute handler leaves Execute.
  TAction failing(nullptr, "actFail");
  failing.OnExecute = [](TAction*) { throw Exception("无法连接服务器!"); };
  EXPECT_THROW(failing.Execute(), Exception);
}

TEST(ActionTest, UpdateHandlersRunWhenTheApplicationGoesIdle) {
  bool ready = false;
  int updates = 0;
  TAction action(nullptr, "actOk", "确定(&O)");
  action.OnUpdate = [&](TAction* a) {
    ++updates;
    a->SetEnabled(ready);
  };
  TButton button("btn_ProductActOk", "", nullptr);
  button.SetAction(&action);

  GoIdle();
  // How often the loop blocks within the wait isn't fixed, so only a lower bound is checked.
  EXPECT_GT(updates, 0);
  EXPECT_FALSE(button.isEnabled());
  ready = true;
  GoIdle();
  EXPECT_TRUE(button.isEnabled());

  // Also while a modal form runs its loop.
  TForm form;
  bool enabled_in_modal = true;
  ready = false;
  // The 30 ms give the modal loop time to block, and so to disable the action, before the state is
  // read.
  QTimer::singleShot(30, &form, [&] {
    enabled_in_modal = action.Enabled();
    form.SetModalResult(mrOk);
  });
  form.ShowModal();
  EXPECT_FALSE(enabled_in_modal);

  // UpdateActions runs them at once.
  ready = true;
  // A direct call runs each handler once, so here the exact count can be checked.
  const int before = updates;
  UpdateActions();
  EXPECT_EQ(updates, before + 1);
  EXPECT_TRUE(button.isEnabled());
}

TEST(ActionTest, AFailingUpdateHandlerGoesToTheErrorBoxAndTheOthersStillRun) {
  TMessageBoxWatcher boxes;
  TAction first(nullptr, "actFirst");
  TAction failing(nullptr, "actFailing");
  TAction last(nullptr, "actLast");
  int first_updates = 0;
  int last_updates = 0;
  first.OnUpdate = [&](TAction*) { ++first_updates; };
  failing.OnUpdate = [](TAction*) { throw Exception("数据集未打开"); };
  last.OnUpdate = [&](TAction*) { ++last_updates; };
  // The actions update in the order of creation, so `last` proves that the walk went on after the
  // failure.
  UpdateActions();
  EXPECT_EQ(first_updates, 1);
  EXPECT_EQ(last_updates, 1);
  ASSERT_EQ(boxes.Texts().size(), 1u);
  EXPECT_EQ(boxes.Texts()[0], "数据集未打开");
  failing.OnUpdate = nullptr;
}

TEST(ActionTest, AnUpdateHandlerMayFreeAnActionNotYetUpdated) {
  // Created before the victim and so updated first: the victim is already in the walk's copy when
  // it is freed.
  TAction killer(nullptr, "actKiller");
  auto* victim = new TAction(nullptr, "actVictim");
  int victim_updates = 0;
  victim->OnUpdate = [&](TAction*) { ++victim_updates; };
  killer.OnUpdate = [&](TAction*) {
    delete victim;
    victim = nullptr;
  };
  UpdateActions();
  EXPECT_EQ(victim, nullptr);
  EXPECT_EQ(victim_updates, 0);
  killer.OnUpdate = nullptr;
}

TEST(ActionTest, BoundButtonsFollowTheActionAndExecuteIt) {
  auto* action = new TAction(nullptr, "actSelectProduct", "选择演出");
  int runs = 0;
  action->OnExecute = [&](TAction*) { ++runs; };
  TButton button("Button1", "Button1", nullptr);
  button.SetAction(action);
  EXPECT_EQ(button.Caption(), "选择演出");
  EXPECT_TRUE(button.isEnabled());

  action->SetCaption("选择订单");
  action->SetEnabled(false);
  EXPECT_EQ(button.Caption(), "选择订单");
  EXPECT_FALSE(button.isEnabled());
  action->SetEnabled(true);
  button.click();
  EXPECT_EQ(runs, 1);

  // A click re-checks the state through the update handler first.
  action->OnUpdate = [](TAction* a) { a->SetEnabled(false); };
  // The button is still enabled, so the click gets through to Execute; there the update handler
  // disables the action and OnExecute is skipped.
  button.click();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(button.isEnabled());
  action->OnUpdate = nullptr;

  // Freeing the action unbinds the button, which keeps what it showed.
  delete action;
  EXPECT_EQ(button.Action(), nullptr);
  EXPECT_EQ(button.Caption(), "选择订单");
  // The button stayed disabled, and Qt ignores click() on a disabled button; without this the
  // check below would prove nothing.
  button.setEnabled(true);
  button.click();
  EXPECT_EQ(runs, 1);

  // Freeing a button unbinds it from its action.
  TAction kept(nullptr, "actKept", "刷新");
  auto* other = new TButton("Button2", "", nullptr);
  other->SetAction(&kept);
  EXPECT_EQ(kept.LinkCount(), 1);
  delete other;
  EXPECT_EQ(kept.LinkCount(), 0);
  kept.SetEnabled(false);  // nobody left to tell
}

TEST(ActionListTest, ActionsJoinTheListTheyAreCreatedInAndLeaveItWhenFreed) {
  TDataModule module;
  auto* list = new TActionList(&module);
  list->SetName("VKTActionList1");
  auto* retrieve = new TAction(list, "actRetrive", "查询");
  // Owned by the module, not by the list: it joins only through SetActionList and outlives the
  // list, while `retrieve` joins through its owner.
  auto* reset = new TAction(&module, "actReset", "重置");
  reset->SetActionList(list);
  ASSERT_EQ(list->ActionCount(), 2);
  EXPECT_EQ(list->FindAction("ACTRESET"), reset);
  EXPECT_EQ(reset->ActionList(), list);
  delete retrieve;
  EXPECT_EQ(list->ActionCount(), 1);
  EXPECT_EQ(list->FindAction("actRetrive"), nullptr);
  delete list;
  EXPECT_EQ(reset->ActionList(), nullptr);
  EXPECT_EQ(module.FindComponent("actReset"), reset);
}

}  // namespace
