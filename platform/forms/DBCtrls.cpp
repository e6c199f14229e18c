#include "platform/forms/DBCtrls.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <algorithm>

#include "platform/forms/Forms.h"

// ---------------------------------------------------------------------------
// TDBEdit

TDBEdit::TDBEdit(const std::string& name, QWidget* parent) : QLineEdit(parent) {
  setObjectName(QString::fromStdString(name));
  link_.OnDataChange = [this] { LoadFromField(); };
  link_.OnActiveChange = [this] { LoadFromField(); };
  link_.OnEditingChange = [this] {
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
  modified_ = true;
  link_.Modified();
}

void TDBEdit::UpdateRecord() {
  if (!modified_) return;
  TField* f = link_.Field();
  if (!f) return;
  const std::string text = this->text().toStdString();
  modified_ = false;
  try {
    if (text.empty()) {
      f->Clear();
    } else {
      f->SetAsString(text);
    }
  } catch (...) {
    LoadFromField();
    throw;
  }
  LoadFromField();
}

void TDBEdit::EditingFinished() {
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
  return ds->RecNo() - 1;
}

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

int TDBGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ColumnCount();
}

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

TDBGrid::TDBGrid(const std::string& name, QWidget* parent)
    : QTableView(parent), model_(new TDBGridModel(this)) {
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
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current, const QModelIndex&) { RowSelected(current); });
  ApplyColumns();
}

TDBGrid::~TDBGrid() { model_->SetDataSource(nullptr); }

void TDBGrid::SetDataSource(TDataSource* source) { model_->SetDataSource(source); }

void TDBGrid::SetTitleFont(const std::string& family, int pixel_height) {
  QFont font = horizontalHeader()->font();
  font.setFamily(QString::fromStdString(family));
  font.setPixelSize(pixel_height);
  horizontalHeader()->setFont(font);
  ApplyColumns();
}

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

void TDBGrid::FollowCursor(int row) {
  if (following_) return;
  following_ = true;
  if (row >= 0) {
    const QModelIndex current = model_->index(row, 0);
    selectionModel()->setCurrentIndex(
        current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  } else {
    selectionModel()->clearSelection();
  }
  following_ = false;
}

void TDBGrid::RowSelected(const QModelIndex& current) {
  if (following_ || !current.isValid()) return;
  TDataSet* ds = model_->DataSource() ? model_->DataSource()->DataSet() : nullptr;
  if (!ds || !ds->Active()) return;
  following_ = true;
  try {
    ds->SetRecNo(current.row() + 1);
  } catch (...) {
    following_ = false;
    HandleCurrentException();
    return;
  }
  following_ = false;
}
