/*
 * Runs a search for the orders of one performance, by sale details or by seat, and keeps the
 * result and the lists around it in client data sets. The caller first supplies Context,
 * ProductCode and ProductTitle, then loads the group, user, terminal and section lists, which
 * arrive as data packets from the server. The active tab of the search form decides which
 * condition set a search sends and a reset refills. Both searches put their answer in the same
 * order list, whose group names come by lookup from the group list, so that list has to be loaded
 * for the names to show.
 */
#include "reprint/uCDReGroundOrderSearch.h"

#include <memory>

#include "client/VKTClientDataSet.h"
#include "client/VKTContext.h"
#include "client/uCADBPipe.h"
#include "platform/db/DBClient.h"
#include "platform/forms/ActnList.h"
#include "platform/forms/ComCtrls.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/SysUtils.h"
#include "reprint/uUIReGroundOrderSearch.h"
#include "shell/VKTClientCLX.h"
#include "shell/VKTDialogCLX.h"
#include "shell/uCABackGroundReclaim.h"
#include "shell/uCAMapSeatShow.h"
#include "shell/uCAPrivilegeShow.h"

namespace uCDReGroundOrderSearch {

// Starts null. The constructor does not set it and the destructor does not clear it, so the code
// that creates or deletes the module has to keep it right.
TCDReGroundOrderSearch* CDReGroundOrderSearch = nullptr;

namespace {

const char kResetQuestion[] = "您确定要重新选择查询条件吗？";
const char kResetCaption[] = "请确认";

// A login context read from `text` for the moment; raises the context's
// own message when the text does not parse.
std::unique_ptr<TVKTContext> LoadContext(const std::string& text) {
  auto context = std::make_unique<TVKTContext>();
  // If this raises, the unique_ptr frees the context, and the method that asked for it stops
  // before it has changed a data set itself.
  context->SetAsString(text);
  return context;
}

// Creates a persistent field and attaches it to the data set. The data set must already have its
// name, because the component name is built from it, and `owner` is the component that owns the
// field.
template <class T>
T* AddField(TComponent* owner, TDataSet* dataset, const char* name, int size = 0) {
  T* f = new T(owner);
  f->SetFieldName(name);
  // The joined name keeps fields of the same column apart within one owner: ORDERCODE becomes
  // cdsOrderORDERCODE in one set and cdsConditionByOrderORDERCODE in another.
  f->SetName(dataset->Name() + name);
  // Number, time and nested data set fields are added without a size, and the default of 0 leaves
  // their own size alone.
  if (size > 0) f->SetSize(size);
  // Attached last, so that the data set receives a field that already has its column name and
  // size.
  f->SetDataSet(dataset);
  return f;
}

// Does the work of AddField for fixed-length character columns. The field comes from
// CreateFieldOfType so that it carries the type ftFixedChar, which a plain TStringField would not.
// The cast is not checked at run time, so that type must go on yielding a TStringField.
TStringField* AddFixedField(TComponent* owner, TDataSet* dataset, const char* name, int size) {
  auto* f = static_cast<TStringField*>(CreateFieldOfType(owner, ftFixedChar));
  f->SetFieldName(name);
  f->SetName(dataset->Name() + name);
  f->SetSize(size);
  f->SetDataSet(dataset);
  return f;
}

// Names the data set at once, because AddField and AddFixedField read that name when they build
// the names of the fields.
template <class T>
T* NewDataSet(TComponent* owner, const char* name) {
  T* ds = new T(owner);
  ds->SetName(name);
  return ds;
}

}  // namespace

// The order matters: DataModuleCreate creates the condition sets from their persistent fields, so
// BuildComponents must have added those fields before.
TCDReGroundOrderSearch::TCDReGroundOrderSearch(TComponent* owner) : TDataModule(owner) {
  SetName("CDReGroundOrderSearch");
  BuildComponents();
  DataModuleCreate();
}

TCDReGroundOrderSearch::~TCDReGroundOrderSearch() {
  DataModuleDestroy();
  // Fields leave their data sets as they go: the data sets close first.
  cdsOrder->Close();
  // The nested sets close from the inside out, rows before floors before the section, because each
  // takes its records from a field of the next one.
  cdsRow->Close();
  cdsFloor->Close();
  cdsSection->Close();
  // Catches the data sets not named above, such as the conditions and the brief lists. It finds
  // them through component ownership, so a new data set owned by this module is closed here
  // without further code.
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* ds = dynamic_cast<TDataSet*>(Components(i))) ds->Close();
}

// Builds the actions, data sets and fields in code. A component has to exist before another refers
// to it: the group list before the lookups of the order list, and each data set field before the
// nested set that is bound to it.
void TCDReGroundOrderSearch::BuildComponents() {
  VKTActionList1 = new TVKTActionList(this);
  VKTActionList1->SetName("VKTActionList1");
  actRetrive = new TAction(VKTActionList1, "actRetrive", "查询");
  // The handler captures `this`. The action belongs to the action list and the list to this
  // module, so the action does not outlive what it calls.
  actRetrive->OnExecute = [this](TAction*) { actRetriveExecute(); };
  actReset = new TAction(VKTActionList1, "actReset", "重置");
  actReset->OnExecute = [this](TAction*) { actResetExecute(); };

  // The sale condition.
  cdsConditionByOrder = NewDataSet<TVKTClientDataSet>(this, "cdsConditionByOrder");
  auto* c = cdsConditionByOrder;
  cdsConditionByOrderPRODUCTCODE = AddField<TStringField>(this, c, "PRODUCTCODE", 30);
  cdsConditionByOrderUSERCODE = AddField<TStringField>(this, c, "USERCODE", 30);
  cdsConditionByOrderTERMINALCODE = AddField<TStringField>(this, c, "TERMINALCODE", 30);
  cdsConditionByOrderGROUPCODE = AddField<TStringField>(this, c, "GROUPCODE", 30);
  cdsConditionByOrderSEATCOUNT = AddField<TIntegerField>(this, c, "SEATCOUNT");
  cdsConditionByOrderBHAPPENTIME = AddField<TSQLTimeStampField>(this, c, "BHAPPENTIME");
  cdsConditionByOrderEHAPPENTIME = AddField<TSQLTimeStampField>(this, c, "EHAPPENTIME");
  cdsConditionByOrderORDERCODE = AddField<TStringField>(this, c, "ORDERCODE", 1024);

  // The seat condition.
  cdsConditionBySeat = NewDataSet<TClientDataSet>(this, "cdsConditionBySeat");
  auto* s = cdsConditionBySeat;
  cdsConditionBySeatProductCode = AddField<TStringField>(this, s, "ProductCode", 20);
  cdsConditionBySeatSECTIONCODE = AddField<TStringField>(this, s, "SECTIONCODE", 20);
  cdsConditionBySeatFLOORNO = AddField<TStringField>(this, s, "FLOORNO", 20);
  cdsConditionBySeatROWNO = AddField<TStringField>(this, s, "ROWNO", 20);
  cdsConditionBySeatSEATNO = AddField<TStringField>(this, s, "SEATNO", 20);
  cdsConditionBySeatBARCODE = AddField<TStringField>(this, s, "BARCODE", 20);
  cdsConditionBySeatMapCode = AddField<TStringField>(this, s, "MapCode", 20);

  // The brief lists come before the order list, whose lookups read the groups.
  cdsGroupBrief = NewDataSet<TVKTClientDataSet>(this, "cdsGroupBrief");
  cdsGroupBriefGROUPCODE = AddField<TStringField>(this, cdsGroupBrief, "GROUPCODE", 5);
  cdsGroupBriefGROUPCODE->SetRequired(true);
  cdsGroupBriefENAME = AddField<TStringField>(this, cdsGroupBrief, "ENAME", 64);
  cdsGroupBriefCNAME = AddField<TStringField>(this, cdsGroupBrief, "CNAME", 64);
  // Sorts the list by name for display. The lookups of the order list search it by GROUPCODE and
  // do not depend on this order.
  cdsGroupBrief->SetIndexFieldNames("CNAME");

  cdsUserBrief = NewDataSet<TVKTClientDataSet>(this, "cdsUserBrief");
  cdsUserBriefCODE = AddField<TStringField>(this, cdsUserBrief, "CODE", 8);
  cdsUserBriefCODE->SetRequired(true);
  cdsUserBriefCNAME = AddField<TStringField>(this, cdsUserBrief, "CNAME", 20);
  cdsUserBriefENAME = AddField<TStringField>(this, cdsUserBrief, "ENAME", 20);
  cdsUserBrief->SetIndexFieldNames("CNAME");

  cdsTerminalBrief = NewDataSet<TVKTClientDataSet>(this, "cdsTerminalBrief");
  cdsTerminalBriefCODE = AddField<TStringField>(this, cdsTerminalBrief, "CODE", 6);
  cdsTerminalBriefCNAME = AddField<TStringField>(this, cdsTerminalBrief, "CNAME", 64);
  cdsTerminalBriefENAME = AddField<TStringField>(this, cdsTerminalBrief, "ENAME", 64);
  cdsTerminalBrief->SetIndexFieldNames("CNAME");

  // Has no persistent fields: its columns come from the result of SectionListStatement, so
  // SECTIONCODE and CNAME can be read only once GetSections has loaded it. The index below needs
  // the statement to keep returning CNAME.
  cdsSectionBrief = NewDataSet<TClientDataSet>(this, "cdsSectionBrief");
  cdsSectionBrief->SetIndexFieldNames("CNAME");

  // The order list.
  cdsOrder = NewDataSet<TVKTClientDataSet>(this, "cdsOrder");
  auto* o = cdsOrder;
  cdsOrderNODECODE = AddFixedField(this, o, "NODECODE", 2);
  cdsOrderNODECODE->SetRequired(true);
  cdsOrderNODECODE->SetVisible(false);
  cdsOrderORDERCODE = AddField<TStringField>(this, o, "ORDERCODE", 12);
  cdsOrderORDERCODE->SetRequired(true);
  cdsOrderORDERCODE->SetDisplayLabel("订单号");
  cdsOrderCLIENTTYPE = AddField<TStringField>(this, o, "CLIENTTYPE", 20);
  cdsOrderCLIENTTYPE->SetVisible(false);
  cdsOrderPRODUCTCODE = AddField<TStringField>(this, o, "PRODUCTCODE", 20);
  cdsOrderPRODUCTCODE->SetDisplayLabel("演出编号");
  cdsOrderPRODUCTCODE->SetVisible(false);
  cdsOrderPRODUCTNAME = AddField<TStringField>(this, o, "PRODUCTNAME", 100);
  // Not part of the server's data: cdsOrderCalcFields fills it for each row.
  cdsOrderPRODUCTNAME->SetFieldKind(fkCalculated);
  cdsOrderPRODUCTNAME->SetDisplayLabel("演出名称");
  cdsOrderPRODUCTNAME->SetDisplayWidth(20);
  cdsOrderSECTIONCODE = AddField<TStringField>(this, o, "SECTIONCODE", 8);
  cdsOrderSECTIONCODE->SetVisible(false);
  cdsOrderORDERSTATUS = AddFixedField(this, o, "ORDERSTATUS", 1);
  cdsOrderORDERSTATUS->SetVisible(false);
  cdsOrderSEATCOUNT = AddField<TIntegerField>(this, o, "SEATCOUNT");
  cdsOrderSEATCOUNT->SetAlignment(taLeftJustify);
  cdsOrderSEATCOUNT->SetDisplayLabel("座位数量");
  cdsOrderRECEIVABLES = AddField<TFloatField>(this, o, "RECEIVABLES");
  cdsOrderRECEIVABLES->SetVisible(false);
  cdsOrderCREATENODE = AddFixedField(this, o, "CREATENODE", 2);
  cdsOrderCREATENODE->SetVisible(false);
  cdsOrderCREATEGROUP = AddField<TStringField>(this, o, "CREATEGROUP", 20);
  cdsOrderCREATEGROUP->SetDisplayLabel("订票组");
  cdsOrderCREATEGROUP->SetVisible(false);
  cdsOrderGROUPNAME = AddField<TStringField>(this, o, "GROUPNAME", 64);
  // Looked up on the client: an order with CREATEGROUP G0101 shows the CNAME of the cdsGroupBrief
  // row whose GROUPCODE is G0101. If GetGroupBrief has not loaded that row, there is no name to
  // show.
  cdsOrderGROUPNAME->SetFieldKind(fkLookup);
  cdsOrderGROUPNAME->SetKeyFields("CREATEGROUP");
  cdsOrderGROUPNAME->SetLookupDataSet(cdsGroupBrief);
  cdsOrderGROUPNAME->SetLookupKeyFields("GROUPCODE");
  cdsOrderGROUPNAME->SetLookupResultField("CNAME");
  cdsOrderGROUPNAME->SetDisplayLabel("订票点");
  cdsOrderGROUPNAME->SetDisplayWidth(20);
  cdsOrderCREATEUSER = AddField<TStringField>(this, o, "CREATEUSER", 5);
  cdsOrderCREATEUSER->SetDisplayLabel("订票员");
  cdsOrderCREATEUSER->SetVisible(false);
  // A plain data field that must come with the order data, unlike GROUPNAME. It does not read
  // cdsUserBrief, which FilterOrder may narrow to a single user.
  cdsOrderUSERNAME = AddField<TStringField>(this, o, "USERNAME", 20);
  cdsOrderUSERNAME->SetDisplayLabel("订票员");
  cdsOrderUSERNAME->SetDisplayWidth(10);
  cdsOrderCREATETIME = AddField<TSQLTimeStampField>(this, o, "CREATETIME");
  cdsOrderCREATETIME->SetDisplayLabel("订票时间");
  cdsOrderCREATETIME->SetDisplayWidth(25);
  cdsOrderPAYEENODE = AddField<TStringField>(this, o, "PAYEENODE", 2);
  cdsOrderPAYEENODE->SetVisible(false);
  cdsOrderPAYEEGROUP = AddField<TStringField>(this, o, "PAYEEGROUP", 5);
  cdsOrderPAYEEGROUP->SetDisplayLabel("出票点");
  cdsOrderPAYEEGROUP->SetVisible(false);
  cdsOrderPAYEEGROUPNAME = AddField<TStringField>(this, o, "PAYEEGROUPNAME", 20);
  // A second lookup into the same group list, this time keyed by the paying group, so one load of
  // cdsGroupBrief serves both name columns.
  cdsOrderPAYEEGROUPNAME->SetFieldKind(fkLookup);
  cdsOrderPAYEEGROUPNAME->SetKeyFields("PAYEEGROUP");
  cdsOrderPAYEEGROUPNAME->SetLookupDataSet(cdsGroupBrief);
  cdsOrderPAYEEGROUPNAME->SetLookupKeyFields("GROUPCODE");
  cdsOrderPAYEEGROUPNAME->SetLookupResultField("CNAME");
  cdsOrderPAYEEGROUPNAME->SetDisplayLabel("出票点");
  cdsOrderPAYEE = AddField<TStringField>(this, o, "PAYEE", 8);
  cdsOrderPAYEE->SetDisplayLabel("出票人");
  cdsOrderPAYEE->SetVisible(false);
  cdsOrderPAYEENAME = AddField<TStringField>(this, o, "PAYEENAME", 20);
  cdsOrderPAYEENAME->SetDisplayLabel("出票人");
  cdsOrderORDERHANDLERTIME = AddField<TSQLTimeStampField>(this, o, "ORDERHANDLERTIME");
  cdsOrderORDERHANDLERTIME->SetDisplayLabel("出票时间");
  cdsOrderTERMINALCODE = AddField<TStringField>(this, o, "TERMINALCODE", 5);
  cdsOrderTERMINALCODE->SetDisplayLabel("终端编号");
  cdsOrderTERMINALCODE->SetDisplayWidth(10);
  cdsOrderISSUITE = AddFixedField(this, o, "ISSUITE", 20);
  cdsOrderISSUITE->SetRequired(true);
  cdsOrderISSUITE->SetDisplayLabel("是否套票");
  cdsOrderSALECLASSCODE = AddField<TStringField>(this, o, "SALECLASSCODE", 20);
  cdsOrderSALECLASSCODE->SetVisible(false);
  cdsOrderPAYMODECODE = AddField<TStringField>(this, o, "PAYMODECODE", 1);
  cdsOrderPAYMODECODE->SetVisible(false);
  cdsOrderMEMBERID = AddField<TIntegerField>(this, o, "MEMBERID");
  cdsOrderMEMBERID->SetVisible(false);
  // Lists the highest order code first: OD000002 stands above OD000001. The index has to be
  // defined before SetIndexName selects it.
  cdsOrder->IndexDefs().Add("MyIndex", "ORDERCODE", ixPrimary | ixDescending);
  cdsOrder->SetIndexName("MyIndex");
  cdsOrder->OnCalcFields = [this](TDataSet* ds) { cdsOrderCalcFields(ds); };

  // One section with its floors and their rows.
  cdsSection = NewDataSet<TVKTClientDataSet>(this, "cdsSection");
  auto* sec = cdsSection;
  cdsSectionSECTIONCODE = AddFixedField(this, sec, "SECTIONCODE", 8);
  cdsSectionCNAME = AddField<TStringField>(this, sec, "CNAME", 20);
  cdsSectionDESCRIPTION = AddField<TStringField>(this, sec, "DESCRIPTION", 64);
  cdsSectionBACKPIC = AddField<TStringField>(this, sec, "BACKPIC", 20);
  cdsSectionEXTRASTRING = AddField<TStringField>(this, sec, "EXTRASTRING", 259);
  cdsSectionCELLROWS = AddField<TSmallintField>(this, sec, "CELLROWS");
  cdsSectionCELLCOLUMNS = AddField<TSmallintField>(this, sec, "CELLCOLUMNS");
  cdsSectionSTYLE = AddFixedField(this, sec, "STYLE", 1);
  // Holds the floors of a section as a nested data set inside the section's own record. cdsFloor
  // is bound to it below, and cdsRow is bound in the same way to the qryRow field of a floor.
  cdsSectionqryFloor = AddField<TDataSetField>(this, sec, "qryFloor");
  cdsSection->SetIndexFieldNames("SECTIONCODE");

  cdsFloor = NewDataSet<TVKTClientDataSet>(this, "cdsFloor");
  cdsFloorSECTIONCODE = AddField<TStringField>(this, cdsFloor, "SECTIONCODE", 8);
  cdsFloorSECTIONCODE->SetRequired(true);
  cdsFloorFLOORNO = AddField<TSmallintField>(this, cdsFloor, "FLOORNO");
  cdsFloorFLOORNO->SetRequired(true);
  cdsFloorNAME = AddField<TStringField>(this, cdsFloor, "NAME", 16);
  cdsFloorEXTRASTRING = AddField<TStringField>(this, cdsFloor, "EXTRASTRING", 255);
  cdsFloorqryRow = AddField<TDataSetField>(this, cdsFloor, "qryRow");
  cdsFloor->SetIndexFieldNames("NAME");
  // From here on cdsFloor shows the floors of the current section record and needs no SetData of
  // its own.
  cdsFloor->SetDataSetField(cdsSectionqryFloor);

  cdsRow = NewDataSet<TVKTClientDataSet>(this, "cdsRow");
  cdsRowROWNO = AddField<TSmallintField>(this, cdsRow, "ROWNO");
  cdsRowROWNO->SetRequired(true);
  cdsRowNAME = AddField<TStringField>(this, cdsRow, "NAME", 16);
  cdsRowROWKIND = AddFixedField(this, cdsRow, "ROWKIND", 1);
  // ROWNO is a number, so row 2 comes before row 10. As text, 10 would come first.
  cdsRow->SetIndexFieldNames("ROWNO");
  cdsRow->SetDataSetField(cdsFloorqryRow);

  cdsMember = NewDataSet<TClientDataSet>(this, "cdsMember");
}

// Only the two condition sets are created empty here, because they are filled on the client. The
// sets that hold server data open when SetData gives them a packet.
void TCDReGroundOrderSearch::DataModuleCreate() {
  cdsConditionByOrder->CreateDataSet();
  cdsConditionBySeat->CreateDataSet();
}

// Empty, as the destructor closes the data sets itself right after this call.
void TCDReGroundOrderSearch::DataModuleDestroy() {}

// Keeps the text unparsed. A malformed context is therefore not noticed here but in the first
// method that calls LoadContext. Set it before any list is loaded or any search is run, since
// those calls pass it to the server.
void TCDReGroundOrderSearch::SetContext(const std::string& text) { Context = text; }

// Tells which condition is in use. Without a search form the answer is false, so a search or reset
// then works with the sale condition.
bool TCDReGroundOrderSearch::SeatTabActive() const {
  auto* form = uUIReGroundOrderSearch::UIReGroundOrderSearch;
  return form && form->PageControl1->ActivePage() == form->TabSheet2;
}

// --- lists --------------------------------------------------------------------

void TCDReGroundOrderSearch::GetGroupBrief() {
  TCAPrivilegeShow privileges;
  cdsGroupBrief->SetData(privileges.GetAllGroupBrief(Context));
}

std::string TCDReGroundOrderSearch::SectionListStatement(const std::string& node_code,
                                                         const std::string& product_code) {
  // For node 01 and product P0000001 the condition reads NodeCode = '01' AND ProductCode =
  // 'P0000001'. DISTINCT gives one row for each pair of section code and name, however often the
  // view repeats it.
  return "SELECT DISTINCT SECTIONCODE, CName FROM VKT_SECTION_SHOW WHERE NodeCode = " + QuotedStr(node_code) +
         " AND ProductCode = " + QuotedStr(product_code);
}

// Needs Context and ProductCode to be set. The sections are those of the login node, not of the
// working node that the context also carries. ResetConditionBySeat later reads the current row of
// this list.
void TCDReGroundOrderSearch::GetSections() {
  const auto context = LoadContext(Context);
  TCADBPipe pipe;
  cdsSectionBrief->SetData(pipe.GetData(Context, SectionListStatement(context->LoginNodeCode(), ProductCode)));
}

void TCDReGroundOrderSearch::GetObject(const std::string& group_code) {
  GetUserBrief(group_code);
  GetTerminalBrief(group_code);
}

// Loading the users of a group also sets the filter of the order list, through FilterUser. The
// inner block ends the server object's life before that step.
void TCDReGroundOrderSearch::GetUserBrief(const std::string& group_code) {
  {
    TCAPrivilegeShow privileges;
    cdsUserBrief->SetData(privileges.GetUserBrief(Context, group_code));
  }
  FilterUser();
}

void TCDReGroundOrderSearch::GetTerminalBrief(const std::string& group_code) {
  TCAPrivilegeShow privileges;
  cdsTerminalBrief->SetData(privileges.GetTerminalBrief(Context, group_code));
}

// One packet brings the section with its floors and their rows, so this single SetData also
// changes what cdsFloor and cdsRow show.
void TCDReGroundOrderSearch::GetSection(const std::string& section_code) {
  TCAMapSeatShow seats;
  cdsSection->SetData(seats.GetSection(Context, ProductCode, section_code));
}

// --- search and filters -------------------------------------------------------

void TCDReGroundOrderSearch::SearchOrder() {
  TCABackGroundReclaim reclaim;
  if (SeatTabActive()) {
    // Posts an edit that is still open, so that the packet sent below contains what the operator
    // has just typed. The sale branch does the same for its own condition.
    cdsConditionBySeat->CheckBrowseMode();
    cdsOrder->SetData(reclaim.GetOrderBySeatInfo(Context, cdsConditionBySeat->Data()));
  } else {
    cdsConditionByOrder->CheckBrowseMode();
    cdsOrder->SetData(reclaim.GetOrderBySaleInfo(Context, cdsConditionByOrder->Data()));
  }
}

std::string TCDReGroundOrderSearch::UserListFilter(const std::string& user_code) {
  return "CODE = " + QuotedStr(user_code);
}

// For user U0001 the last two tests read ORDERSTATUS = 'A' and CREATEUSER = 'U0001'. All four must
// hold, so an order of another user or with a seat count of 0 is hidden on the client, though the
// server sent it.
std::string TCDReGroundOrderSearch::OrderListFilter(const std::string& user_code) {
  return "SeatCount <> " + QuotedStr("0") + " and OrderCode <> " + QuotedStr("") +
         " and ORDERSTATUS = " + QuotedStr("A") + " and CREATEUSER = " + QuotedStr(user_code);
}

// Acts on the user list, not on the orders. An operator of level N sees only their own entry, for
// example CODE = 'U0001'; for other levels the method returns with the filter switched off.
void TCDReGroundOrderSearch::FilterOrder() {
  const auto context = LoadContext(Context);
  cdsUserBrief->SetFiltered(false);
  if (context->LoginUserLevel() != "N") return;
  cdsUserBrief->SetFilter(UserListFilter(context->LoginUserCode()));
  cdsUserBrief->SetFiltered(true);
}

// Acts on the order list, not on the users, and tests no user level. The filter is off while its
// text changes and is switched on once the new text is in place.
void TCDReGroundOrderSearch::FilterUser() {
  const auto context = LoadContext(Context);
  cdsOrder->SetFiltered(false);
  cdsOrder->SetFilter(OrderListFilter(context->LoginUserCode()));
  cdsOrder->SetFiltered(true);
}

// --- conditions ---------------------------------------------------------------

void TCDReGroundOrderSearch::ResetConditionByOrder() {
  TDataSet* c = cdsConditionByOrder;
  c->Edit();
  // The default period runs from seven days ago to tomorrow. On 10 March that is 3 March to 11
  // March, both at midnight, so the whole of today lies inside it.
  c->FieldByName("BHappenTime")->SetAsDateTime(IncDay(Date(), -7));
  c->FieldByName("EHappenTime")->SetAsDateTime(IncDay(Date(), 1));
  c->FieldByName("PRODUCTCODE")->SetAsString(ProductCode);
  c->FieldByName("SEATCOUNT")->Clear();
  c->FieldByName("GROUPCODE")->Clear();
  c->FieldByName("USERCODE")->Clear();
  c->FieldByName("TERMINALCODE")->Clear();
  // Ends the edit, so that the new values are in the record when SearchOrder takes the data.
  c->Post();
}

void TCDReGroundOrderSearch::ResetConditionBySeat() {
  TDataSet* c = cdsConditionBySeat;
  c->Edit();
  c->FieldByName("ProductCode")->SetAsString(ProductCode);
  // Takes the section from the current row of cdsSectionBrief, so GetSections must have run
  // before: the column does not exist until the list is loaded. Copying it as a variant keeps a
  // null a null.
  c->FieldByName("SectionCode")->SetAsVariant(cdsSectionBrief->FieldByName("SectionCode")->AsVariant());
  c->FieldByName("FloorNo")->Clear();
  c->FieldByName("RowNo")->Clear();
  c->FieldByName("SeatNo")->Clear();
  c->FieldByName("BarCode")->Clear();
  c->Post();
}

// --- actions ------------------------------------------------------------------

void TCDReGroundOrderSearch::actRetriveExecute() {
  // Shows the wait cursor until the method is left, also when the search raises an exception.
  THourglassCursor hourglass;
  SearchOrder();
  // Runs after the search and narrows the user list only. The orders just loaded are governed by
  // the filter that FilterUser sets.
  FilterOrder();
}

void TCDReGroundOrderSearch::actResetExecute() {
  // Any answer but yes, including closing the dialog, leaves the conditions and the order list as
  // they were.
  if (ShowConfirmMessage(kResetQuestion, kResetCaption) != mrYes) return;
  if (SeatTabActive()) {
    ResetConditionBySeat();
  } else {
    ResetConditionByOrder();
  }
  // The rows on display answered the old condition, so they go. The next search opens the list
  // again through SetData.
  cdsOrder->Close();
}

// Gives each row the same title, as the module serves one performance at a time. The row's own
// PRODUCTCODE is not consulted.
void TCDReGroundOrderSearch::cdsOrderCalcFields(TDataSet*) { cdsOrderPRODUCTNAME->SetAsString(ProductTitle); }

// --- the order detail ---------------------------------------------------------

std::string TCDReGroundOrderSearch::OrderDetailStatement(const std::string& order_code) {
  // Builds the query for one order with the names that belong to its codes. The LEFT JOINs keep
  // the order in the result when a related row is missing, for instance an order without client
  // data; those columns are then null. The order of the joins matters: the place is found through
  // the product, and the identity type through the client row, so each must follow the table it
  // reads.
  return "SELECT o.NODECODE, o.ORDERCODE, o.SaleClassCode, o.SectionCode, o.ORDERFROM, o.ProductCode, "
         "o.INVOICEHEAD, p.CNAME AS PRODUCTNAME, p.PRODUCTOWNERGROUP, p.MapCode, o.IsGift, o.MEMBERID, "
         "l.CNAME AS PLACENAME, p.HAPPENTIME AS PRODUCTHAPPENTIME, p.USERREGTYPE, s.CNAME AS SALECLASSNAME, "
         "o.SEATCOUNT, o.RECEIVABLES, g.OWNERCODE, g.GROUPTYPE, o.CREATEGROUP, o.CREATEUSER, o.MEMBERCARDNO, "
         "u.CNAME AS USERNAME, o.CREATETIME AS ORDERTIME, o.CLIENTTYPE, c.CNAME AS CUSTOMERNAME, "
         "c.CELLPHONE AS CUSTOMERCELLPHONE, c.Comment AS ShippingComment, e.CName AS PayModeName, "
         "c.TEL AS CUSTOMERTEL, c.CADDRESS AS FETCHADDRESS, o.FETCHWAY, o.ORDERSTATUS, o.ORDERHANDLERUSER, "
         "o.ORDERHANDLERTIME, o.ORDERPASSWORD, i.IDENTTYPENAME, i.CERTIFICATETYPE, c.IDENTCODE, o.PAYMODECODE, "
         "o.ISFeeMember "
         "FROM VKT_ORDER_SHOW o "
         "LEFT JOIN VKT_PRODUCT p ON o.NODECODE = p.NODECODE AND o.PRODUCTCODE = p.PRODUCTCODE "
         "LEFT JOIN VKT_PLACE l ON p.NODECODE = l.NODECODE AND p.PLACECODE = l.PLACECODE "
         "LEFT JOIN VKT_GROUP g ON o.NODECODE = g.NODECODE AND o.CREATEGROUP = g.GROUPCODE "
         "LEFT JOIN VKT_SALECLASS s ON o.NODECODE = s.NODECODE AND o.PRODUCTCODE = s.PRODUCTCODE "
         "AND o.SALECLASSCODE = s.SALECLASSCODE "
         "LEFT JOIN VKT_ORDER_CLIENT_SHOW c ON o.NODECODE = c.NODECODE AND o.ORDERCODE = c.ORDERCODE "
         "LEFT JOIN VKT_MEMBER_IDENTTYPE i ON c.NODECODE = i.NODECODE AND c.IDENTTYPEID = i.IDENTTYPEID "
         "LEFT JOIN VKT_USER u ON u.usercode = o.createuser "
         "LEFT JOIN vkt_PayMode e ON e.PAYMODECODE = o.PAYMODECODE "
         "WHERE o.OrderCode = " +
         QuotedStr(order_code);
}

}  // namespace uCDReGroundOrderSearch
