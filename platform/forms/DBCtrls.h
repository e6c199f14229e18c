// Data-aware controls: an edit bound to one field of a data source, and a
// grid whose model reads the rows of the data set in place (no copy of the
// rows into widgets, so a data set of any size shows at once).
#pragma once

#include <QAbstractTableModel>
#include <QLineEdit>
#include <QTableView>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DB.h"

// An edit that shows and edits the field `FieldName` of the current row of
// `DataSource`'s data set. Typing puts the data set into edit mode (an empty
// data set gets its row inserted); leaving the edit or pressing Enter writes
// the text into the field (an empty text clears it). A text the field
// refuses raises the field's exception, and the edit shows the field's
// previous value again.
class TDBEdit : public QLineEdit {
  Q_OBJECT

 public:
  TDBEdit(const std::string& name, QWidget* parent);
  ~TDBEdit() override;

  TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(TDataSource* source);
  const std::string& DataField() const { return link_.FieldName(); }
  void SetDataField(std::string name);
  TField* Field() const { return link_.Field(); }

  // Writes the edited text into the field now (what leaving the edit does).
  // Raises the field's exception for a text it refuses, after showing the
  // previous value again. Does nothing when the text was not edited.
  void UpdateRecord();

 private:
  void LoadFromField();
  void TextEdited();
  void EditingFinished();

  TFieldDataLink link_;
  bool modified_ = false;
  bool loading_ = false;
};

// The model of a TDBGrid: one column per visible field in field order, one
// row per row of the data set in view order. Values are read from the data
// set row by row as the view asks for them.
class TDBGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TDBGridModel(QObject* parent = nullptr);
  ~TDBGridModel() override;

  TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(TDataSource* source);
  // The field shown in `column`, or nullptr.
  TField* ColumnField(int column) const;
  int ColumnCount() const { return static_cast<int>(columns_.size()); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  // The layout of the columns changed (fields opened, closed or replaced).
  void ColumnsChanged();
  // The data set's current row moved to `row` (-1: none).
  void CurrentRowChanged(int row);

 private:
  class Link : public TDataLink {
   public:
    explicit Link(TDBGridModel* model) : model_(model) {}
    void ActiveChanged() override { model_->Reload(); }
    void DataSetChanged() override { model_->Reload(); }
    void LayoutChanged() override { model_->Reload(); }
    void RowInserted(int) override { model_->Reload(); }
    void RowDeleted(int) override { model_->Reload(); }
    void DataSetScrolled(int) override { model_->Scrolled(); }
    void RecordChanged(TField*) override { model_->CurrentRecordChanged(); }

   private:
    TDBGridModel* model_;
  };

  TDataSet* DataSet() const;
  void Reload();
  void Scrolled();
  void CurrentRecordChanged();
  int CurrentRow() const;

  Link link_;
  std::vector<TField*> columns_;
  int rows_ = 0;
  int current_row_ = -1;
};

// A read-only grid over a data source: titles from the fields' display
// labels, column widths from their display widths, hidden fields left out,
// whole-row selection, and a row indicator at the left that marks the
// current row. Selecting a row moves the data set's cursor there.
class TDBGrid : public QTableView {
  Q_OBJECT

 public:
  TDBGrid(const std::string& name, QWidget* parent);
  ~TDBGrid() override;

  TDataSource* DataSource() const { return model_->DataSource(); }
  void SetDataSource(TDataSource* source);
  TDBGridModel* Model() const { return model_; }
  // Font height of the column titles, in pixels (the cells use the widget's font).
  void SetTitleFont(const std::string& family, int pixel_height);

 private:
  void ApplyColumns();
  void FollowCursor(int row);
  void RowSelected(const QModelIndex& current);

  TDBGridModel* model_;
  bool following_ = false;
};
