/*
 * Builds the settlement report window in code and drives it through connecting, querying, showing
 * and exporting. The constructor makes the data components first, then the controls that bind to
 * them, and connects last because the outcome is written into a label. A query turns the two date
 * fields into SQL text, sends it through the pipe together with the context read from the identity
 * file, and loads the reply into ClientDataSet1, whose index and calculated field shape what the
 * grid shows. An export writes those loaded rows without asking the server again. Clicks and the
 * show event run inside RunHandler; the constructor's own connection attempt does not.
 */
#include "report/uReport.h"

#include <QShowEvent>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

#include "client/VKTClientRuntime.h"
#include "client/VKTContext.h"
#include "client/VKTNodeSettings.h"
#include "client/uCADBPipe.h"
#include "client/uCAKernel.h"
#include "platform/db/DBClient.h"
#include "platform/forms/DBCtrls.h"
#include "platform/forms/Forms.h"
#include "platform/forms/StdCtrls.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/SysUtils.h"
#include "report/scExcelExport.h"
#include "report/uReportIdentity.h"

namespace {

const char kSong[] = "宋体";
const char kConnected[] = "连接成功！";
const char kNotConnected[] = "无法连接到服务器！";
const char kNothingToExport[] = "请先查询数据！";

template <class T>
T* MakeField(TComponent* owner, TDataSet* dataset, const char* name) {
  // The field's component name is the data set's name followed by the field name, as in
  // "cdsCondition" + "FromDate", so the data set must be named before its fields are made.
  T* f = new T(owner);
  f->SetFieldName(name);
  f->SetName(std::string(dataset->Name()) + name);
  f->SetDataSet(dataset);
  return f;
}

}  // namespace

std::string SettlementStatement(const std::string& node_code, const std::string& from_text,
                                const std::string& to_text) {
  // Both joins are inner: a report row whose operation or sale category has no match under the
  // same node adds nothing to the sums.
  std::string sql =
      "SELECT a.ACTIONCODE, a.CNAME AS ACTIONNAME, r.SALESORT, s.CNAME AS SORTNAME, "
      "SUM(r.AMOUNT) AS AMOUNT "
      "FROM VKT_REPORT_SHOW r "
      "INNER JOIN VKT_PRODUCT_ACTION_SHOW a ON r.NODECODE = a.NODECODE AND r.ACTIONKIND = a.ACTIONCODE "
      "INNER JOIN VKT_SALE_SORT s ON r.NODECODE = s.NODECODE AND r.SALESORT = s.SORTCODE "
      "WHERE r.NODECODE = " +
      QuotedStr(node_code);
  if (!from_text.empty()) sql += " AND r.ACCOUNTTIME >= " + QuotedStr(from_text);
  if (!to_text.empty()) sql += " AND r.ACCOUNTTIME <= " + QuotedStr(to_text);
  // The statement asks for no order, because the index of ClientDataSet1 sorts the rows after
  // loading.
  sql += " GROUP BY a.ACTIONCODE, a.CNAME, r.SALESORT, s.CNAME";
  return sql;
}

std::string ConditionDateText(const TField* field) {
  // Empty text is the signal on which SettlementStatement drops a bound, so a missing value must
  // not reach the formatting below.
  if (field->IsNull()) return std::string();
  return DateTimeToStr(field->AsDateTime());
}

std::string ExportSheetName(const TField* from, const TField* to) {
  const std::string full = ConditionDateText(from) + " ~ " + ConditionDateText(to);
  // One time of day is enough to overflow the limit of 31: 19 + 3 + 10 = 32 characters. With the
  // other date empty it is 19 + 3 = 22, and the time is kept.
  if (WorksheetNameLength(full) <= kMaxWorksheetNameChars) return full;
  auto date = [](const TField* f) { return f->IsNull() ? std::string() : DateToStr(f->AsDateTime()); };
  return date(from) + " ~ " + date(to);
}

TForm1::TForm1(QWidget* parent) : TForm1(ReportIdentityFileName(), parent) {}

TForm1::TForm1(const std::string& identity_file, QWidget* parent) : QWidget(parent) {
  InstallFontSubstitutes();
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Form1"));
  BuildComponents(identity_file);
  BuildControls();
  FormCreate();
}

// Qt would delete the child widgets only in the QWidget destructor, after the member components_
// and the data sources in it are gone. Deleting a child here also takes it off its parent's list,
// so it is not deleted twice.
TForm1::~TForm1() {
  // The data-aware controls watch the data sources: they go first.
  delete DBGrid2;
  delete DBEdit1;
  delete DBEdit2;
  ClientDataSet1->Close();
  cdsCondition->Close();
}

void TForm1::BuildComponents(const std::string& identity_file) {
  cdsCondition = new TClientDataSet(&components_);
  cdsCondition->SetName("cdsCondition");
  cdsConditionFromDate = MakeField<TSQLTimeStampField>(&components_, cdsCondition, "FromDate");
  cdsConditionToDate = MakeField<TSQLTimeStampField>(&components_, cdsCondition, "ToDate");
  // The two fields must exist by now, since they define the columns of the data set.
  cdsCondition->CreateDataSet();

  DataSource2 = new TDataSource(&components_);
  DataSource2->SetName("DataSource2");
  DataSource2->SetDataSet(cdsCondition);

  // This data set is not opened here. It stays inactive until the first query loads a packet, and
  // btnExportClick relies on that to tell that nothing was queried.
  ClientDataSet1 = new TClientDataSet(&components_);
  ClientDataSet1->SetName("ClientDataSet1");
  ClientDataSet1ACTIONCODE = MakeField<TStringField>(&components_, ClientDataSet1, "ACTIONCODE");
  ClientDataSet1ACTIONCODE->SetSize(8);
  // Hidden from grid and export, but still needed as the first key of the index.
  ClientDataSet1ACTIONCODE->SetVisible(false);
  ClientDataSet1ACTIONNAME = MakeField<TStringField>(&components_, ClientDataSet1, "ACTIONNAME");
  ClientDataSet1ACTIONNAME->SetSize(64);
  ClientDataSet1ACTIONNAME->SetDisplayLabel("操作");
  ClientDataSet1ACTIONNAME->SetDisplayWidth(10);
  ClientDataSet1SALESORT = MakeField<TStringField>(&components_, ClientDataSet1, "SALESORT");
  ClientDataSet1SALESORT->SetSize(2);
  ClientDataSet1SALESORT->SetDisplayLabel("类别代码");
  ClientDataSet1SORTNAME = MakeField<TStringField>(&components_, ClientDataSet1, "SORTNAME");
  ClientDataSet1SORTNAME->SetSize(64);
  ClientDataSet1SORTNAME->SetDisplayLabel("售票类别");
  ClientDataSet1SORTNAME->SetDisplayWidth(16);
  // Holds the sum as the server sent it. It stays hidden, and the calculated AMOUNT1 is shown in
  // its place under the same label.
  ClientDataSet1AMOUNT = MakeField<TFMTBCDField>(&components_, ClientDataSet1, "AMOUNT");
  ClientDataSet1AMOUNT->SetSize(8);
  ClientDataSet1AMOUNT->SetDisplayLabel("数量");
  ClientDataSet1AMOUNT->SetVisible(false);
  ClientDataSet1AMOUNT1 = MakeField<TIntegerField>(&components_, ClientDataSet1, "AMOUNT1");
  ClientDataSet1AMOUNT1->SetFieldKind(fkCalculated);
  ClientDataSet1AMOUNT1->SetDisplayLabel("数量");
  ClientDataSet1->IndexDefs().Add("ClientDataSet1Index1", "ACTIONCODE;SALESORT;");
  ClientDataSet1->SetIndexName("ClientDataSet1Index1");
  // The calculation also runs while a packet is loaded, so an exception from it makes SetData
  // fail.
  ClientDataSet1->OnCalcFields = [this](TDataSet* ds) { ClientDataSet1CalcFields(ds); };

  DataSource1 = new TDataSource(&components_);
  DataSource1->SetName("DataSource1");
  DataSource1->SetDataSet(ClientDataSet1);

  VKTContext1 = new TVKTContext(&components_);
  VKTContext1->SetName("VKTContext1");
  // An invalid value raises here, which ends the constructor before any control is built.
  LoadReportIdentity(*VKTContext1, identity_file);

  export_ = std::make_unique<TscExcelExport>();
  // A plain pointer for the handlers; export_ keeps the ownership.
  scExcelExport1 = export_.get();
  scExcelExport1->FontName = "MS Sans Serif";
}

void TForm1::BuildControls() {
  resize(760, 480);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  Panel1 = new TPanel("Panel1", this);
  Panel1->setFixedHeight(53);
  layout->addWidget(Panel1);

  Label1 = new TLabel("Label1", "未连接", Panel1);
  SetFont(Label1, kSong, 17);
  Label1->setGeometry(10, 16, 165, 22);
  Button3 = new TButton("Button3", "连接", Panel1);
  Button3->setGeometry(180, 13, 60, 27);
  // Button3 spans x 180 to 240 and Label3 starts at 182, so the two would overlap if it were
  // shown.
  Button3->hide();
  Label3 = new TLabel("Label3", "财务日期：", Panel1);
  SetFont(Label3, kSong, 17);
  Label3->setGeometry(182, 16, 92, 22);
  DBEdit1 = new TDBEdit("DBEdit1", Panel1);
  SetFont(DBEdit1, kSong, 16);
  DBEdit1->setGeometry(274, 14, 150, 25);
  DBEdit1->SetDataSource(DataSource2);
  DBEdit1->SetDataField("FromDate");
  Label4 = new TLabel("Label4", "~", Panel1);
  SetFont(Label4, kSong, 21);
  Label4->setGeometry(428, 14, 16, 25);
  DBEdit2 = new TDBEdit("DBEdit2", Panel1);
  SetFont(DBEdit2, kSong, 16);
  DBEdit2->setGeometry(446, 14, 150, 25);
  DBEdit2->SetDataSource(DataSource2);
  DBEdit2->SetDataField("ToDate");
  Button2 = new TButton("Button2", "查询", Panel1);
  Button2->setGeometry(608, 13, 64, 27);
  btnExport = new TButton("btnExport", "导出Excel", Panel1);
  btnExport->setGeometry(680, 13, 74, 27);

  // Placed where the grid covers it.
  Button1 = new TButton("Button1", "Button1", this);
  Button1->setGeometry(40, 120, 75, 25);

  DBGrid2 = new TDBGrid("DBGrid2", this);
  SetFont(DBGrid2, kSong, 16);
  DBGrid2->SetTitleFont(kSong, 15);
  DBGrid2->SetDataSource(DataSource1);
  layout->addWidget(DBGrid2, 1);
  // The grid takes the mouse clicks over Button1's area, while a click() called on the button
  // still reaches its handler.
  DBGrid2->raise();

  connect(Button1, &QPushButton::clicked, this, [this] { RunHandler([this] { Button1Click(); }); });
  connect(Button2, &QPushButton::clicked, this, [this] { RunHandler([this] { Button2Click(); }); });
  connect(Button3, &QPushButton::clicked, this, [this] { RunHandler([this] { Button3Click(); }); });
  connect(btnExport, &QPushButton::clicked, this, [this] { RunHandler([this] { btnExportClick(); }); });
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, for example when a minimized window is
  // restored. Running FormShow for them would overwrite the dates the user has typed.
  if (!event->spontaneous()) RunHandler([this] { FormShow(); });
}

void TForm1::ConnectRoutine() {
  // The settings are read again on each attempt, so a corrected server or port takes effect
  // without a restart.
  NodeSettings()->LoadSettings();
  Label1->SetCaption(ConnectServer() ? kConnected : kNotConnected);
}

void TForm1::FormCreate() { ConnectRoutine(); }

void TForm1::Button1Click() { ConnectRoutine(); }

void TForm1::Button3Click() { ConnectRoutine(); }

void TForm1::FormShow() {
  // On the empty data set Edit starts a new record, so the first show creates the single condition
  // record and a later show overwrites it.
  cdsCondition->Edit();
  cdsConditionFromDate->SetAsDateTime(Date() - 30);
  cdsConditionToDate->SetAsDateTime(Date());
  cdsCondition->Post();
}

void TForm1::Button2Click() {
  // The node of the condition comes from the runtime's context, not from VKTContext1, which is
  // only sent along with the request.
  NodeCode = ClientRuntime()->Context()->LoginNodeCode();
  // Text still standing in an edit is moved into its field first. Text that is no date raises
  // here, before anything is sent.
  DBEdit1->UpdateRecord();
  DBEdit2->UpdateRecord();
  const std::string sql =
      SettlementStatement(NodeCode, ConditionDateText(cdsConditionFromDate), ConditionDateText(cdsConditionToDate));
  TCADBPipe pipe;
  // If the request or the loading fails, the rows of the previous query stay in place.
  ClientDataSet1->SetData(pipe.GetData(VKTContext1->AsString(), sql));
}

void TForm1::btnExportClick() {
  if (!ClientDataSet1->Active() || ClientDataSet1->IsEmpty()) {
    ShowMessage(kNothingToExport);
    return;
  }
  // The dates are taken over only to name the sheet; the exported rows remain those of the last
  // query.
  DBEdit1->UpdateRecord();
  DBEdit2->UpdateRecord();
  try {
    scExcelExport1->ExcelVisible = true;
    scExcelExport1->Dataset = ClientDataSet1;
    scExcelExport1->WorksheetName = ExportSheetName(cdsConditionFromDate, cdsConditionToDate);
    scExcelExport1->ConnectTo = TscConnectTo::ctNewExcel;
    scExcelExport1->ExportDataset();
  } catch (...) {
    // Disconnect runs on both ways out, and the exception then goes on unchanged to the caller.
    scExcelExport1->Disconnect();
    throw;
  }
  scExcelExport1->Disconnect();
}

void TForm1::ClientDataSet1CalcFields(TDataSet* /*dataset*/) {
  if (ClientDataSet1AMOUNT->IsNull()) {
    ClientDataSet1AMOUNT1->SetAsInteger(0);
    return;
  }
  // Halves go to the even neighbour: 12.5 becomes 12 and 13.5 becomes 14.
  const double rounded = RoundHalfEven(ClientDataSet1AMOUNT->AsFloat());
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too. The
  // check must stand before the cast, which is undefined for a value outside the range.
  if (!(rounded >= std::numeric_limits<int32_t>::min() && rounded <= std::numeric_limits<int32_t>::max())) {
    throw EConvertError("数量 " + ClientDataSet1AMOUNT->AsString() + " 超出整数范围。");
  }
  ClientDataSet1AMOUNT1->SetAsInteger(static_cast<int32_t>(rounded));
}
