/*
 * Shows dataset fields in Qt widgets and takes the user's input back to the dataset. Data links
 * call the controls when data, record or active state change, and the controls then read the field
 * or list again. The edit writes its text on leaving or when the link asks for it; the grid
 * carries the current row both ways between selection and dataset; the lookup box works on a copy
 * of its list and stores the chosen key; the text label only reads. Flags such as loading_,
 * following_ and showing_ stop a control from answering its own changes.
 */
#include "platform/forms/DBCtrls.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPointer>
#include <algorithm>

#include "platform/forms/Forms.h"

// ---------------------------------------------------------------------------
// TDBEdit

TDBEdit::TDBEdit(const std::string& name, QWidget* parent) : QLineEdit(parent) {
  setObjectName(QString::fromStdString(name));
  link_.OnDataChange = [this] { LoadFromField(); };
  link_.OnActiveChange = [this] { LoadFromField(); };
  link_.OnEditingChange = [this] {
    // Once the record has been posted or cancelled there is nothing left to write, so the text no
    // longer counts as typed.
    if (!link_.Editing()) modified_ = false;
  };
  link_.OnUpdateData = [this] { UpdateRecord(); };
  connect(this, &QLineEdit::textEdited, this, &TDBEdit::TextEdited);
  connect(this, &QLineEdit::editingFinished, this, &TDBEdit::EditingFinished);
  LoadFromField();
}

TDBEdit::~TDBEdit() = default;

void TDBEdit::SetDataSource(TDataSource* source) {
  link_.SetDataSource(source);
  LoadFromField();
}

void TDBEdit::SetDataField(std::string name) {
  link_.SetFieldName(std::move(name));
  LoadFromField();
}

// Makes the edit show the field and forget any typed text. Without an active field it is empty and
// read-only.
void TDBEdit::LoadFromField() {
  loading_ = true;
  TField* f = link_.Active() ? link_.Field() : nullptr;
  const std::string text = f ? f->Text() : std::string();
  if (text != this->text().toStdString()) setText(QString::fromStdString(text));
  setReadOnly(!f || f->ReadOnly());
  modified_ = false;
  loading_ = false;
}

void TDBEdit::TextEdited() {
  if (loading_) return;
  // Going into edit mode reloads the control from the field: keep what was typed.
  const QString typed = text();
  const int cursor = cursorPosition();
  TField* f = link_.Field();
  if (!f || !link_.Edit()) {
    LoadFromField();
    return;
  }
  if (text() != typed) {
    loading_ = true;
    setText(typed);
    setCursorPosition(cursor);
    loading_ = false;
  }
  // Set after Edit, because the reload that Edit can trigger clears it. From here on UpdateRecord
  // has something to write.
  modified_ = true;
  link_.Modified();
}

// Writes the typed text to the field; called by the link and on leaving the edit. modified_ keeps
// an untouched edit from writing its display text back.
void TDBEdit::UpdateRecord() {
  if (!modified_) return;
  TField* f = link_.Field();
  if (!f) return;
  const std::string text = this->text().toStdString();
  try {
    if (text.empty()) {
      f->Clear();
    } else {
      f->SetAsString(text);
    }
  } catch (...) {
    // The typed text stays, selected and with the focus, to be corrected;
    // the next update (leaving the edit, a post) tries it again.
    link_.Modified();
    selectAll();
    setFocus(Qt::OtherFocusReason);
    throw;
  }
  modified_ = false;
  LoadFromField();
}

void TDBEdit::focusOutEvent(QFocusEvent* event) {
  // Kept only while the base class handles the event, so that EditingFinished can tell why the
  // focus left. Pressing Enter emits the same signal with no reason set and so updates the field.
  focus_out_reason_ = event->reason();
  QLineEdit::focusOutEvent(event);  // may emit editingFinished
  focus_out_reason_.reset();
}

void TDBEdit::EditingFinished() {
  // The focus went to another window (a box that came up over this one, such
  // as the one telling of a refused text, or another program) or a popup:
  // that is no leaving of the edit.
  if (focus_out_reason_ == Qt::ActiveWindowFocusReason || focus_out_reason_ == Qt::PopupFocusReason) return;
  // A slot: a refused text must not leave it as an exception.
  try {
    UpdateRecord();
  } catch (...) {
    HandleCurrentException();
  }
}

// ---------------------------------------------------------------------------
// TDBGridModel

TDBGridModel::TDBGridModel(QObject* parent) : QAbstractTableModel(parent), link_(this) {}

// Unlinks while the members are still alive, as the link reports to this model.
TDBGridModel::~TDBGridModel() { link_.SetDataSource(nullptr); }

void TDBGridModel::SetDataSource(TDataSource* source) {
  link_.SetDataSource(source);
  Reload();
}

TDataSet* TDBGridModel::DataSet() const { return link_.Active() ? link_.DataSet() : nullptr; }

TField* TDBGridModel::ColumnField(int column) const {
  if (column < 0 || column >= ColumnCount()) return nullptr;
  return columns_[static_cast<size_t>(column)];
}

// Rebuilds columns and rows from scratch. rows_ is set before CurrentRow, which answers -1 while
// it is 0, and the signals follow endResetModel because their slots index the new table. columns_
// holds plain pointers to the dataset's fields and must be reloaded when those change.
void TDBGridModel::Reload() {
  beginResetModel();
  columns_.clear();
  rows_ = 0;
  if (TDataSet* ds = DataSet()) {
    const TFields& fields = ds->Fields();
    for (int i = 0; i < fields.Count(); ++i) {
      if (fields[i]->Visible()) columns_.push_back(fields[i]);
    }
    rows_ = ds->RecordCount();
  }
  current_row_ = CurrentRow();
  endResetModel();
  emit ColumnsChanged();
  emit CurrentRowChanged(current_row_);
}

int TDBGridModel::CurrentRow() const {
  TDataSet* ds = DataSet();
  if (!ds || rows_ == 0) return -1;
  // Record numbers start at 1 and rows at 0: record 3 is row 2.
  return ds->RecNo() - 1;
}

// Moves the row mark after the dataset's cursor moved. current_row_ changes before the signals,
// since headerData reads it to choose which row has the mark.
void TDBGridModel::Scrolled() {
  const int old_row = current_row_;
  current_row_ = CurrentRow();
  if (old_row == current_row_) return;
  if (old_row >= 0 && old_row < rows_) emit headerDataChanged(Qt::Vertical, old_row, old_row);
  if (current_row_ >= 0) emit headerDataChanged(Qt::Vertical, current_row_, current_row_);
  emit CurrentRowChanged(current_row_);
}

void TDBGridModel::CurrentRecordChanged() {
  TDataSet* ds = DataSet();
  if (!ds) return;
  // Another record count means rows came or went, so the whole table is read again; otherwise
  // repainting the current row is enough.
  if (ds->RecordCount() != rows_) {
    Reload();
    return;
  }
  const int row = CurrentRow();
  if (row >= 0 && !columns_.empty()) {
    emit dataChanged(index(row, 0), index(row, ColumnCount() - 1), {Qt::DisplayRole});
  }
  Scrolled();
}

int TDBGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int TDBGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount(); }

QVariant TDBGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_ || index.column() >= ColumnCount()) return {};
  TDataSet* ds = DataSet();
  if (!ds) return {};
  const TField* f = columns_[static_cast<size_t>(index.column())];
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromStdString(ds->DisplayTextAt(index.row(), f));
    case Qt::TextAlignmentRole:
      switch (f->Alignment()) {
        case taRightJustify:
          return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        case taCenter:
          return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
        default:
          return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
      }
    default:
      return {};
  }
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) {
    const TField* f = ColumnField(section);
    return f ? QString::fromStdString(f->DisplayLabel()) : QVariant();
  }
  // The row indicator: a mark on the current row, nothing on the others.
  return section == current_row_ ? QStringLiteral("▶") : QString();
}

Qt::ItemFlags TDBGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// ---------------------------------------------------------------------------
// TDBGrid

TDBGrid::TDBGrid(const std::string& name, QWidget* parent) : QTableView(parent), model_(new TDBGridModel(this)) {
  setObjectName(QString::fromStdString(name));
  setModel(model_);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setWordWrap(false);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
  verticalHeader()->setMinimumWidth(14);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  connect(model_, &TDBGridModel::ColumnsChanged, this, &TDBGrid::ApplyColumns);
  connect(model_, &TDBGridModel::CurrentRowChanged, this, &TDBGrid::FollowCursor);
  // Must come after setModel, which gives the view a new selection model; a connection to the
  // former one would be lost.
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current, const QModelIndex&) { RowSelected(current); });
  ApplyColumns();
}

// The model is a child and dies after this body. Cutting the source here lets its reset signals
// reach ApplyColumns and FollowCursor while the grid is still whole.
TDBGrid::~TDBGrid() { model_->SetDataSource(nullptr); }

void TDBGrid::SetDataSource(TDataSource* source) { model_->SetDataSource(source); }

void TDBGrid::SetTitleFont(const std::string& family, int pixel_height) {
  QFont font = horizontalHeader()->font();
  font.setFamily(QString::fromStdString(family));
  font.setPixelSize(pixel_height);
  horizontalHeader()->setFont(font);
  ApplyColumns();
}

void TDBGrid::mouseDoubleClickEvent(QMouseEvent* event) {
  QTableView::mouseDoubleClickEvent(event);
  if (OnDblClick) RunHandler([this] { OnDblClick(this); });
}

// Sizes each column for its display width in digits or for its title, whichever is wider, plus 8
// pixels. With a digit of 7 pixels, a display width of 10 and a title of 56 pixels it gets max(70,
// 56) + 8 = 78.
void TDBGrid::ApplyColumns() {
  const QFontMetrics cells(font());
  const QFontMetrics titles(horizontalHeader()->font());
  const int digit = cells.horizontalAdvance(QLatin1Char('0'));
  verticalHeader()->setDefaultSectionSize(cells.height() + 4);
  for (int c = 0; c < model_->ColumnCount(); ++c) {
    const TField* f = model_->ColumnField(c);
    const int by_width = f->DisplayWidth() * digit;
    const int by_title = titles.horizontalAdvance(QString::fromStdString(f->DisplayLabel()));
    setColumnWidth(c, std::max(by_width, by_title) + 8);
  }
}

// Carries the dataset's cursor to the selection. following_ is set because setCurrentIndex makes
// the selection model report a row change, which would otherwise reach SetRecNo through
// RowSelected.
void TDBGrid::FollowCursor(int row) {
  if (following_) return;
  following_ = true;
  if (row >= 0) {
    const QModelIndex current = model_->index(row, 0);
    selectionModel()->setCurrentIndex(current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  } else {
    selectionModel()->clearSelection();
  }
  following_ = false;
}

void TDBGrid::RowSelected(const QModelIndex& current) {
  if (following_ || !current.isValid()) return;
  TDataSet* ds = model_->DataSource() ? model_->DataSource()->DataSet() : nullptr;
  if (!ds || !ds->Active()) return;
  // SetRecNo reports the move back through the model, and the flag makes FollowCursor ignore it.
  following_ = true;
  try {
    ds->SetRecNo(current.row() + 1);
  } catch (...) {
    // Reset before the error is shown, or the grid would stop following.
    following_ = false;
    HandleCurrentException();
    return;
  }
  following_ = false;
}

// ---------------------------------------------------------------------------
// TDBLookupComboBox

// The items of a lookup combo box as a table: one row per item, one column
// per list field, read from the box's cache.
class TLookupListModel : public QAbstractTableModel {
 public:
  explicit TLookupListModel(TDBLookupComboBox* box) : QAbstractTableModel(box), box_(box) {}

  void BeginReset() { beginResetModel(); }
  // Takes the column count before the reset ends, together with the box's new items_, so that the
  // view sees both change at once.
  void EndReset(int columns) {
    columns_ = columns;
    endResetModel();
  }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(box_->items_.size());
  }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : columns_; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
    const auto row = static_cast<size_t>(index.row());
    const auto column = static_cast<size_t>(index.column());
    if (row >= box_->items_.size()) return {};
    const auto& texts = box_->items_[row].texts;
    // Without list fields the model still has one column but the items have no texts; such a cell
    // is empty.
    return column < texts.size() ? texts[column] : QString();
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  }

 private:
  TDBLookupComboBox* box_;
  int columns_ = 1;
};

namespace {

// Cuts a list of names at the semicolons, trims them and drops empty ones: "ID; Name;" gives "ID"
// and "Name".
std::vector<std::string> SplitFieldNames(const std::string& names) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    std::string name = Trim(std::string_view(names).substr(start, end - start));
    if (!name.empty()) out.push_back(std::move(name));
    start = end + 1;
  }
  return out;
}

bool IsIntegerFieldType(TFieldType t) {
  switch (t) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
      return true;
    default:
      return false;
  }
}

bool IsFloatFieldType(TFieldType t) {
  switch (t) {
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
      return true;
    default:
      return false;
  }
}

bool IsTextVariant(const Variant& v) { return v.VarType() == varString || v.VarType() == varOleStr; }

}  // namespace

TDBLookupComboBox::TDBLookupComboBox(const std::string& name, QWidget* parent)
    : QComboBox(parent), list_link_(this), model_(new TLookupListModel(this)) {
  setObjectName(QString::fromStdString(name));
  setEditable(false);
  setModel(model_);
  auto* view = new QTableView;
  view->horizontalHeader()->hide();
  view->verticalHeader()->hide();
  view->horizontalHeader()->setStretchLastSection(true);
  view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setShowGrid(false);
  view->setWordWrap(false);
  setView(view);
  field_link_.OnDataChange = [this] { LoadFromField(); };
  field_link_.OnActiveChange = [this] { LoadFromField(); };
  // activated comes only from a choice by the user, not from setCurrentIndex.
  connect(this, &QComboBox::activated, this, &TDBLookupComboBox::Activated);
  setCurrentIndex(-1);
}

TDBLookupComboBox::~TDBLookupComboBox() {
  // Cutting the list link makes it report a change; the flag keeps LoadList from filling a dying
  // box. The field link's callbacks are dropped for the same reason.
  destroying_ = true;
  field_link_.OnDataChange = nullptr;
  field_link_.OnActiveChange = nullptr;
  field_link_.SetDataSource(nullptr);
  list_link_.SetDataSource(nullptr);
}

void TDBLookupComboBox::SetDataSource(TDataSource* source) {
  field_link_.SetDataSource(source);
  LoadFromField();
}

void TDBLookupComboBox::SetDataField(std::string name) { field_link_.SetFieldName(std::move(name)); }

void TDBLookupComboBox::SetListSource(TDataSource* source) {
  if (source == list_link_.DataSource()) return;
  list_link_.SetDataSource(source);  // tells ActiveChanged: the list is read again
}

void TDBLookupComboBox::SetKeyField(std::string name) {
  key_field_ = std::move(name);
  LoadList();
}

void TDBLookupComboBox::SetListField(std::string names) {
  list_field_ = std::move(names);
  LoadList();
}

// An index out of range shows column 0: 3 with two columns gives 0. The asked index is kept, so a
// later load with more columns can use it.
void TDBLookupComboBox::SetListFieldIndex(int index) {
  list_field_index_ = index;
  const int columns = model_->columnCount();
  const int column = index >= 0 && index < columns ? index : 0;
  const int shown = currentIndex();
  showing_ = true;
  setModelColumn(column);
  setCurrentIndex(shown);
  showing_ = false;
}

void TDBLookupComboBox::SetDropDownWidth(int width) {
  drop_down_width_ = width;
  view()->setMinimumWidth(width > 0 ? width : 0);
}

TDataSet* TDBLookupComboBox::ListDataSet() const { return list_link_.Active() ? list_link_.DataSet() : nullptr; }

bool TDBLookupComboBox::Bound() const {
  return field_link_.DataSource() != nullptr && !field_link_.FieldName().empty();
}

// Copies the key and the list texts of every row into items_ and maps each key's text to its row
// in index_, so that showing a key needs no search in the dataset. Item i stands for record i + 1.
// Without a key field the list is empty.
void TDBLookupComboBox::LoadList() {
  if (destroying_) return;
  TDataSet* ds = ListDataSet();
  TField* key = ds ? ds->FindField(key_field_) : nullptr;
  std::vector<TField*> shown;
  if (ds) {
    // An unknown name enters as nullptr and becomes an empty column, so the columns keep the
    // positions of the names.
    for (const std::string& name : SplitFieldNames(list_field_)) shown.push_back(ds->FindField(name));
  }
  model_->BeginReset();
  items_.clear();
  index_.clear();
  // KeyText reads key_type_, so it must be set before the loop.
  key_type_ = key ? key->DataType() : ftUnknown;
  if (key) {
    const int rows = ds->RecordCount();
    items_.reserve(static_cast<size_t>(rows));
    index_.reserve(static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i) {
      Item item;
      item.key = ds->ValueAt(i, key);
      item.texts.reserve(shown.size());
      for (const TField* f : shown) {
        item.texts.push_back(f ? QString::fromStdString(ds->DisplayTextAt(i, f)) : QString());
      }
      std::string text;
      if (KeyText(item.key, text)) index_.emplace(std::move(text), i);  // the first row of a key wins
      items_.push_back(std::move(item));
    }
  }
  const int columns = std::max<int>(1, static_cast<int>(shown.size()));
  showing_ = true;
  model_->EndReset(columns);
  setModelColumn(list_field_index_ >= 0 && list_field_index_ < columns ? list_field_index_ : 0);
  showing_ = false;

  // Column widths of the drop-down, worked out once per load.
  const QFontMetrics metrics(view()->font());
  column_widths_.assign(static_cast<size_t>(columns), 0);
  for (const Item& item : items_) {
    for (size_t c = 0; c < item.texts.size(); ++c) {
      column_widths_[c] = std::max(column_widths_[c], metrics.horizontalAdvance(item.texts[c]));
    }
  }
  if (auto* table = qobject_cast<QTableView*>(view())) {
    for (int c = 0; c < columns; ++c) table->setColumnWidth(c, column_widths_[static_cast<size_t>(c)] + 12);
  }
  // The reset dropped the current item, so the kept key is looked up again. With false the list
  // dataset's cursor stays where it is.
  ShowKey(false);
}

// Turns a key into the text it is compared by, following the key field's type. For an integer key
// field the number 7 and the text " 7" both give "7"; float keys go through FloatToStr in the same
// way. Other types, and values that don't convert, compare as text without trailing blanks, so
// "A01  " equals "A01". An unassigned or null key has no text and matches no item.
bool TDBLookupComboBox::KeyText(const Variant& key, std::string& text) const {
  if (key.IsEmptyOrNull()) return false;
  if (IsIntegerFieldType(key_type_)) {
    int64_t x = 0;
    bool ok = false;
    if (IsTextVariant(key)) {
      ok = TryStrToInt64(Trim(key.AsString()), x);
    } else {
      try {
        x = key.AsInt64();
        ok = true;
      } catch (const Exception&) {
      }
    }
    if (ok) {
      text = IntToStr(x);
      return true;
    }
  } else if (IsFloatFieldType(key_type_)) {
    double x = 0;
    bool ok = false;
    if (IsTextVariant(key)) {
      ok = TryStrToFloat(Trim(key.AsString()), x);
    } else {
      try {
        x = key.AsDouble();
        ok = true;
      } catch (const Exception&) {
      }
    }
    if (ok) {
      text = FloatToStr(x);
      return true;
    }
  }
  try {
    text = TrimRight(key.AsString());
  } catch (const Exception&) {
    return false;
  }
  return true;
}

int TDBLookupComboBox::IndexOfKey(const Variant& key) const {
  std::string text;
  if (!KeyText(key, text)) return -1;
  auto it = index_.find(text);
  return it == index_.end() ? -1 : it->second;
}

// Selects the item of key_value_, or none when the key isn't in the list; the key itself stays, so
// a later load can still find it. With `locate` the list dataset moves to that record too.
void TDBLookupComboBox::ShowKey(bool locate) {
  const int index = IndexOfKey(key_value_);
  if (currentIndex() != index) {
    showing_ = true;
    setCurrentIndex(index);
    showing_ = false;
  }
  if (!locate || index < 0) return;
  TDataSet* ds = ListDataSet();
  // The list may have become shorter since it was copied, hence the test against RecordCount;
  // equal record numbers need no move.
  if (ds && index < ds->RecordCount() && ds->RecNo() != index + 1) ds->SetRecNo(index + 1);
}

// A bound box takes its key from the field, or null when there is no active field; an unbound one
// shows the key it has.
void TDBLookupComboBox::LoadFromField() {
  if (!Bound()) {
    ShowKey(false);
    return;
  }
  TField* f = field_link_.Active() ? field_link_.Field() : nullptr;
  key_value_ = f ? f->AsVariant() : Variant::Null();
  ShowKey(true);
}

// Changes only what the box shows: a bound field is not written, and its next change replaces the
// key.
void TDBLookupComboBox::SetKeyValue(const Variant& key) {
  key_value_ = key;
  ShowKey(true);
}

std::string TDBLookupComboBox::Text() const {
  return currentIndex() >= 0 ? currentText().toStdString() : std::string();
}

std::string TDBLookupComboBox::ItemText(int index, int column) const {
  if (index < 0 || index >= ItemCount()) return {};
  const auto& texts = items_[static_cast<size_t>(index)].texts;
  if (column < 0 || column >= static_cast<int>(texts.size())) return {};
  return texts[static_cast<size_t>(column)].toStdString();
}

Variant TDBLookupComboBox::ItemKey(int index) const {
  if (index < 0 || index >= ItemCount()) return Variant::Null();
  return items_[static_cast<size_t>(index)].key;
}

// Takes item `index` as the new key. Unbound, the box just shows it; bound, the dataset goes into
// edit mode and the field gets the key.
void TDBLookupComboBox::ChooseItem(int index) {
  if (index < 0 || index >= ItemCount()) return;
  // A copy, which stays valid if a notification sent below loads items_ again.
  const Variant key = items_[static_cast<size_t>(index)].key;
  if (!Bound()) {
    SetKeyValue(key);
    return;
  }
  TField* f = field_link_.Field();
  if (!f || f->ReadOnly() || !field_link_.Edit()) {
    // Qt already shows the picked item; this puts the field's back.
    LoadFromField();
    return;
  }
  f = field_link_.Field();
  if (!f) return;
  f->SetAsVariant(key);  // the field's change reaches the box through its link
}

void TDBLookupComboBox::Activated(int index) {
  if (showing_) return;
  // Handlers run by the choice, or the error box, may free the box; `self` is then null and
  // nothing more is touched.
  QPointer<TDBLookupComboBox> self(this);
  try {
    ChooseItem(index);
  } catch (...) {
    HandleCurrentException();
    if (self) LoadFromField();
  }
}

void TDBLookupComboBox::showPopup() {
  view()->setMinimumWidth(drop_down_width_ > 0 ? drop_down_width_ : 0);
  QComboBox::showPopup();
}

// ---------------------------------------------------------------------------
// TDBText

TDBText::TDBText(const std::string& name, const std::string& caption, QWidget* parent)
    : QLabel(QString::fromStdString(caption), parent), caption_(caption) {
  setObjectName(QString::fromStdString(name));
  link_.OnDataChange = [this] { Refresh(); };
  link_.OnActiveChange = [this] { Refresh(); };
}

TDBText::~TDBText() {
  // Dropped first, so that unlinking doesn't run Refresh on a label being destroyed.
  link_.OnDataChange = nullptr;
  link_.OnActiveChange = nullptr;
  link_.SetDataSource(nullptr);
}

void TDBText::SetDataSource(TDataSource* source) {
  link_.SetDataSource(source);
  Refresh();
}

void TDBText::SetDataField(std::string name) { link_.SetFieldName(std::move(name)); }

void TDBText::SetCaption(std::string caption) {
  caption_ = std::move(caption);
  Refresh();
}

// Without source or field name the label shows its caption; with both it shows the field's display
// text, or nothing while the dataset is closed or the field is missing.
void TDBText::Refresh() {
  if (!link_.DataSource() || link_.FieldName().empty()) {
    setText(QString::fromStdString(caption_));
    return;
  }
  TField* f = link_.Active() ? link_.Field() : nullptr;
  setText(f ? QString::fromStdString(f->DisplayText()) : QString());
}
