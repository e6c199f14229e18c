// The main form of the settlement report: the connection state, the range
// of accounting dates, the query of the statistics through the data pipe,
// the result grid, and the export of the result to a new workbook.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "platform/rtl/Classes.h"

class QShowEvent;
class TBCDField;
class TButton;
class TClientDataSet;
class TDataSet;
class TDataSource;
class TDBEdit;
class TDBGrid;
class TField;
class TIntegerField;
class TLabel;
class TPanel;
class TSQLTimeStampField;
class TStringField;
class TVKTContext;
class TscExcelExport;

// The statistics statement for one node and a range of accounting dates:
// quantities summed per pair of operation and sale category. Every value is
// written as an SQL string literal; a date bound whose text is empty is
// left out.
std::string SettlementStatement(const std::string& node_code, const std::string& from_text, const std::string& to_text);

// The text of a date condition field: yyyy-mm-dd, with " hh:nn:ss" when the
// value has a time of day other than midnight; empty when it has no value.
std::string ConditionDateText(const TField* field);

// The worksheet name of an export: the texts of the two date fields (as
// ConditionDateText gives them) joined by " ~ ". When that is longer than a
// worksheet name may be, the times of day are left out, so that both dates
// stay whole; what still does not fit is cut by the export.
std::string ExportSheetName(const TField* from, const TField* to);

// Main thread only. The components are the form's published parts; each
// handler does what its name says and lets its failures go to the
// application's error box.
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // Creates the components with their settings (the condition data set open
  // and empty, the operation identity read from `identity_file`), then runs
  // FormCreate. Raises when the identity file holds an invalid value.
  explicit TForm1(const std::string& identity_file, QWidget* parent = nullptr);
  // The identity file beside the executable.
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // Controls.
  TPanel* Panel1 = nullptr;
  TLabel* Label1 = nullptr;
  TButton* Button3 = nullptr;
  TLabel* Label3 = nullptr;
  TDBEdit* DBEdit1 = nullptr;
  TLabel* Label4 = nullptr;
  TDBEdit* DBEdit2 = nullptr;
  TButton* Button2 = nullptr;
  TButton* btnExport = nullptr;
  TButton* Button1 = nullptr;
  TDBGrid* DBGrid2 = nullptr;

  // Non-visual components, owned by the form.
  TClientDataSet* cdsCondition = nullptr;
  TSQLTimeStampField* cdsConditionFromDate = nullptr;
  TSQLTimeStampField* cdsConditionToDate = nullptr;
  TDataSource* DataSource2 = nullptr;
  TClientDataSet* ClientDataSet1 = nullptr;
  TStringField* ClientDataSet1ACTIONCODE = nullptr;
  TStringField* ClientDataSet1ACTIONNAME = nullptr;
  TStringField* ClientDataSet1SALESORT = nullptr;
  TStringField* ClientDataSet1SORTNAME = nullptr;
  TBCDField* ClientDataSet1AMOUNT = nullptr;
  TIntegerField* ClientDataSet1AMOUNT1 = nullptr;
  TDataSource* DataSource1 = nullptr;
  TVKTContext* VKTContext1 = nullptr;
  TscExcelExport* scExcelExport1 = nullptr;

  // Handlers.
  void FormCreate();
  void FormShow();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void btnExportClick();
  void ClientDataSet1CalcFields(TDataSet* dataset);

  // The node code of the last query.
  const std::string& LastNodeCode() const { return NodeCode; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildComponents(const std::string& identity_file);
  void BuildControls();
  void ConnectRoutine();

  std::string NodeCode;
  TComponent components_;
  std::unique_ptr<TscExcelExport> export_;
};
