// The check-box tree of the forms: a tree view that keeps nodes, not texts.
// The program answers each cell's text through OnGetText whenever the view
// paints or reads the cell, so a tree of thousands of lines holds no text
// and no widget per line. Nodes may carry one data object each, owned by
// the tree and released with the node. Main thread only.
#pragma once

#include <QModelIndex>
#include <QTreeView>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TVirtualStringTree;

// Whether a node shows a check box (in column 0).
enum class TCheckType { ctNone, ctCheckBox };

// The state of a node's check box.
enum class TCheckState { csUnchecked, csChecked };

// The look asked of the check boxes, by the number the forms give it; 5 is
// the XP-style box. Stored only: the boxes are drawn by the Qt style.
enum class TCheckImageKind : int { ckDefault = 0, ckXP = 5 };

// Base class of the data a node holds. The tree owns it from the moment it
// is handed over and destroys it exactly once: when the node is deleted,
// when the tree is cleared or destroyed, or when other data replaces it.
class TNodeData {
 public:
  virtual ~TNodeData() = default;
};

// One node of a TVirtualStringTree (the tree's "PVirtualNode"). Nodes are
// made and freed only by their tree; a pointer to a node stays valid until
// the node is deleted or the tree cleared or destroyed.
class TVirtualNode {
 public:
  ~TVirtualNode();
  TVirtualNode(const TVirtualNode&) = delete;
  TVirtualNode& operator=(const TVirtualNode&) = delete;

  // The parent node; nullptr for a top-level node.
  TVirtualNode* Parent() const;
  // Position among the parent's children, from 0.
  int Index() const { return index_; }
  int ChildCount() const { return static_cast<int>(children_.size()); }

 private:
  friend class TVirtualStringTree;
  TVirtualNode() = default;

  TVirtualNode* parent_ = nullptr;  // the tree's hidden root for a top-level node
  int index_ = 0;
  // False once the node was removed while the tree's updates were suspended:
  // the view may still hold its index until EndUpdate tells it.
  bool alive_ = true;
  TCheckType check_type_ = TCheckType::ctNone;
  TCheckState check_state_ = TCheckState::csUnchecked;
  std::unique_ptr<TNodeData> data_;
  std::vector<std::unique_ptr<TVirtualNode>> children_;
};

using PVirtualNode = TVirtualNode*;

// One column of the header. Its logical index is its position in Columns();
// the cells of column 0 hold the check boxes.
class TTreeColumn {
 public:
  int Index() const { return index_; }
  // The caption shown in the header.
  const std::string& Text() const { return text_; }
  void SetText(std::string text);
  // Width in pixels; follows the user's resizing.
  int Width() const { return width_; }
  void SetWidth(int width);
  // Whether the user may resize the column (on by default).
  bool Resizable() const { return resizable_; }
  void SetResizable(bool on);
  // Whether the user may drag the column to another place (on by default).
  // A drag of a column that may not be dragged is undone at once.
  bool Draggable() const { return draggable_; }
  void SetDraggable(bool on);

 private:
  friend class TVirtualStringTree;
  TTreeColumn(TVirtualStringTree* tree, int index) : tree_(tree), index_(index) {}

  TVirtualStringTree* tree_;
  int index_;
  std::string text_;
  int width_ = 50;
  bool resizable_ = true;
  bool draggable_ = true;
};

// The columns of a tree's header, in logical order.
class TTreeColumns {
 public:
  explicit TTreeColumns(TVirtualStringTree* tree) : tree_(tree) {}
  // Appends a column (empty caption, 50 pixels wide) and answers it; the
  // tree owns it.
  TTreeColumn* Add();
  int Count() const { return static_cast<int>(items_.size()); }
  // The column at `index`, or nullptr when there is none.
  TTreeColumn* Items(int index) const;

 private:
  friend class TVirtualStringTree;
  TVirtualStringTree* tree_;
  std::vector<std::unique_ptr<TTreeColumn>> items_;
};

// The header of a tree: its columns, whether it shows, and its height.
class TTreeHeader {
 public:
  explicit TTreeHeader(TVirtualStringTree* tree) : tree_(tree), columns_(tree) {}
  TTreeColumns& Columns() { return columns_; }
  const TTreeColumns& Columns() const { return columns_; }
  // Shown by default.
  bool Visible() const;
  void SetVisible(bool on);
  // Height in pixels. SetHeight(0), the default, lets the font decide;
  // Height() answers the height in use.
  int Height() const;
  void SetHeight(int height);

 private:
  TVirtualStringTree* tree_;
  TTreeColumns columns_;
};

// The tree. Without columns it shows one nameless column 0. Every node's
// line takes the height of the widget's font (set the font with setFont or
// SetFont of Forms.h), which is what keeps thousands of lines cheap to lay
// out. One line is selected at a time; the focused (current) node is the
// view's current index. The view's model is the tree's own: never replace it
// with setModel.
//
// Options (each a setting of its own):
// - CheckSupport (off by default): nodes whose check type is ctCheckBox show
//   their check box and can be toggled; with it off no box shows and none
//   toggles, though the states kept stay as they are.
// - CheckImageKind: stored only; the Qt style draws the boxes.
// - ThemeAware (on by default): stored only; Qt always paints with its style.
// - ShowButtons (on by default): top-level nodes with children get their
//   expand buttons (the view's root decoration) while at least one such
//   node exists, so a flat list gets no empty button column. Below the top
//   level Qt draws the buttons of nodes with children in any case.
// - ShowDropmark (on by default): the view's drop indicator.
// - ShowHorzGridLines (off by default): a line under every cell.
// - ShowTreeLines (on by default): stored only; whether lines join the
//   nodes is the Qt style's choice.
//
// Events are called only when set. OnChecking, OnChecked and OnFocusChanged
// run in a guard, since the view calls them from inside its own event
// handling: an exception that leaves them goes to the error box (Forms.h)
// and no further (a failing OnChecking refuses the change). OnGetText called
// for painting is guarded too (a failing cell paints empty, with a warning
// on the log); Text() lets the handler's exception through. Handlers must
// not delete the node they are called for.
class TVirtualStringTree : public QTreeView {
  Q_OBJECT

 public:
  TVirtualStringTree(const std::string& name, QWidget* parent);
  ~TVirtualStringTree() override;

  // --- nodes

  // Adds a node as the last child of `parent` (nullptr: a top-level node)
  // holding `data` (may be empty), and answers it. The node has no check box
  // and is unchecked. Requires: `parent` is nullptr or a node of this tree.
  TVirtualNode* AddChild(TVirtualNode* parent, std::unique_ptr<TNodeData> data = nullptr);
  // Deletes `node` with its children, releasing their data. nullptr, or a
  // node already deleted in the current update, does nothing.
  void DeleteNode(TVirtualNode* node);
  // Deletes every node, releasing their data.
  void Clear();
  int RootNodeCount() const { return root_.ChildCount(); }
  // The first node of the tree, or nullptr when it is empty.
  TVirtualNode* GetFirst() const;
  // The node after `node` in tree order (children before the next sibling,
  // collapsed ones included), or nullptr after the last.
  TVirtualNode* GetNext(const TVirtualNode* node) const;
  // The data of `node`, or nullptr when it holds none.
  TNodeData* GetNodeData(const TVirtualNode* node) const;
  // The data of `node` as a T, or nullptr when it holds none or another type.
  template <class T>
  T* GetNodeData(const TVirtualNode* node) const {
    return dynamic_cast<T*>(GetNodeData(node));
  }
  // Replaces the data of `node`, releasing what it held.
  void SetNodeData(TVirtualNode* node, std::unique_ptr<TNodeData> data);

  // --- texts

  // The text of a cell, as OnGetText answers it (empty without a handler).
  std::string Text(TVirtualNode* node, int column);

  // --- check boxes

  TCheckType CheckType(const TVirtualNode* node) const;
  void SetCheckType(TVirtualNode* node, TCheckType type);
  TCheckState CheckState(const TVirtualNode* node) const;
  // Sets the state in code: the box shows it, no check event fires.
  void SetCheckState(TVirtualNode* node, TCheckState state);

  // --- focus

  // The current node, or nullptr.
  TVirtualNode* FocusedNode() const;
  // Makes `node` current and selects its line (nullptr: none). Fires
  // OnFocusChanged when the current node changes.
  void SetFocusedNode(TVirtualNode* node);

  // --- painting

  // Suspends telling the view about changes; calls nest. While suspended,
  // adding, deleting and checking nodes repaint nothing; the last EndUpdate
  // tells the view once (one model reset after nodes were added or deleted,
  // one data change after only states changed) and keeps the focused node
  // when it still exists. An EndUpdate without BeginUpdate does nothing.
  void BeginUpdate();
  void EndUpdate();
  bool Updating() const { return update_count_ > 0; }
  // Repaints the visible lines; their texts are asked anew.
  void Repaint();
  // Tells the view that the texts of `node` changed.
  void InvalidateNode(TVirtualNode* node);

  // --- header and options

  TTreeHeader& Header() { return header_; }
  const TTreeHeader& Header() const { return header_; }

  bool CheckSupport() const { return check_support_; }
  void SetCheckSupport(bool on);
  TCheckImageKind CheckImageKind() const { return check_image_kind_; }
  void SetCheckImageKind(TCheckImageKind kind) { check_image_kind_ = kind; }
  bool ThemeAware() const { return theme_aware_; }
  void SetThemeAware(bool on) { theme_aware_ = on; }
  bool ShowButtons() const { return show_buttons_; }
  void SetShowButtons(bool on);
  bool ShowDropmark() const { return showDropIndicator(); }
  void SetShowDropmark(bool on) { setDropIndicatorShown(on); }
  bool ShowHorzGridLines() const { return show_horz_grid_lines_; }
  void SetShowHorzGridLines(bool on);
  bool ShowTreeLines() const { return show_tree_lines_; }
  void SetShowTreeLines(bool on) { show_tree_lines_ = on; }

  // --- the view's side

  // The model index of a cell of `node` (invalid for nullptr or a deleted node).
  QModelIndex IndexOf(TVirtualNode* node, int column = 0) const;
  // The node of a model index of this tree, or nullptr.
  TVirtualNode* NodeOf(const QModelIndex& index) const;

  // --- events

  // Asked for the text of `column` of `node`; `text` comes in empty.
  std::function<void(TVirtualStringTree* sender, TVirtualNode* node, int column, std::string& text)> OnGetText;
  // Before the user's click or key changes a check box: set `allowed` to
  // false to refuse; `new_state` may be changed.
  std::function<void(TVirtualStringTree* sender, TVirtualNode* node, TCheckState& new_state, bool& allowed)> OnChecking;
  // After the user changed a node's check box; the new state is in place.
  std::function<void(TVirtualStringTree* sender, TVirtualNode* node)> OnChecked;
  // The current node or column changed (node nullptr and column -1: none).
  std::function<void(TVirtualStringTree* sender, TVirtualNode* node, int column)> OnFocusChanged;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

 private:
  class Model;
  class Delegate;
  class HeaderView;
  friend class TTreeColumn;
  friend class TTreeColumns;
  friend class TTreeHeader;

  int ColumnCount() const;
  TVirtualNode* ParentOf(const QModelIndex& index) const;
  bool Checkable(const TVirtualNode* node) const;
  bool OwnsNode(const TVirtualNode* node) const;
  static void Retire(TVirtualNode* node);
  // Called from the model when the view edits a check box.
  bool ToggleByUser(TVirtualNode* node, TCheckState new_state);
  void NodeChanged(TVirtualNode* node, int first_column, int last_column, int role);
  void AllChanged();
  void ResetModel();
  void SyncFocus();
  void UpdateRootDecoration();
  TTreeColumn* AddColumn();
  void ColumnTextChanged(int index);
  void ApplyColumn(int index);
  void ApplyColumns();
  void SectionResized(int logical, int new_size);
  void SectionMoved(int logical, int old_visual, int new_visual);
  HeaderView* Head() const;

  Model* model_ = nullptr;
  TTreeHeader header_;
  TVirtualNode root_;
  // Nodes removed while updates were suspended: their data is released, the
  // shells wait for the view to let go of their indexes.
  std::vector<std::unique_ptr<TVirtualNode>> retired_;
  int update_count_ = 0;
  bool structure_dirty_ = false;
  bool data_dirty_ = false;
  bool columns_dirty_ = false;
  bool syncing_columns_ = false;
  int changing_ = 0;  // inside a model change: focus events wait for its end
  bool destroying_ = false;
  int roots_with_children_ = 0;
  TVirtualNode* focused_ = nullptr;  // compared only, never followed
  int focused_column_ = -1;

  bool check_support_ = false;
  TCheckImageKind check_image_kind_ = TCheckImageKind::ckDefault;
  bool theme_aware_ = true;
  bool show_buttons_ = true;
  bool show_horz_grid_lines_ = false;
  bool show_tree_lines_ = true;
};
