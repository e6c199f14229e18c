/*
 * Drives a virtual tree widget the way Qt does, through its item model, header, painting and
 * simulated mouse and key input, and checks that its own node interface agrees. The pointers
 * AddChild returns act as node handles, and IndexOf and NodeOf translate between them and model
 * indexes. Several tests attach QAbstractItemModelTester, which aborts on an inconsistent model,
 * or signal spies, which count what the view is told. Tests that paint or click must show the tree
 * first, because cell rectangles and paint events depend on a laid-out window. Changes between
 * BeginUpdate and EndUpdate are expected to reach the view only at the outermost EndUpdate.
 */
#include "platform/forms/VirtualTrees.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/forms/MessageBoxWatcher.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Node data that records its destruction.
class Counted : public TNodeData {
 public:
  // The log is borrowed, not owned, and the destructor writes to it, so it has to outlive every
  // node data that points to it.
  Counted(int id, std::vector<int>* freed) : id_(id), freed_(freed) {}
  ~Counted() override { freed_->push_back(id_); }
  int Id() const { return id_; }

 private:
  int id_;
  std::vector<int>* freed_;
};

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  // The widget does not own the filter. Qt drops a destroyed filter by itself, so a counter on the
  // stack may go before its widget.
  explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    // Returning false passes the event on, so the widget still paints while it is being counted.
    return false;
  }
};

// An invalid value and an empty text both come back as an empty string, so this cannot tell "no
// data" from "empty cell".
QString Cell(const QAbstractItemModel& m, const QModelIndex& index) {
  return m.data(index, Qt::DisplayRole).toString();
}

void ShowTree(TVirtualStringTree& tree) {
  // The fixed size bounds how many lines fit into the viewport, which the painting test relies on.
  tree.resize(500, 300);
  tree.show();
  // A fatal assertion leaves only this helper; the calling test goes on after it, with the failure
  // recorded.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
}

// Where the style puts the check box of `node`, as the delegate finds it.
QRect CheckBoxRect(TVirtualStringTree& tree, TVirtualNode* node) {
  QStyleOptionViewItem opt;
  opt.initFrom(tree.viewport());
  opt.rect = tree.visualRect(tree.IndexOf(node, 0));
  // Without this feature the style reserves no room for a box and the rectangle would be of no use
  // for a click.
  opt.features = QStyleOptionViewItem::HasCheckIndicator;
  opt.widget = &tree;
  return tree.style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, &tree);
}

// ---------------------------------------------------------------------------
// Texts

TEST(TreeTexts, CellsAreAskedOfOnGetTextForTheColumnAsked) {
  TVirtualStringTree tree("vstOrder", nullptr);
  for (const char* caption : {"勾选", "分区名称", "楼层"}) tree.Header().Columns().Add()->SetText(caption);
  std::vector<std::pair<int, int>> asked;  // (node index, column)
  tree.OnGetText = [&](TVirtualStringTree* sender, TVirtualNode* node, int column, std::string& text) {
    EXPECT_EQ(sender, &tree);
    // The text arrives empty, so a handler that leaves it alone, as this one does for column 0,
    // yields an empty cell.
    EXPECT_TRUE(text.empty());
    asked.emplace_back(node->Index(), column);
    if (column > 0) text = "排" + std::to_string(node->Index()) + "/" + std::to_string(column);
  };
  TVirtualNode* first = tree.AddChild(nullptr);
  TVirtualNode* second = tree.AddChild(nullptr);
  const QAbstractItemModel& m = *tree.model();
  // The tester walks the model as soon as it is constructed and may ask for texts itself, hence
  // the clearing of `asked` before the first check.
  QAbstractItemModelTester tester(tree.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);

  asked.clear();
  // The second node has index 1, so column 2 reads "排1/2". The log must then hold the single pair
  // {1, 2}: one cell asked means one call, and no neighbouring column is fetched along with it.
  EXPECT_EQ(Cell(m, tree.IndexOf(second, 2)), QStringLiteral("排1/2"));
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{1, 2}}));
  EXPECT_EQ(Cell(m, tree.IndexOf(first, 0)), QString());
  EXPECT_EQ(tree.Text(first, 1), "排0/1");
  // The header takes its text from the column caption; OnGetText is not involved.
  EXPECT_EQ(m.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("分区名称"));

  // A failing handler: Text() lets the failure through, painting shows nothing.
  tree.OnGetText = [](TVirtualStringTree*, TVirtualNode*, int, std::string&) { throw std::runtime_error("no seat"); };
  EXPECT_THROW(tree.Text(first, 1), std::runtime_error);
  EXPECT_EQ(Cell(m, tree.IndexOf(first, 1)), QString());

  // A tree without a handler gives empty texts instead of failing.
  tree.OnGetText = nullptr;
  EXPECT_EQ(tree.Text(first, 1), "");
}

TEST(TreeTexts, PaintingAsksOnlyForTheVisibleLines) {
  TVirtualStringTree tree("vstOrder", nullptr);
  for (int i = 0; i < 3; ++i) tree.Header().Columns().Add();
  // Sets, because a line may be asked for several times during one painting; only which lines and
  // columns were touched matters.
  std::set<int> lines;
  std::set<int> columns;
  tree.OnGetText = [&](TVirtualStringTree*, TVirtualNode* node, int column, std::string& text) {
    lines.insert(node->Index());
    columns.insert(column);
    text = "x";
  };
  // One update around the 5000 additions spares the view a notification for each node.
  tree.BeginUpdate();
  for (int i = 0; i < 5000; ++i) tree.AddChild(nullptr);
  tree.EndUpdate();
  ShowTree(tree);
  // Showing the window may already have asked for texts. Only the lines are cleared, so `columns`
  // gathers everything asked for since the handler was set.
  lines.clear();
  // grab() renders at once, without waiting for the event loop, so the log is complete when it
  // returns.
  tree.grab();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(*lines.begin(), 0);
  // A generous bound: far more lines than 300 pixels can show, yet far below 5000, so fonts and
  // styles do not matter but a walk over all nodes fails.
  EXPECT_LT(lines.size(), 100u);
  EXPECT_EQ(columns, (std::set<int>{0, 1, 2}));
}

// ---------------------------------------------------------------------------
// Nodes and their data

// Nodes 0, 1 and 2 at the top; 3 under 1 and 4 under 3.
struct ReleaseCase {
  const char* name;
  // Gets the tree, the nodes by id (the vector's position is the id) and the log that any new data
  // must write to. Pointers in the vector dangle once the action has deleted their nodes.
  std::function<void(TVirtualStringTree&, const std::vector<TVirtualNode*>&, std::vector<int>*)> act;
  // The ids in the log right after the action, while the tree is still alive. What is released
  // later, with the tree, does not belong here.
  std::vector<int> freed_by_act;  // sorted
  // Ids of data the action itself gives to the tree; they join the set that must be released by
  // the end.
  std::vector<int> added_by_act = {};
};

// Names the case in test listings instead of its bytes.
void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }

class NodeDataRelease : public testing::TestWithParam<ReleaseCase> {};

// Builds the same five nodes for each case, runs the action and compares the log twice: right
// after the action, and once more when the tree is gone and everything handed out must appear
// exactly once.
TEST_P(NodeDataRelease, EachDataIsReleasedExactlyOnce) {
  // Declared outside the tree's scope, since destroying the tree still appends to it.
  std::vector<int> freed;
  std::set<int> handed_out = {0, 1, 2, 3, 4};
  {
    TVirtualStringTree tree("vst", nullptr);
    // The handler reads the node's data, so painting a node whose data is gone would touch freed
    // memory. A node without data shows "?".
    tree.OnGetText = [&](TVirtualStringTree* t, TVirtualNode* n, int, std::string& text) {
      const auto* data = t->GetNodeData<Counted>(n);
      text = data ? std::to_string(data->Id()) : "?";
    };
    std::vector<TVirtualNode*> nodes;
    // The parent's id for each node, -1 for the top level. A parent must come before its children:
    // id 4 looks up nodes[3], which the previous round has just added.
    const int parents[] = {-1, -1, -1, 1, 3};
    for (int id = 0; id < 5; ++id) {
      TVirtualNode* parent = parents[id] < 0 ? nullptr : nodes[static_cast<size_t>(parents[id])];
      nodes.push_back(tree.AddChild(parent, std::make_unique<Counted>(id, &freed)));
    }
    // Expanding first makes the view lay out nodes 3 and 4 as well, so it holds lines for the
    // nodes that the action is about to remove.
    tree.expandAll();
    ShowTree(tree);
    tree.grab();

    GetParam().act(tree, nodes, &freed);
    // The order of release within a subtree is left open, so a sorted copy is compared and the log
    // itself stays as it was.
    std::vector<int> sorted = freed;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, GetParam().freed_by_act);
    // For ReplaceTheData this makes {0, 1, 2, 3, 4, 10}: 0 is released by the action, the others
    // when the tree is destroyed.
    handed_out.insert(GetParam().added_by_act.begin(), GetParam().added_by_act.end());
    tree.grab();  // the view paints what is left, with no stale node in reach
  }
  std::map<int, int> times;
  for (int id : freed) ++times[id];
  // operator[] creates a zero for an id that was never released, so a leak fails here as 0 against
  // 1 and a double release as 2 against 1.
  for (int id : handed_out) EXPECT_EQ(times[id], 1) << "data " << id;
  // The loop above has made every handed-out id a key, so a larger map means that an id nobody
  // handed out was released.
  EXPECT_EQ(times.size(), handed_out.size());
}

// GoogleTest builds the test names from the case names, so these must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(
    All, NodeDataRelease,
    testing::Values(ReleaseCase{"DestroyingTheTree", [](auto&, const auto&, auto*) {}, {}},
                    ReleaseCase{"Clear", [](auto& vst, const auto&, auto*) { vst.Clear(); }, {0, 1, 2, 3, 4}},
                    ReleaseCase{"ClearWhileUpdating",
                                [](auto& vst, const auto&, auto*) {
                                  vst.BeginUpdate();
                                  vst.Clear();
                                  vst.grab();  // the view still holds the old lines here
                                  // This node carries no data, so nothing more enters the log and
                                  // the expected ids stay 0 to 4.
                                  vst.AddChild(nullptr);
                                  vst.grab();
                                  vst.EndUpdate();
                                },
                                {0, 1, 2, 3, 4}},
                    ReleaseCase{
                        "DeleteASubtree", [](auto& vst, const auto& n, auto*) { vst.DeleteNode(n[1]); }, {1, 3, 4}},
                    ReleaseCase{"DeleteASubtreeWhileUpdating",
                                [](auto& vst, const auto& n, auto*) {
                                  // Both deletions fall into one update, so the second gets a
                                  // pointer into the subtree that the first removed. The data of 3
                                  // and 4 must still be logged once each.
                                  vst.BeginUpdate();
                                  vst.DeleteNode(n[1]);
                                  vst.DeleteNode(n[3]);  // already gone: nothing happens
                                  vst.grab();
                                  vst.EndUpdate();
                                },
                                {1, 3, 4}},
                    ReleaseCase{"DeleteALeaf", [](auto& vst, const auto& n, auto*) { vst.DeleteNode(n[4]); }, {4}},
                    ReleaseCase{"ReplaceTheData",
                                [](auto& vst, const auto& n, auto* freed) {
                                  // The old data goes as soon as it is replaced, while 10 stays
                                  // with the node until the tree is destroyed.
                                  vst.SetNodeData(n[0], std::make_unique<Counted>(10, freed));
                                },
                                {0},
                                {10}}),
    [](const testing::TestParamInfo<ReleaseCase>& row) { return std::string(row.param.name); });

TEST(TreeNodes, WalkIndexesAndModelAgree) {
  TVirtualStringTree tree("vst", nullptr);
  tree.Header().Columns().Add();
  tree.Header().Columns().Add();
  QAbstractItemModelTester tester(tree.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  // An empty tree has no first node, which is also what ends the walking loops below.
  EXPECT_EQ(tree.GetFirst(), nullptr);
  EXPECT_FALSE(tree.rootIsDecorated());

  TVirtualNode* a = tree.AddChild(nullptr);
  TVirtualNode* b = tree.AddChild(nullptr);
  TVirtualNode* c = tree.AddChild(nullptr);
  EXPECT_FALSE(tree.rootIsDecorated());  // a flat list has no button column
  // The first child under a top-level node is what brings the button column.
  TVirtualNode* b1 = tree.AddChild(b);
  TVirtualNode* b2 = tree.AddChild(b);
  TVirtualNode* b11 = tree.AddChild(b1);
  EXPECT_TRUE(tree.rootIsDecorated());

  std::vector<TVirtualNode*> order;
  // GetNext walks depth first, parents before children: after b11, the last of its branch, it
  // climbs to b2 and then to c.
  for (TVirtualNode* n = tree.GetFirst(); n; n = tree.GetNext(n)) order.push_back(n);
  EXPECT_EQ(order, (std::vector<TVirtualNode*>{a, b, b1, b11, b2, c}));
  EXPECT_EQ(tree.RootNodeCount(), 3);
  EXPECT_EQ(b1->Parent(), b);
  EXPECT_EQ(a->Parent(), nullptr);
  // An index in any column leads back to its node; column 1 is used so that a mapping tied to
  // column 0 would fail.
  for (TVirtualNode* n : order) EXPECT_EQ(tree.NodeOf(tree.IndexOf(n, 1)), n);
  EXPECT_EQ(tree.model()->rowCount(tree.IndexOf(b)), 2);
  // Children hang under column 0 only, as is usual for Qt models; an index in another column
  // reports no rows.
  EXPECT_EQ(tree.model()->rowCount(tree.IndexOf(b, 1)), 0);

  // Deleting renumbers the later siblings; rows and nodes still match.
  tree.DeleteNode(a);
  EXPECT_EQ(b->Index(), 0);
  EXPECT_EQ(c->Index(), 1);
  EXPECT_EQ(tree.NodeOf(tree.model()->index(1, 0)), c);
  // Takes b11 along. b2 is then b's only child and last in its branch, so the walk from it
  // continues at c.
  tree.DeleteNode(b1);
  EXPECT_EQ(b2->Index(), 0);
  EXPECT_EQ(tree.GetNext(b2), c);
  tree.DeleteNode(b2);
  EXPECT_FALSE(tree.rootIsDecorated());  // no top-level node has children now
  // With the buttons switched off, even a top-level node with children brings no decoration back.
  tree.SetShowButtons(false);
  tree.AddChild(c);
  EXPECT_FALSE(tree.rootIsDecorated());
}

// ---------------------------------------------------------------------------
// Check boxes

class TreeChecks : public testing::Test {
 protected:
  // Gives each test three nodes with check boxes, indexes 0 to 2, and handlers that write to
  // `events_`, so a test can compare which events fired, in which order and with which state.
  void SetUp() override {
    for (const char* caption : {"勾选", "分区名称", "楼层"}) {
      tree_.Header().Columns().Add()->SetText(caption);
    }
    tree_.SetCheckSupport(true);
    for (int i = 0; i < 3; ++i) {
      TVirtualNode* n = tree_.AddChild(nullptr);
      tree_.SetCheckType(n, TCheckType::ctCheckBox);
      nodes_.push_back(n);
    }
    tree_.OnChecking = [this](TVirtualStringTree*, TVirtualNode* n, TCheckState& state, bool& allowed) {
      // `state` is the state asked for, while CheckState still gives the present one because the
      // change has not been made yet. Checking node 1 logs "checking 1 on was off".
      events_.push_back("checking " + std::to_string(n->Index()) + " " + Name(state) + " was " +
                        Name(tree_.CheckState(n)));
      // With `refuse_` set the change is turned down, so neither the state nor a "checked" entry
      // may follow.
      allowed = !refuse_;
    };
    tree_.OnChecked = [this](TVirtualStringTree*, TVirtualNode* n) {
      events_.push_back("checked " + std::to_string(n->Index()) + " " + Name(tree_.CheckState(n)));
    };
  }

  // Each state other than csChecked reads as "off".
  static std::string Name(TCheckState s) { return s == TCheckState::csChecked ? "on" : "off"; }
  Qt::CheckState Shown(TVirtualNode* n) const {
    // A node without a box gives an invalid value, which toInt() turns into 0, that is
    // Qt::Unchecked. Tests for a missing box therefore look at isValid() instead.
    return static_cast<Qt::CheckState>(tree_.model()->data(tree_.IndexOf(n), Qt::CheckStateRole).toInt());
  }
  bool EditAsTheViewDoes(TVirtualNode* n, Qt::CheckState s) {
    // setData with the check state role is the call Qt's item delegate makes on a click or the
    // space key. The result tells whether the edit was taken.
    return tree_.model()->setData(tree_.IndexOf(n), s, Qt::CheckStateRole);
  }

  TVirtualStringTree tree_{"vstOrder", nullptr};
  std::vector<TVirtualNode*> nodes_;
  std::vector<std::string> events_;
  bool refuse_ = false;
};

TEST_F(TreeChecks, CodeSetsStatesSilentlyTheUsersEditFiresTheEvents) {
  QSignalSpy changed(tree_.model(), &QAbstractItemModel::dataChanged);
  tree_.SetCheckState(nodes_[0], TCheckState::csChecked);
  EXPECT_EQ(tree_.CheckState(nodes_[0]), TCheckState::csChecked);
  EXPECT_EQ(Shown(nodes_[0]), Qt::Checked);
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(changed.count(), 1);  // the view repaints the box

  EXPECT_TRUE(EditAsTheViewDoes(nodes_[1], Qt::Checked));
  // The question comes before the change and the notice after it, so the second entry already
  // reads the new state.
  EXPECT_EQ(events_, (std::vector<std::string>{"checking 1 on was off", "checked 1 on"}));
  EXPECT_EQ(Shown(nodes_[1]), Qt::Checked);

  events_.clear();
  refuse_ = true;
  EXPECT_FALSE(EditAsTheViewDoes(nodes_[1], Qt::Unchecked));
  EXPECT_EQ(events_, (std::vector<std::string>{"checking 1 off was on"}));
  EXPECT_EQ(tree_.CheckState(nodes_[1]), TCheckState::csChecked);
}

TEST_F(TreeChecks, OnlyCheckBoxNodesWithCheckSupportHaveABox) {
  // This node never gets a check type, so it has no box even though the tree supports them.
  TVirtualNode* plain = tree_.AddChild(nullptr);
  EXPECT_FALSE(tree_.model()->flags(tree_.IndexOf(plain)) & Qt::ItemIsUserCheckable);
  EXPECT_FALSE(tree_.model()->data(tree_.IndexOf(plain), Qt::CheckStateRole).isValid());
  EXPECT_FALSE(EditAsTheViewDoes(plain, Qt::Checked));
  EXPECT_TRUE(tree_.model()->flags(tree_.IndexOf(nodes_[0])) & Qt::ItemIsUserCheckable);
  // The box belongs to column 0; the same node is not checkable in the others.
  EXPECT_FALSE(tree_.model()->flags(tree_.IndexOf(nodes_[0], 1)) & Qt::ItemIsUserCheckable);

  tree_.SetCheckState(nodes_[0], TCheckState::csChecked);
  // Switching the support off hides the boxes and refuses edits but keeps the stored states, as
  // the check on node 0 below shows.
  tree_.SetCheckSupport(false);
  EXPECT_FALSE(tree_.model()->data(tree_.IndexOf(nodes_[0]), Qt::CheckStateRole).isValid());
  EXPECT_FALSE(EditAsTheViewDoes(nodes_[0], Qt::Unchecked));
  EXPECT_EQ(tree_.CheckState(nodes_[0]), TCheckState::csChecked);
  EXPECT_TRUE(events_.empty());
}

TEST_F(TreeChecks, AClickOnTheBoxOrTheSpaceKeyToggles) {
  // The tree must be on screen before any rectangle is asked for, as positions come from the
  // view's layout.
  ShowTree(tree_);
  const QRect box = CheckBoxRect(tree_, nodes_[1]);
  ASSERT_TRUE(box.isValid());
  // Mouse events go to the viewport, whose coordinates the rectangles use; key events further down
  // go to the tree itself.
  QTest::mouseClick(tree_.viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
  EXPECT_EQ(events_, (std::vector<std::string>{"checking 1 on was off", "checked 1 on"}));
  EXPECT_EQ(tree_.CheckState(nodes_[1]), TCheckState::csChecked);

  // A click on the line beside the box only makes the node current.
  events_.clear();
  const QRect cell = tree_.visualRect(tree_.IndexOf(nodes_[2], 1));
  QTest::mouseClick(tree_.viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(tree_.FocusedNode(), nodes_[2]);

  // Space acts on the current node, which the click before made node 2.
  QTest::keyClick(&tree_, Qt::Key_Space);
  EXPECT_EQ(events_, (std::vector<std::string>{"checking 2 on was off", "checked 2 on"}));
  QTest::keyClick(&tree_, Qt::Key_Space);
  EXPECT_EQ(tree_.CheckState(nodes_[2]), TCheckState::csUnchecked);

  // A failing handler goes to the error box; the box keeps its new state.
  TMessageBoxWatcher boxes;
  // Only OnChecked is replaced, so OnChecking still allows the change. The state is set before the
  // handler throws, and that is why it remains.
  tree_.OnChecked = [](TVirtualStringTree*, TVirtualNode*) { throw Exception("座位已锁定"); };
  QTest::mouseClick(tree_.viewport(), Qt::LeftButton, Qt::NoModifier, CheckBoxRect(tree_, nodes_[0]).center());
  ASSERT_EQ(boxes.Texts(), (std::vector<std::string>{"座位已锁定"}));
  EXPECT_EQ(tree_.CheckState(nodes_[0]), TCheckState::csChecked);
}

// ---------------------------------------------------------------------------
// Updates

TEST(TreeUpdates, EndUpdateTellsTheViewOnceHoweverManyChanges) {
  TVirtualStringTree tree("vst", nullptr);
  tree.SetCheckSupport(true);
  QAbstractItemModelTester tester(tree.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  ShowTree(tree);
  QSignalSpy resets(tree.model(), &QAbstractItemModel::modelReset);
  QSignalSpy inserts(tree.model(), &QAbstractItemModel::rowsInserted);
  QSignalSpy removes(tree.model(), &QAbstractItemModel::rowsRemoved);
  QSignalSpy changes(tree.model(), &QAbstractItemModel::dataChanged);
  // Watches the viewport, because that is the widget an item view paints its lines on.
  PaintCounter painted(tree.viewport());
  // Delivers the paint events left over from showing the window, so that the count starts from a
  // quiet view.
  QCoreApplication::processEvents();
  painted.paints = 0;

  tree.BeginUpdate();
  // Updates nest: two calls here need two EndUpdate calls, and the first of those must tell
  // nothing.
  tree.BeginUpdate();
  for (int i = 0; i < 3000; ++i) tree.SetCheckType(tree.AddChild(nullptr), TCheckType::ctCheckBox);
  tree.DeleteNode(tree.GetFirst());
  tree.EndUpdate();
  EXPECT_TRUE(tree.Updating());
  // Runs the event loop for a while, since a repaint scheduled too early would only show up as an
  // event.
  QTest::qWait(50);
  EXPECT_EQ(painted.paints, 0);
  EXPECT_EQ(resets.count() + inserts.count() + removes.count() + changes.count(), 0);
  tree.EndUpdate();
  EXPECT_EQ(resets.count(), 1);
  // The reset stands for all changes at once, 3000 additions and one deletion, which leaves 2999
  // rows and no single row signals.
  EXPECT_EQ(inserts.count() + removes.count() + changes.count(), 0);
  EXPECT_EQ(tree.model()->rowCount(), 2999);
  // Repainting follows through the event loop, so the test waits for it, for 5 seconds at most.
  EXPECT_TRUE(QTest::qWaitFor([&] { return painted.paints > 0; }, 5000));

  // Outside an update each change is told as it happens.
  tree.AddChild(nullptr);
  EXPECT_EQ(inserts.count(), 1);

  // Only states changed: one data change, no reset; the focused node stays.
  TVirtualNode* third = tree.GetNext(tree.GetNext(tree.GetFirst()));
  // The node is focused now so that the later reset, after which a Qt view has lost its current
  // index, can show that the tree restores it.
  tree.SetFocusedNode(third);
  tree.BeginUpdate();
  for (TVirtualNode* n = tree.GetFirst(); n; n = tree.GetNext(n)) {
    tree.SetCheckState(n, TCheckState::csChecked);
  }
  tree.EndUpdate();
  EXPECT_EQ(changes.count(), 1);
  // Still the reset of the first update; changed states alone must not cause another one.
  EXPECT_EQ(resets.count(), 1);

  // Nodes added: a reset, after which the focused node is still focused.
  tree.BeginUpdate();
  tree.AddChild(nullptr);
  tree.EndUpdate();
  EXPECT_EQ(resets.count(), 2);
  EXPECT_EQ(tree.FocusedNode(), third);

  // Nothing changed, or no update to end: nothing told.
  tree.BeginUpdate();
  tree.EndUpdate();
  // This call has no matching BeginUpdate. It must not push the nesting below zero, or the next
  // update would misbehave.
  tree.EndUpdate();
  EXPECT_EQ(resets.count(), 2);
  EXPECT_EQ(changes.count(), 1);
  EXPECT_FALSE(tree.Updating());
}

// ---------------------------------------------------------------------------
// Header

TEST(TreeHeader, ColumnsShowAsSet) {
  TVirtualStringTree tree("vstOrder", nullptr);
  const char* captions[] = {"勾选", "分区名称", "楼层", "排号", "座位", "票价等级", " 票价", "座位状态", "重打票状态"};
  TTreeHeader& header = tree.Header();
  for (const char* caption : captions) {
    TTreeColumn* column = header.Columns().Add();
    column->SetText(caption);
    // Column 0 is left at its default width, which is checked below as 50.
    if (column->Index() > 0) column->SetWidth(100);
  }
  header.SetHeight(20);
  ShowTree(tree);

  ASSERT_EQ(tree.model()->columnCount(), 9);
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tree.model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString(), QString::fromUtf8(captions[i]));
    EXPECT_EQ(tree.columnWidth(i), i == 0 ? 50 : 100);  // the last one is not stretched
  }
  EXPECT_TRUE(header.Visible());
  EXPECT_EQ(tree.header()->height(), 20);
  EXPECT_EQ(header.Height(), 20);
  EXPECT_EQ(tree.header()->sectionResizeMode(1), QHeaderView::Interactive);
  EXPECT_TRUE(tree.header()->sectionsMovable());

  // The user's resizing shows in Width(); a fixed column cannot be resized.
  tree.header()->resizeSection(2, 140);
  EXPECT_EQ(header.Columns().Items(2)->Width(), 140);
  header.Columns().Items(3)->SetResizable(false);
  EXPECT_EQ(tree.header()->sectionResizeMode(3), QHeaderView::Fixed);

  // A column that may not be dragged goes back to its place.
  header.Columns().Items(4)->SetDraggable(false);
  // moveSection takes visual positions. Column 4 must spring back to 4, while the same move with
  // column 5, still draggable, must stay at 1.
  tree.header()->moveSection(4, 1);
  EXPECT_EQ(tree.header()->visualIndex(4), 4);
  tree.header()->moveSection(5, 1);
  EXPECT_EQ(tree.header()->visualIndex(5), 1);

  header.SetVisible(false);
  EXPECT_TRUE(tree.isHeaderHidden());
  // Valid indexes run from 0 to 8; one past the end gives null rather than an error.
  EXPECT_EQ(header.Columns().Items(9), nullptr);
}

TEST(TreeHeader, ColumnsAddedWhileUpdatingGetTheirWidths) {
  TVirtualStringTree tree("vst", nullptr);
  tree.BeginUpdate();
  // Widths of 70, 71 and 72 differ so that a mix-up between columns shows. They are set before the
  // update ends and must still hold once the view knows its sections.
  for (int i = 0; i < 3; ++i) tree.Header().Columns().Add()->SetWidth(70 + i);
  tree.AddChild(nullptr);
  tree.EndUpdate();
  ASSERT_EQ(tree.header()->count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tree.columnWidth(i), 70 + i);
}

// ---------------------------------------------------------------------------
// Focus

TEST(TreeFocus, TheEventFollowsTheCurrentNode) {
  TVirtualStringTree tree("vst", nullptr);
  std::vector<std::pair<TVirtualNode*, int>> seen;
  tree.OnFocusChanged = [&](TVirtualStringTree*, TVirtualNode* n, int column) { seen.emplace_back(n, column); };
  TVirtualNode* a = tree.AddChild(nullptr);
  TVirtualNode* b = tree.AddChild(nullptr);
  tree.SetFocusedNode(b);
  // Focusing the node that already has the focus fires no second event.
  tree.SetFocusedNode(b);
  EXPECT_EQ(tree.FocusedNode(), b);
  // One entry also shows that adding nodes did not move the focus by itself.
  EXPECT_EQ(seen, (std::vector<std::pair<TVirtualNode*, int>>{{b, 0}}));

  // Deleting the focused node moves the focus to its neighbour; clearing ends it.
  tree.DeleteNode(b);
  EXPECT_EQ(tree.FocusedNode(), a);
  tree.Clear();
  EXPECT_EQ(tree.FocusedNode(), nullptr);
  // Losing the focus altogether is reported with a null node and column -1.
  EXPECT_EQ(seen, (std::vector<std::pair<TVirtualNode*, int>>{{b, 0}, {a, 0}, {nullptr, -1}}));
}

}  // namespace
