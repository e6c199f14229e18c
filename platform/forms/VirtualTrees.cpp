/*
 * Backs a Qt tree view with nodes it allocates itself: the model turns nodes into indexes and
 * back, and the view reads cells through it. A change to the nodes takes one of two paths. With no
 * update open it is wrapped in the model's begin and end calls; between BeginUpdate and EndUpdate
 * it sets dirty flags, and the outermost EndUpdate sends a single reset or data change. Indexes
 * carry raw node pointers, so a removed node must outlive the view's use of them. Two more guards
 * are shared: changing_ holds back focus events during a model change, and syncing_columns_ marks
 * header signals caused by code.
 */
#include "platform/forms/VirtualTrees.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QtDebug>
#include <algorithm>
#include <cassert>
#include <exception>
#include <iterator>
#include <utility>

#include "platform/forms/Forms.h"

// ---------------------------------------------------------------------------
// TVirtualNode

TVirtualNode::~TVirtualNode() = default;

TVirtualNode* TVirtualNode::Parent() const {
  // The hidden root is the only node without a parent.
  return parent_ && parent_->parent_ ? parent_ : nullptr;
}

// ---------------------------------------------------------------------------
// The model: rows are nodes, each index carries its node, and a node knows
// its row, so both directions are O(1). Texts are asked of the tree.

class TVirtualStringTree::Model : public QAbstractItemModel {
 public:
  explicit Model(TVirtualStringTree* tree) : QAbstractItemModel(tree), tree_(tree) {}

  using QAbstractItemModel::beginInsertColumns;
  using QAbstractItemModel::beginInsertRows;
  using QAbstractItemModel::beginRemoveRows;
  using QAbstractItemModel::beginResetModel;
  using QAbstractItemModel::endInsertColumns;
  using QAbstractItemModel::endInsertRows;
  using QAbstractItemModel::endRemoveRows;
  using QAbstractItemModel::endResetModel;

  // The row comes from index_, so an index is right only while every node's index_ equals its
  // place in its parent's children_. Nothing is checked here: callers rule out the hidden root and
  // bad columns first.
  QModelIndex Make(const TVirtualNode* node, int column) const {
    return createIndex(node->index_, column, const_cast<TVirtualNode*>(node));
  }

  QModelIndex index(int row, int column, const QModelIndex& parent) const override {
    const TVirtualNode* p = tree_->ParentOf(parent);
    // Ruling out a negative row here is what makes the cast to size_t below valid. With no columns
    // added ColumnCount() is 1, so column 0 is accepted and column 1 gives the invalid index.
    if (!p || row < 0 || column < 0 || column >= tree_->ColumnCount() || row >= p->ChildCount()) {
      return {};
    }
    return Make(p->children_[static_cast<size_t>(row)].get(), column);
  }

  QModelIndex parent(const QModelIndex& child) const override {
    const TVirtualNode* node = tree_->NodeOf(child);
    if (!node) return {};
    const TVirtualNode* p = node->Parent();
    // The parent index is in column 0 because ParentOf hangs rows under that column alone. A
    // top-level node answers the invalid index, which ParentOf maps back to the hidden root, so
    // the two directions agree.
    return p ? Make(p, 0) : QModelIndex();
  }

  int rowCount(const QModelIndex& parent) const override {
    const TVirtualNode* p = tree_->ParentOf(parent);
    return p ? p->ChildCount() : 0;
  }

  int columnCount(const QModelIndex&) const override { return tree_->ColumnCount(); }

  QVariant data(const QModelIndex& index, int role) const override {
    TVirtualNode* node = tree_->NodeOf(index);
    if (!node) return {};
    switch (role) {
      case Qt::DisplayRole:
        try {
          return QString::fromStdString(tree_->Text(node, index.column()));
        } catch (const std::exception& e) {
          qWarning("%s: the text of a cell failed: %s", qPrintable(tree_->objectName()), e.what());
        } catch (...) {
          qWarning("%s: the text of a cell failed", qPrintable(tree_->objectName()));
        }
        return {};
      case Qt::CheckStateRole:
        // An empty QVariant makes the delegate draw no box at all, whereas Qt::Unchecked draws an
        // empty one, so the two answers are not interchangeable.
        if (index.column() != 0 || !tree_->Checkable(node)) return {};
        return node->check_state_ == TCheckState::csChecked ? Qt::Checked : Qt::Unchecked;
      default:
        return {};
    }
  }

  // Qt's delegate calls this when the user clicks a box, and the result tells it whether the
  // change was taken. SetCheckState does not pass through here, so changes made in code skip the
  // check events.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    TVirtualNode* node = tree_->NodeOf(index);
    if (!node || role != Qt::CheckStateRole || index.column() != 0 || !tree_->Checkable(node)) {
      return false;
    }
    switch (value.toInt()) {
      case Qt::Checked:
        return tree_->ToggleByUser(node, TCheckState::csChecked);
      case Qt::Unchecked:
        return tree_->ToggleByUser(node, TCheckState::csUnchecked);
      default:  // the boxes have two states
        return false;
    }
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    const TVirtualNode* node = tree_->NodeOf(index);
    if (!node) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // The delegate ignores clicks on a box without this flag. It uses the same Checkable test as
    // data and setData, so a box that is drawn can also be toggled.
    if (index.column() == 0 && tree_->Checkable(node)) f |= Qt::ItemIsUserCheckable;
    return f;
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    const TTreeColumn* column = tree_->header_.Columns().Items(section);
    // The one column shown before any is added has no TTreeColumn, so Items(0) is nullptr there
    // and the caption is empty.
    return column ? QString::fromStdString(column->Text()) : QString();
  }

 private:
  TVirtualStringTree* tree_;
};

// ---------------------------------------------------------------------------
// The delegate: Qt's, with the optional grid line under each cell.

class TVirtualStringTree::Delegate : public QStyledItemDelegate {
 public:
  explicit Delegate(TVirtualStringTree* tree) : QStyledItemDelegate(tree), tree_(tree) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The cell is painted first so that its background and selection colour do not cover the line.
    QStyledItemDelegate::paint(painter, option, index);
    if (!tree_->ShowHorzGridLines()) return;
    // The view uses the same painter for the cells that follow, so the changed pen must not leak
    // out.
    painter->save();
    painter->setPen(option.palette.color(QPalette::Mid));
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->restore();
  }

 private:
  TVirtualStringTree* tree_;
};

// ---------------------------------------------------------------------------
// The header view: Qt's, with a height of its own when one is set (the tree
// view lays the header out by its size hint).

class TVirtualStringTree::HeaderView : public QHeaderView {
 public:
  explicit HeaderView(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

  int FixedHeight() const { return height_; }
  void SetFixedHeight(int height) {
    // Zero stands for "no fixed height", and a negative height is clamped to it, so
    // SetFixedHeight(-5) goes back to Qt's own size hint.
    height_ = std::max(0, height);
    updateGeometry();
  }

  QSize sizeHint() const override {
    QSize size = QHeaderView::sizeHint();
    if (height_ > 0) size.setHeight(height_);
    return size;
  }

 private:
  int height_ = 0;
};

// ---------------------------------------------------------------------------
// Columns and header

void TTreeColumn::SetText(std::string text) {
  text_ = std::move(text);
  tree_->ColumnTextChanged(index_);
}

void TTreeColumn::SetWidth(int width) {
  // width_ is the value kept, and ApplyColumn pushes it to the header. A width set before the
  // header has the section is therefore not lost: it is applied again once the section exists.
  width_ = std::max(0, width);
  tree_->ApplyColumn(index_);
}

void TTreeColumn::SetResizable(bool on) {
  resizable_ = on;
  tree_->ApplyColumn(index_);
}

void TTreeColumn::SetDraggable(bool on) {
  draggable_ = on;
  tree_->ApplyColumn(index_);
}

TTreeColumn* TTreeColumns::Add() { return tree_->AddColumn(); }

TTreeColumn* TTreeColumns::Items(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

bool TTreeHeader::Visible() const { return !tree_->isHeaderHidden(); }

void TTreeHeader::SetVisible(bool on) { tree_->setHeaderHidden(!on); }

int TTreeHeader::Height() const {
  const int fixed = tree_->Head()->FixedHeight();
  return fixed > 0 ? fixed : tree_->Head()->sizeHint().height();
}

void TTreeHeader::SetHeight(int height) {
  tree_->Head()->SetFixedHeight(height);
  // The view places the header by its size hint while laying itself out, so a new height shows
  // only after the geometries are worked out again.
  tree_->updateGeometries();
}

// ---------------------------------------------------------------------------
// TVirtualStringTree

TVirtualStringTree::TVirtualStringTree(const std::string& name, QWidget* parent) : QTreeView(parent), header_(this) {
  setObjectName(QString::fromStdString(name));
  model_ = new Model(this);
  setHeader(new HeaderView(this));
  setModel(model_);
  setItemDelegate(new Delegate(this));
  // One height for every line: the view then lays out thousands of lines
  // without asking each one for its size.
  setUniformRowHeights(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // This stops text editing only. Check boxes still react, because the view offers the mouse event
  // to the delegate before it looks at the edit triggers.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setAllColumnsShowFocus(true);
  setDropIndicatorShown(true);
  setRootIsDecorated(false);
  QHeaderView* head = header();
  head->setStretchLastSection(false);
  head->setFirstSectionMovable(true);
  // Stays off until ApplyColumn finds a column that may be dragged.
  head->setSectionsMovable(false);
  head->setHighlightSections(false);
  head->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Qt sends these signals for changes made by code as well as by the user. The handlers tell them
  // apart by syncing_columns_, so code that resizes or moves sections has to set it first.
  connect(head, &QHeaderView::sectionResized, this,
          [this](int logical, int, int new_size) { SectionResized(logical, new_size); });
  connect(head, &QHeaderView::sectionMoved, this,
          [this](int logical, int old_visual, int new_visual) { SectionMoved(logical, old_visual, new_visual); });
}

TVirtualStringTree::~TVirtualStringTree() {
  // From here on SyncFocus returns at once, so letting go of the model cannot call OnFocusChanged
  // on a tree that is being taken apart.
  destroying_ = true;
  // Let the view go of the model before the nodes go.
  setModel(nullptr);
  // The model is also a QObject child of the tree, but children are deleted by the base
  // destructor, after root_ and header_ are gone. Deleting it here ends it while the members it
  // reads still exist, and takes it off the child list.
  delete model_;
  model_ = nullptr;
}

// The cast holds because the constructor installs a HeaderView; replacing it through setHeader
// with another header type would break it.
TVirtualStringTree::HeaderView* TVirtualStringTree::Head() const { return static_cast<HeaderView*>(header()); }

// Answers 1 for no columns and 1 for one column, so adding the first column does not change the
// count the view sees.
int TVirtualStringTree::ColumnCount() const { return std::max(1, header_.Columns().Count()); }

TVirtualNode* TVirtualStringTree::NodeOf(const QModelIndex& index) const {
  // The internal pointer of another model's index would be something other than a node, so the
  // model is compared before the cast.
  if (!index.isValid() || index.model() != model_) return nullptr;
  auto* node = static_cast<TVirtualNode*>(index.internalPointer());
  // This reads the node itself, even when it has been removed. That is why removed nodes must stay
  // allocated in retired_ until the view has dropped its indexes.
  return node && node->alive_ ? node : nullptr;
}

// The node whose children an index's rows are: the hidden root for the
// invalid index; nullptr where no rows hang (a deleted node, a column > 0).
TVirtualNode* TVirtualStringTree::ParentOf(const QModelIndex& index) const {
  if (!index.isValid()) return const_cast<TVirtualNode*>(&root_);
  if (index.column() != 0) return nullptr;
  return NodeOf(index);
}

QModelIndex TVirtualStringTree::IndexOf(TVirtualNode* node, int column) const {
  // The hidden root gives the invalid index, which is how Qt names the parent of top-level rows.
  // The same answer covers nullptr, so AddChild can pass its parent argument straight on.
  if (!node || node == &root_ || !node->alive_ || column < 0 || column >= ColumnCount() || !model_) {
    return {};
  }
  return model_->Make(node, column);
}

bool TVirtualStringTree::OwnsNode(const TVirtualNode* node) const {
  while (node && node->parent_) node = node->parent_;
  // The climb ends at a node without a parent, and the tree owns the node when that is its own
  // root_. Retire leaves parent_ in place, so a removed node still passes; test alive_ as well.
  return node == &root_;
}

bool TVirtualStringTree::Checkable(const TVirtualNode* node) const {
  return check_support_ && node && node->alive_ && node->check_type_ == TCheckType::ctCheckBox;
}

// ---------------------------------------------------------------------------
// Nodes

TVirtualNode* TVirtualStringTree::AddChild(TVirtualNode* parent, std::unique_ptr<TNodeData> data) {
  TVirtualNode* p = parent ? parent : &root_;
  // The assert vanishes in builds with NDEBUG, so the caller has to keep to this precondition.
  assert(p->alive_ && OwnsNode(p));
  std::unique_ptr<TVirtualNode> node(new TVirtualNode);
  TVirtualNode* added = node.get();
  const int row = p->ChildCount();
  node->parent_ = p;
  node->index_ = row;
  node->data_ = std::move(data);
  // Grow before the model is told, so that nothing can fail between its
  // begin and end.
  if (p->children_.size() == p->children_.capacity()) {
    // Doubling keeps the cost of many additions low, and the minimum of 8 is needed because twice
    // an empty capacity is still 0. The first child reserves 8 places, the ninth 16.
    p->children_.reserve(std::max<size_t>(8, 2 * p->children_.capacity()));
  }
  const bool tell = update_count_ == 0;
  if (tell) {
    ++changing_;
    model_->beginInsertRows(IndexOf(parent), row, row);
  }
  p->children_.push_back(std::move(node));
  // Counts top-level nodes that have children. The first child of a top-level node raises it by
  // one, a second child leaves it, and deeper nodes do not count because their parent's parent is
  // not root_.
  if (p->parent_ == &root_ && row == 0) ++roots_with_children_;
  if (tell) {
    model_->endInsertRows();
    --changing_;
  } else {
    structure_dirty_ = true;
  }
  UpdateRootDecoration();
  return added;
}

// Marks a removed node and its subtree as gone and releases their data; the
// shells stay until the view has been told.
void TVirtualStringTree::Retire(TVirtualNode* node) {
  node->alive_ = false;
  node->data_.reset();
  // Descendants are marked too, since the view may hold an index to any of them.
  for (auto& child : node->children_) Retire(child.get());
}

void TVirtualStringTree::DeleteNode(TVirtualNode* node) {
  if (!node || node == &root_ || !node->alive_) return;
  assert(OwnsNode(node));
  TVirtualNode* p = node->parent_;
  const int row = node->index_;
  const bool tell = update_count_ == 0;
  if (tell) {
    // Qt moves the current index off a row that is about to go, which reaches currentChanged in
    // the middle of the removal. The counter puts the focus event off until SyncFocus below, when
    // the nodes are consistent again.
    ++changing_;
    model_->beginRemoveRows(IndexOf(p == &root_ ? nullptr : p), row, row);
  }
  // Ownership is taken out before the erase, so the node survives until the view has finished with
  // its indexes.
  std::unique_ptr<TVirtualNode> removed = std::move(p->children_[static_cast<size_t>(row)]);
  p->children_.erase(p->children_.begin() + row);
  // Later siblings move up by one, and Make takes the row from index_. Deleting row 1 of four
  // turns the old rows 2 and 3 into 1 and 2.
  for (size_t i = static_cast<size_t>(row); i < p->children_.size(); ++i) {
    p->children_[i]->index_ = static_cast<int>(i);
  }
  // Two separate cases lower the count: a top-level node that had children goes, or a top-level
  // node loses its last child. They cannot both apply, as root_ has no parent.
  if (p == &root_ && removed->ChildCount() > 0) --roots_with_children_;
  if (p->parent_ == &root_ && p->children_.empty()) --roots_with_children_;
  if (tell) {
    model_->endRemoveRows();
    --changing_;
    // Freed only after endRemoveRows, and before SyncFocus, so the focus handler runs when the
    // node and its data are already gone.
    removed.reset();
    SyncFocus();
  } else {
    Retire(removed.get());
    retired_.push_back(std::move(removed));
    structure_dirty_ = true;
  }
  UpdateRootDecoration();
}

void TVirtualStringTree::Clear() {
  if (root_.children_.empty()) return;
  roots_with_children_ = 0;
  if (update_count_ == 0) {
    ++changing_;
    model_->beginResetModel();
    // The nodes leave the tree between begin and end, so the view finds it empty when the reset
    // ends, yet they stay allocated until it has let go of them.
    std::vector<std::unique_ptr<TVirtualNode>> removed = std::move(root_.children_);
    root_.children_.clear();
    model_->endResetModel();
    --changing_;
    removed.clear();
    SyncFocus();
  } else {
    for (auto& node : root_.children_) Retire(node.get());
    retired_.insert(retired_.end(), std::make_move_iterator(root_.children_.begin()),
                    std::make_move_iterator(root_.children_.end()));
    root_.children_.clear();
    structure_dirty_ = true;
  }
  UpdateRootDecoration();
}

TVirtualNode* TVirtualStringTree::GetFirst() const {
  return root_.children_.empty() ? nullptr : root_.children_.front().get();
}

TVirtualNode* TVirtualStringTree::GetNext(const TVirtualNode* node) const {
  if (!node || node == &root_ || !node->alive_) return nullptr;
  if (!node->children_.empty()) return node->children_.front().get();
  // Without children, the search climbs until some ancestor has a next sibling. With A holding A1
  // and A2, followed by B, the order is A, A1, A2, B: from A2 there is no row 2 under A, so it
  // climbs to A and takes row 1 of the root. The climb stops at the root, which has no parent.
  while (node->parent_) {
    const TVirtualNode* p = node->parent_;
    const size_t next = static_cast<size_t>(node->index_) + 1;
    if (next < p->children_.size()) return p->children_[next].get();
    node = p;
  }
  return nullptr;
}

TNodeData* TVirtualStringTree::GetNodeData(const TVirtualNode* node) const {
  return node && node->alive_ ? node->data_.get() : nullptr;
}

void TVirtualStringTree::SetNodeData(TVirtualNode* node, std::unique_ptr<TNodeData> data) {
  if (!node || node == &root_ || !node->alive_) return;  // `data` is released here
  // After the swap the parameter holds the old data, which is released on return, when the node
  // already has the new. The view is not told; call InvalidateNode if the texts depend on the
  // data.
  std::swap(node->data_, data);
}

std::string TVirtualStringTree::Text(TVirtualNode* node, int column) {
  std::string text;
  if (node && node != &root_ && node->alive_ && OnGetText) OnGetText(this, node, column, text);
  return text;
}

// ---------------------------------------------------------------------------
// Check boxes

TCheckType TVirtualStringTree::CheckType(const TVirtualNode* node) const {
  return node ? node->check_type_ : TCheckType::ctNone;
}

void TVirtualStringTree::SetCheckType(TVirtualNode* node, TCheckType type) {
  if (!node || node == &root_ || node->check_type_ == type) return;
  node->check_type_ = type;
  // Role -1 becomes an empty role list, which Qt reads as "anything may have changed". Naming the
  // check state alone would be too narrow, since the item's flags change with the type as well.
  NodeChanged(node, 0, 0, -1);
}

TCheckState TVirtualStringTree::CheckState(const TVirtualNode* node) const {
  return node ? node->check_state_ : TCheckState::csUnchecked;
}

void TVirtualStringTree::SetCheckState(TVirtualNode* node, TCheckState state) {
  if (!node || node == &root_ || node->check_state_ == state) return;
  node->check_state_ = state;
  NodeChanged(node, 0, 0, Qt::CheckStateRole);
}

bool TVirtualStringTree::ToggleByUser(TVirtualNode* node, TCheckState new_state) {
  if (!Checkable(node)) return false;
  // Asking for the state already in place counts as success and fires no event.
  if (node->check_state_ == new_state) return true;
  try {
    bool allowed = true;
    // The handler gets new_state by reference, and what it leaves there is stored. The comparison
    // above is not repeated, so a handler that puts the old state back still leads to OnChecked.
    if (OnChecking) OnChecking(this, node, new_state, allowed);
    if (!allowed) return false;
  } catch (...) {
    HandleCurrentException();
    return false;
  }
  node->check_state_ = new_state;
  NodeChanged(node, 0, 0, Qt::CheckStateRole);
  // The state is stored and the view told before the handler runs, so a failure in OnChecked does
  // not undo the change and the answer stays true.
  RunHandler([&] {
    if (OnChecked) OnChecked(this, node);
  });
  return true;
}

void TVirtualStringTree::SetCheckSupport(bool on) {
  if (check_support_ == on) return;
  check_support_ = on;
  AllChanged();
}

// ---------------------------------------------------------------------------
// Telling the view

void TVirtualStringTree::NodeChanged(TVirtualNode* node, int first_column, int last_column, int role) {
  // A removed node has no valid index to report.
  if (!node->alive_) return;
  if (update_count_ > 0) {
    data_dirty_ = true;
    return;
  }
  QList<int> roles;
  if (role >= 0) roles.append(role);
  emit model_->dataChanged(IndexOf(node, first_column), IndexOf(node, last_column), roles);
}

void TVirtualStringTree::AllChanged() {
  if (update_count_ > 0) {
    data_dirty_ = true;
    return;
  }
  // front() and back() below need at least one top-level node.
  if (root_.children_.empty()) return;
  emit model_->dataChanged(IndexOf(root_.children_.front().get(), 0),
                           IndexOf(root_.children_.back().get(), ColumnCount() - 1));
}

void TVirtualStringTree::BeginUpdate() { ++update_count_; }

void TVirtualStringTree::EndUpdate() {
  // After two BeginUpdate calls the first EndUpdate goes from 2 to 1 and returns; the second
  // reaches 0 and tells the view. The test for 0 comes first so that an unmatched call cannot make
  // the count negative.
  if (update_count_ == 0 || --update_count_ > 0) return;
  // A reset makes the view read everything anew, so it covers pending data changes too; ResetModel
  // clears both flags.
  if (structure_dirty_) {
    ResetModel();
  } else if (data_dirty_) {
    data_dirty_ = false;
    AllChanged();
  }
}

void TVirtualStringTree::ResetModel() {
  // Read before the reset, which drops the current index. If the focused node was deleted during
  // the update, NodeOf answers nullptr for it and no focus is restored.
  TVirtualNode* keep = FocusedNode();
  const int keep_column = currentIndex().column();
  ++changing_;
  {
    const bool was_syncing = syncing_columns_;
    syncing_columns_ = true;  // sections the reset makes are not the user's widths
    // Nothing stands between begin and end because the nodes were already changed during the
    // update; the reset only makes the view drop its indexes and read the tree again.
    model_->beginResetModel();
    model_->endResetModel();
    syncing_columns_ = was_syncing;
  }
  // Must follow the reset: until then the view's indexes, and the focus lookup above, can still
  // point at these shells.
  retired_.clear();
  structure_dirty_ = false;
  data_dirty_ = false;
  // Columns added during the update may have had no header section yet. The reset has made the
  // sections, so the stored widths and modes can be applied now.
  if (columns_dirty_) {
    columns_dirty_ = false;
    ApplyColumns();
  }
  if (keep) {
    // Done while changing_ is still raised, so dropping and restoring the focus fires nothing by
    // itself. SyncFocus then compares the outcome with the last reported focus: same node and
    // column, no event.
    selectionModel()->setCurrentIndex(IndexOf(keep, std::max(0, keep_column)),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  --changing_;
  SyncFocus();
}

void TVirtualStringTree::Repaint() { viewport()->update(); }

void TVirtualStringTree::InvalidateNode(TVirtualNode* node) {
  if (!node || node == &root_) return;
  NodeChanged(node, 0, ColumnCount() - 1, -1);
}

// ---------------------------------------------------------------------------
// Focus

TVirtualNode* TVirtualStringTree::FocusedNode() const {
  return selectionModel() ? NodeOf(selectionModel()->currentIndex()) : nullptr;
}

void TVirtualStringTree::SetFocusedNode(TVirtualNode* node) {
  const QModelIndex index = IndexOf(node);
  if (index.isValid()) {
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  } else {
    // Clears the current index as well as the selection, so the change arrives through
    // currentChanged like any other. A deleted node ends up here too, because its index is
    // invalid.
    selectionModel()->clear();
  }
}

void TVirtualStringTree::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTreeView::currentChanged(current, previous);
  // During a model change the event is skipped; the methods that delete nodes or reset the model
  // call SyncFocus themselves once they are done.
  if (changing_ == 0) SyncFocus();
}

void TVirtualStringTree::SyncFocus() {
  if (destroying_ || !selectionModel()) return;
  TVirtualNode* node = FocusedNode();
  const int column = node ? selectionModel()->currentIndex().column() : -1;
  // The column is compared as well, so moving from column 0 to column 2 of one node fires the
  // event.
  if (node == focused_ && column == focused_column_) return;
  // Stored before the handler runs, so a handler that moves the focus itself is compared with the
  // new position and not the old one.
  focused_ = node;
  focused_column_ = column;
  RunHandler([&] {
    if (OnFocusChanged) OnFocusChanged(this, node, column);
  });
}

void TVirtualStringTree::keyPressEvent(QKeyEvent* event) {
  const bool toggle_key = event->key() == Qt::Key_Space || event->key() == Qt::Key_Select;
  // Adding the keypad bit to both sides makes it irrelevant: no modifier and keypad alone both
  // pass, while Shift, Ctrl or Alt leave another bit set and fail.
  if (toggle_key && (event->modifiers() | Qt::KeypadModifier) == Qt::KeypadModifier) {
    // Handled here because the boxes are in column 0 only, while Qt would offer the key to the
    // cell of the current column. This way the key toggles the line's box from whichever column is
    // current.
    TVirtualNode* node = FocusedNode();
    if (Checkable(node)) {
      ToggleByUser(node,
                   node->check_state_ == TCheckState::csChecked ? TCheckState::csUnchecked : TCheckState::csChecked);
      event->accept();
      return;
    }
  }
  QTreeView::keyPressEvent(event);
}

// ---------------------------------------------------------------------------
// Options

void TVirtualStringTree::SetShowButtons(bool on) {
  show_buttons_ = on;
  UpdateRootDecoration();
}

void TVirtualStringTree::UpdateRootDecoration() {
  const bool decorate = show_buttons_ && roots_with_children_ > 0;
  // This runs after every node added or deleted, so the view is touched only when the answer
  // flips.
  if (rootIsDecorated() != decorate) setRootIsDecorated(decorate);
}

void TVirtualStringTree::SetShowHorzGridLines(bool on) {
  if (show_horz_grid_lines_ == on) return;
  show_horz_grid_lines_ = on;
  viewport()->update();
}

// ---------------------------------------------------------------------------
// Columns

TTreeColumn* TVirtualStringTree::AddColumn() {
  TTreeColumns& columns = header_.Columns();
  const int index = columns.Count();
  std::unique_ptr<TTreeColumn> column(new TTreeColumn(this, index));
  TTreeColumn* added = column.get();
  // The model shows one column even without any, so the first one added
  // only names it.
  const bool insert = update_count_ == 0 && index > 0;
  // New sections announce their initial sizes through sectionResized, which must not be stored as
  // widths the user chose.
  syncing_columns_ = true;
  if (insert) {
    ++changing_;
    model_->beginInsertColumns(QModelIndex(), index, index);
  }
  columns.items_.push_back(std::move(column));
  if (insert) {
    model_->endInsertColumns();
    --changing_;
  } else if (update_count_ > 0) {
    // While updates are suspended the insertion is not announced; the reset at EndUpdate shows the
    // column and columns_dirty_ has its settings applied afterwards.
    structure_dirty_ = true;
    columns_dirty_ = true;
  } else {
    emit model_->headerDataChanged(Qt::Horizontal, 0, 0);
  }
  syncing_columns_ = false;
  ApplyColumn(index);
  return added;
}

void TVirtualStringTree::ColumnTextChanged(int index) { emit model_->headerDataChanged(Qt::Horizontal, index, index); }

void TVirtualStringTree::ApplyColumn(int index) {
  const TTreeColumn* column = header_.Columns().Items(index);
  QHeaderView* head = header();
  // A column added while updates are suspended may have no section yet, so it is skipped here and
  // picked up by ApplyColumns after the reset.
  if (column && index < head->count()) {
    syncing_columns_ = true;
    head->setSectionResizeMode(index, column->Resizable() ? QHeaderView::Interactive : QHeaderView::Fixed);
    head->resizeSection(index, column->Width());
    syncing_columns_ = false;
  }
  const auto& items = header_.Columns().items_;
  // Qt has one movable switch for the whole header, so a single draggable column turns dragging on
  // for all of them. SectionMoved then takes back drags of the others.
  head->setSectionsMovable(std::any_of(items.begin(), items.end(), [](const auto& c) { return c->Draggable(); }));
}

void TVirtualStringTree::ApplyColumns() {
  for (int i = 0; i < header_.Columns().Count(); ++i) ApplyColumn(i);
}

void TVirtualStringTree::SectionResized(int logical, int new_size) {
  if (syncing_columns_) return;
  // Writes the field directly, since SetWidth would push the same size back to the header in the
  // middle of the user's drag.
  if (TTreeColumn* column = header_.Columns().Items(logical)) column->width_ = new_size;
}

void TVirtualStringTree::SectionMoved(int logical, int old_visual, int new_visual) {
  if (syncing_columns_) return;
  const TTreeColumn* column = header_.Columns().Items(logical);
  if (!column || column->Draggable()) return;
  syncing_columns_ = true;
  // Moves the section back where it came from: a drag from place 0 to place 2 is answered by a
  // move from 2 to 0. That move sends sectionMoved again, and the flag stops it from being undone
  // in turn.
  header()->moveSection(new_visual, old_visual);
  syncing_columns_ = false;
}
