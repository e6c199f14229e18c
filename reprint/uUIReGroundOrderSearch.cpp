/*
 * Builds a modal order-search dialog in code, binds it to a data module and turns the order picked
 * in the grid into public fields for the caller. Each showing passes the product to the module,
 * loads the lists, resets the active tab's condition if no order list is open, and searches. Edits
 * in the bound boxes come back through the data sources' change handlers, which load the dependent
 * lists and enable the boxes that need them. The module is reached through one global pointer
 * shared by the handlers, so it has to be created before the binding step and outlive the last
 * bound control.
 */
#include "reprint/uUIReGroundOrderSearch.h"

#include <QVBoxLayout>
#include <memory>

#include "client/VKTClientDataSet.h"
#include "client/VKTContext.h"
#include "client/uCADBPipe.h"
#include "platform/db/DBClient.h"
#include "platform/forms/ActnList.h"
#include "platform/forms/ComCtrls.h"
#include "platform/forms/DBCtrls.h"
#include "platform/forms/DBCtrlsEh.h"
#include "platform/forms/StdCtrls.h"
#include "reprint/uCDReGroundOrderSearch.h"
#include "shell/VKTClientCLX.h"

namespace uUIReGroundOrderSearch {

TUIReGroundOrderSearch* UIReGroundOrderSearch = nullptr;

namespace {
// Stands in until a main module installs its own function, so OK can call the pointer and simply
// gets no component to flag.
TComponent* NoOwnerFlagModule() { return nullptr; }
}  // namespace

TOwnerFlagModule OwnerFlagModule = &NoOwnerFlagModule;

namespace {

using uCDReGroundOrderSearch::CDReGroundOrderSearch;

const char kSong[] = "宋体";
// NN stands for minutes, because MM already means the month in this format style.
const char kDateTimeFormat[] = "YYYY/MM/DD HH:NN";

// The source belongs to `owner` and starts without a data set; BindDataModule attaches one once
// the module exists.
TDataSource* NewSource(TComponent* owner, const char* name) {
  auto* s = new TDataSource(owner);
  s->SetName(name);
  return s;
}

// A lookup combo box bound to `field` of `source`, offering `list`.
TVKTDBLookupComboBox* NewLookup(const char* name, QWidget* parent, TDataSource* source, const char* field,
                                TDataSource* list, const char* key, const char* shown) {
  auto* box = new TVKTDBLookupComboBox(name, parent);
  // Two data sets meet in this box: the chosen list row's `key` value is written to `field` of
  // `source`, while `shown` names the list columns the clerk reads. For dbox_Group that means
  // CNAME is displayed and GROUPCODE is stored in the condition.
  box->SetDataSource(source);
  box->SetDataField(field);
  box->SetListSource(list);
  box->SetKeyField(key);
  box->SetListField(shown);
  return box;
}

}  // namespace

// The order of the steps matters: the controls take the data source and action pointers made by
// BuildComponents, FormCreate makes the data module, and BindDataModule needs the controls as well
// as the module.
TUIReGroundOrderSearch::TUIReGroundOrderSearch(TComponent* owner) : TForm(owner) {
  InstallFontSubstitutes();
  SetName("UIReGroundOrderSearch");
  SetCaption("重打票-选择订单");
  SetPosition(poScreenCenter);
  SetFont(kSong, 15);
  resize(870, 665);
  BuildComponents();
  BuildControls();
  FormCreate();
  BindDataModule();
}

TUIReGroundOrderSearch::~TUIReGroundOrderSearch() {
  // The controls let go of the module's data sets before the module goes.
  for (TDataSource* s : {dsCondition, dsSeatCondition, dsOrder, dsGroupBrief, dsUserBrief, dsTerminalBrief,
                         dsSectionBrief, dsFloor, dsRow})
    s->SetDataSet(nullptr);
  // These four buttons hold actions of the data module, so they release them before FormDestroy
  // deletes it. The OK and close buttons need no such step, because their actions belong to the
  // form.
  btnOrderRetrive->SetAction(nullptr);
  btnOrderReset->SetAction(nullptr);
  btnSeatRetrive->SetAction(nullptr);
  btnSeatReset->SetAction(nullptr);
  FormDestroy();
  // The global is left alone when it already names a different chooser.
  if (UIReGroundOrderSearch == this) UIReGroundOrderSearch = nullptr;
}

// The callbacks capture `this`, and several of them use the global data module, which does not
// exist yet at this point. They are installed early because the data sources stay without data
// sets until BindDataModule.
void TUIReGroundOrderSearch::BuildComponents() {
  VKTActionList1 = new TVKTActionList(this);
  VKTActionList1->SetName("VKTActionList1");
  actOk = new TAction(VKTActionList1, "actOk", "确定(&O)");
  actOk->OnExecute = [this](TAction*) { actOkExecute(); };
  // Runs whenever the actions are updated, so the OK button follows the state of the order list
  // without being told about each search or reset.
  actOk->OnUpdate = [this](TAction*) { actOkUpdate(); };
  actCancel = new TAction(VKTActionList1, "actCancel", "关闭");
  actCancel->OnExecute = [this](TAction*) { actCancelExecute(); };

  SnapIn = new TVKTCSnapIn(this);
  SnapIn->SetName("SnapIn");
  // A new login context arrives through this component and is handed straight on to the data
  // module, so the module must exist before a caller sets the context.
  SnapIn->OnContextChange = [this](TVKTCSnapIn*) { SnapInContextChange(); };

  dsCondition = NewSource(this, "dsCondition");
  dsCondition->OnDataChange = [this](TDataSource* s, TField* f) { dsConditionDataChange(s, f); };
  dsSeatCondition = NewSource(this, "dsSeatCondition");
  dsSeatCondition->OnDataChange = [this](TDataSource* s, TField* f) { dsSeatConditionDataChange(s, f); };
  dsOrder = NewSource(this, "dsOrder");
  dsGroupBrief = NewSource(this, "dsGroupBrief");
  dsUserBrief = NewSource(this, "dsUserBrief");
  dsTerminalBrief = NewSource(this, "dsTerminalBrief");
  dsSectionBrief = NewSource(this, "dsSectionBrief");
  dsFloor = NewSource(this, "dsFloor");
  dsRow = NewSource(this, "dsRow");
}

void TUIReGroundOrderSearch::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  PageControl1 = new TPageControl("PageControl1", this);
  // The tabs and the bottom panel (45) have fixed heights and the layout has no margins or
  // spacing, so the grid, the one stretching widget, takes the rest: 665 - 118 - 45 = 502 at the
  // initial size.
  PageControl1->setFixedHeight(118);
  layout->addWidget(PageControl1);

  // Search by order information.
  TabSheet1 = new TTabSheet("TabSheet1", "按照订单信息查询", PageControl1);
  Label1 = new TLabel("Label1", "订单时间：", TabSheet1);
  Label1->setGeometry(12, 14, 80, 22);
  box_BTime = new TDBDateTimeEditEh("box_BTime", TabSheet1);
  box_BTime->SetKind(dtkDateTime);
  box_BTime->SetEditFormat(kDateTimeFormat);
  box_BTime->SetDataSource(dsCondition);
  box_BTime->SetDataField("BHappenTime");
  box_BTime->setGeometry(92, 12, 150, 25);
  Label2 = new TLabel("Label2", "~", TabSheet1);
  Label2->setGeometry(247, 14, 14, 22);
  box_Eime = new TDBDateTimeEditEh("box_Eime", TabSheet1);
  box_Eime->SetKind(dtkDateTime);
  box_Eime->SetEditFormat(kDateTimeFormat);
  box_Eime->SetDataSource(dsCondition);
  box_Eime->SetDataField("EHappenTime");
  box_Eime->setGeometry(264, 12, 150, 25);
  Label3 = new TLabel("Label3", "该订单所售票张数：", TabSheet1);
  Label3->setGeometry(430, 14, 140, 22);
  dedt_SaleNum = new TDBNumberEditEh("dedt_SaleNum", TabSheet1);
  dedt_SaleNum->SetDataSource(dsCondition);
  dedt_SaleNum->SetDataField("SEATCOUNT");
  dedt_SaleNum->setGeometry(570, 12, 80, 25);

  Label4 = new TLabel("Label4", "订 票 点：", TabSheet1);
  Label4->setGeometry(12, 50, 80, 22);
  // Writing GROUPCODE through this box triggers dsConditionDataChange, which loads the user and
  // terminal lists offered by the next two boxes.
  dbox_Group = NewLookup("dbox_Group", TabSheet1, dsCondition, "GROUPCODE", dsGroupBrief, "GROUPCODE", "CNAME");
  dbox_Group->SetDropDownWidth(300);
  dbox_Group->setGeometry(92, 48, 150, 25);
  Label5 = new TLabel("Label5", "订票员：", TabSheet1);
  Label5->setGeometry(256, 50, 66, 22);
  dbox_Handlers = NewLookup("dbox_Handlers", TabSheet1, dsCondition, "UserCode", dsUserBrief, "CODE", "CNAME");
  dbox_Handlers->SetDropDownWidth(150);
  dbox_Handlers->setGeometry(322, 48, 120, 25);
  Label6 = new TLabel("Label6", "终端编号：", TabSheet1);
  Label6->setGeometry(456, 50, 80, 22);
  dbox_TerminalNum =
      NewLookup("dbox_TerminalNum", TabSheet1, dsCondition, "TerminalCode", dsTerminalBrief, "CODE", "CODE;CNAME");
  // The index counts from zero, so 1 selects CNAME out of "CODE;CNAME": the closed box shows the
  // terminal's name while the condition stores its code.
  dbox_TerminalNum->SetListFieldIndex(1);
  dbox_TerminalNum->setGeometry(536, 48, 114, 25);

  // No click handler is set here; the button does nothing until BindDataModule gives it the
  // module's search action.
  btnOrderRetrive = new TButton("btnOrderRetrive", "查询", TabSheet1);
  btnOrderRetrive->setGeometry(690, 11, 75, 27);
  btnOrderReset = new TButton("btnOrderReset", "重置", TabSheet1);
  btnOrderReset->setGeometry(690, 47, 75, 27);

  // Search by seat information.
  TabSheet2 = new TTabSheet("TabSheet2", "按照座位信息查询", PageControl1);
  Label7 = new TLabel("Label7", "分区：", TabSheet2);
  Label7->setGeometry(12, 14, 50, 22);
  DBCombo_Section =
      NewLookup("DBCombo_Section", TabSheet2, dsSeatCondition, "SECTIONCODE", dsSectionBrief, "SECTIONCODE", "CNAME");
  DBCombo_Section->setGeometry(62, 12, 160, 25);
  Label8 = new TLabel("Label8", "楼层：", TabSheet2);
  Label8->setGeometry(236, 14, 50, 22);
  DBCombo_Floor = NewLookup("DBCombo_Floor", TabSheet2, dsSeatCondition, "FLOORNO", dsFloor, "FLOORNO", "NAME");
  DBCombo_Floor->setGeometry(286, 12, 120, 25);
  // Stays off until a section with at least one floor is chosen; dsSeatConditionDataChange
  // switches it.
  DBCombo_Floor->setEnabled(false);
  Label9 = new TLabel("Label9", "排：", TabSheet2);
  Label9->setGeometry(420, 14, 34, 22);
  DBCombo_Row = NewLookup("DBCombo_Row", TabSheet2, dsSeatCondition, "ROWNO", dsRow, "ROWNO", "NAME");
  DBCombo_Row->setGeometry(454, 12, 110, 25);
  // Stays off until a floor that has rows is chosen, again through dsSeatConditionDataChange.
  DBCombo_Row->setEnabled(false);

  Label10 = new TLabel("Label10", "座位号：", TabSheet2);
  Label10->setGeometry(12, 50, 66, 22);
  DBEdit_Seat = new TDBEdit("DBEdit_Seat", TabSheet2);
  DBEdit_Seat->SetDataSource(dsSeatCondition);
  DBEdit_Seat->SetDataField("SEATNO");
  DBEdit_Seat->setGeometry(78, 48, 80, 25);
  Label11 = new TLabel("Label11", "座", TabSheet2);
  Label11->setGeometry(162, 50, 20, 22);
  Label12 = new TLabel("Label12", "条码：", TabSheet2);
  Label12->setGeometry(236, 50, 50, 22);
  DBEdit_BarCode = new TDBEdit("DBEdit_BarCode", TabSheet2);
  DBEdit_BarCode->SetDataSource(dsSeatCondition);
  DBEdit_BarCode->SetDataField("BARCODE");
  DBEdit_BarCode->setGeometry(286, 48, 278, 25);

  btnSeatRetrive = new TButton("btnSeatRetrive", "查询", TabSheet2);
  btnSeatRetrive->setGeometry(690, 11, 75, 27);
  btnSeatReset = new TButton("btnSeatReset", "重置", TabSheet2);
  btnSeatReset->setGeometry(690, 47, 75, 27);
  // FormShow looks at the active page to decide which condition a first showing resets, so this
  // makes the sale condition the default unless the caller switches tabs before showing.
  PageControl1->SetActivePage(TabSheet1);

  // The order list.
  VKTDBGrid1 = new TVKTDBGrid("VKTDBGrid1", this);
  VKTDBGrid1->SetTitleFont(kSong, 15);
  VKTDBGrid1->SetDataSource(dsOrder);
  // Goes through the same action as the OK button, so both ways of confirming share one handler
  // and one enabled state.
  VKTDBGrid1->OnDblClick = [this](TDBGrid*) { VKTDBGrid1DblClick(); };
  layout->addWidget(VKTDBGrid1, 1);

  Panel1 = new TPanel("Panel1", this);
  Panel1->setFixedHeight(45);
  layout->addWidget(Panel1);
  btn_OrderActOk = new TButton("btn_OrderActOk", "确定(&O)", Panel1);
  btn_OrderActOk->SetAction(actOk);
  btn_OrderActOk->setGeometry(670, 9, 85, 27);
  Button1 = new TButton("Button1", "关闭", Panel1);
  Button1->SetAction(actCancel);
  Button1->setGeometry(770, 9, 85, 27);
}

// Both tabs' search buttons share one action and both reset buttons share another, so nothing here
// ties a button to its own tab's condition. The destructor undoes these bindings, so a source or
// action added here needs its release there too.
void TUIReGroundOrderSearch::BindDataModule() {
  auto* m = CDReGroundOrderSearch;
  dsCondition->SetDataSet(m->cdsConditionByOrder);
  dsSeatCondition->SetDataSet(m->cdsConditionBySeat);
  dsOrder->SetDataSet(m->cdsOrder);
  dsGroupBrief->SetDataSet(m->cdsGroupBrief);
  dsUserBrief->SetDataSet(m->cdsUserBrief);
  dsTerminalBrief->SetDataSet(m->cdsTerminalBrief);
  dsSectionBrief->SetDataSet(m->cdsSectionBrief);
  dsFloor->SetDataSet(m->cdsFloor);
  dsRow->SetDataSet(m->cdsRow);
  btnOrderRetrive->SetAction(m->actRetrive);
  btnOrderReset->SetAction(m->actReset);
  btnSeatRetrive->SetAction(m->actRetrive);
  btnSeatReset->SetAction(m->actReset);
}

// --- creation, context, showing ---------------------------------------------------

void TUIReGroundOrderSearch::FormCreate() {
  // The constructor's result goes into a global, so one chooser may exist at a time: a second one
  // would replace the module that the first one's handlers use.
  CDReGroundOrderSearch = new uCDReGroundOrderSearch::TCDReGroundOrderSearch(this);
  OnShow = [this](TForm*) { FormShow(); };
}

// Deletes the module explicitly, although the form was passed as its owner, so that the global can
// be set to nullptr at the same moment.
void TUIReGroundOrderSearch::FormDestroy() {
  delete CDReGroundOrderSearch;
  CDReGroundOrderSearch = nullptr;
}

void TUIReGroundOrderSearch::SnapInContextChange() { CDReGroundOrderSearch->SetContext(SnapIn->Context()); }

// The product has to reach the module before GetSections, because the section list depends on it.
// The lists are reloaded at each showing, so groups or sections added in the meantime turn up.
void TUIReGroundOrderSearch::FormShow() {
  auto* m = CDReGroundOrderSearch;
  m->ProductCode = ProductCode;
  m->ProductTitle = ProductTitle;
  m->GetGroupBrief();
  m->GetSections();
  // A closed order list marks a first showing, a confirmed reset or a caller that closed the list
  // for a new product. While the list is still open the conditions are kept, so a clerk who
  // returns finds the earlier group and dates.
  if (!m->cdsOrder->Active()) {
    if (PageControl1->ActivePage() == TabSheet2) {
      // The section box takes the freshly loaded list's current record before the reset, so the
      // seat search starts from a real section instead of an empty one.
      DBCombo_Section->SetKeyValue(m->cdsSectionBrief->FieldByName("SectionCode")->AsVariant());
      m->ResetConditionBySeat();
    } else {
      m->ResetConditionByOrder();
    }
  }
  // Searches even when the condition was kept, which brings in orders created since the last
  // showing.
  m->actRetrive->Execute();
  // Comes last on purpose: a reset that changes GROUPCODE enables both boxes through
  // dsConditionDataChange. They stay off until the clerk changes the group, even if the kept
  // condition already has one.
  dbox_Handlers->setEnabled(false);
  dbox_TerminalNum->setEnabled(false);
}

// --- condition changes ----------------------------------------------------------

void TUIReGroundOrderSearch::GetObject(const std::string& group_code) { CDReGroundOrderSearch->GetObject(group_code); }

void TUIReGroundOrderSearch::dsConditionDataChange(TDataSource*, TField* field) {
  // A null field means the change is not tied to one field, so there is no group to load. The name
  // is compared exactly, in upper case. Clearing the group does pass, with an empty code, and then
  // loads the lists of the empty group.
  if (!field || field->FieldName() != "GROUPCODE") return;
  GetObject(field->AsString());
  dbox_Handlers->setEnabled(true);
  dbox_TerminalNum->setEnabled(true);
}

// Keeps the seat boxes in step from left to right: a section decides whether floors can be chosen,
// and a floor decides whether rows can.
void TUIReGroundOrderSearch::dsSeatConditionDataChange(TDataSource*, TField* field) {
  if (!field) return;
  auto* m = CDReGroundOrderSearch;
  if (field->FieldName() == "SECTIONCODE") {
    // The box follows its field before this handler runs, so the field's
    // new value is the section the box shows.
    m->GetSection(field->AsString());
    // Relies on GetSection having just refilled cdsFloor; a section without floors switches the
    // box off again.
    DBCombo_Floor->setEnabled(m->cdsFloor->RecordCount() > 0);
  } else if (field->FieldName() == "FLOORNO") {
    // The floor box has moved the floor list to the floor it shows, so the
    // row list holds that floor's rows.
    DBCombo_Row->setEnabled(m->cdsRow->RecordCount() > 0 && !DBCombo_Floor->Text().empty());
  }
}

// --- the order grid and OK --------------------------------------------------------

void TUIReGroundOrderSearch::VKTDBGrid1DblClick() { actOk->Execute(); }

// Needs a visible row, not just an open list: when the filter hides the whole result, RecordCount
// is 0 and OK is disabled. The pointer test covers a source that has no data set bound.
void TUIReGroundOrderSearch::actOkUpdate() {
  TDataSet* ds = dsOrder->DataSet();
  actOk->SetEnabled(ds && ds->Active() && ds->RecordCount() > 0);
}

std::string TUIReGroundOrderSearch::FetchWayName(const std::string& code) {
  if (code == "1") return "现场取票";
  if (code == "2") return "送票上门";
  if (code == "3") return "配送至网点";
  return std::string();
}

// The order of the steps decides what a failure leaves behind: first the fields of the grid row,
// then those of the detail query, then the owner flag, then the section, and the modal result at
// the very end. An exception therefore keeps the dialog open with whatever was stored before it.
void TUIReGroundOrderSearch::actOkExecute() {
  auto* m = CDReGroundOrderSearch;
  const auto context = std::make_unique<TVKTContext>();
  context->SetAsString(m->Context);
  TCADBPipe pipe;

  TDataSet* order = m->cdsOrder;
  // These values come from the grid's current row, before any server call. ProductCode changes
  // role here: it was the search input and now holds the chosen order's product.
  ORDERCODE = order->FieldByName("ORDERCODE")->AsString();
  SaleClassCode = order->FieldByName("SaleClassCode")->AsString();
  PayModeCode = order->FieldByName("PayModeCode")->AsString();
  MemberID = order->FieldByName("MemberID")->AsString();
  ProductCode = order->FieldByName("ProductCode")->AsString();
  const std::string create_user = order->FieldByName("CreateUser")->AsString();
  const std::string section_code = order->FieldByName("SECTIONCODE")->AsString();

  // Replaces the previous order's detail in cdsMember. If the query raises, the fields read below
  // still hold the values of an earlier OK.
  m->cdsMember->SetData(pipe.GetData(context->AsString(),
                                     uCDReGroundOrderSearch::TCDReGroundOrderSearch::OrderDetailStatement(ORDERCODE)));
  TDataSet* detail = m->cdsMember;
  OrderFrom = detail->FieldByName("OrderFrom")->AsString();
  PLACENAME = detail->FieldByName("PLACENAME")->AsString();
  SaleClassName = detail->FieldByName("SaleClassName")->AsString();
  PayModeName = detail->FieldByName("PayModeName")->AsString();
  PRODUCTHAPPENTIME = detail->FieldByName("PRODUCTHAPPENTIME")->AsDateTime();
  // Assigned even when the code is unknown, so an earlier order's text is replaced by an empty
  // one.
  FetchWayText = FetchWayName(detail->FieldByName("FETCHWAY")->AsString());
  FETCHADDRESS = detail->FieldByName("FETCHADDRESS")->AsString();
  CUSTOMERNAME = detail->FieldByName("CUSTOMERNAME")->AsString();
  CUSTOMERCELLPHONE = detail->FieldByName("CUSTOMERCELLPHONE")->AsString();
  ShippingComment = detail->FieldByName("ShippingComment")->AsString();
  ProductOwnerGroup = detail->FieldByName("ProductOwnerGroup")->AsString();
  ORDERHANDLERTIME = detail->FieldByName("ORDERHANDLERTIME")->AsDateTime();
  Receivables = detail->FieldByName("Receivables")->AsFloat();
  INVOICEHEAD = detail->FieldByName("INVOICEHEAD")->AsString();
  ProductName = detail->FieldByName("ProductName")->AsString();

  // Both the function pointer and its answer may be null, and then no flag is set. The user codes
  // are compared exactly, so "u0001" and "U0001" count as different users.
  if (TComponent* main_module = OwnerFlagModule ? OwnerFlagModule() : nullptr)
    main_module->SetTag(create_user == context->LoginUserCode() ? 1 : 0);

  // Runs after the flag is set, so a failure here leaves the new flag in place but skips the modal
  // result below.
  m->GetSection(section_code);
  SetModalResult(mrOk);
}

void TUIReGroundOrderSearch::actCancelExecute() { SetModalResult(mrCancel); }

}  // namespace uUIReGroundOrderSearch
