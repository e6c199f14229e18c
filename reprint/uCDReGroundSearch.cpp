/*
 * Holds a performance search as in-memory data sets: one condition row, brief lists that supply
 * codes and names, and a result list. A search posts the condition, sends its packet with the
 * context text, reads the login group's property flag, then hands rows, flag and group to a single
 * load step. The record filter works from the stored flag and group instead of asking the server,
 * so both must be in place before the rows arrive. The pure text and filter functions at the top
 * need no module and can be called alone.
 */
#include "reprint/uCDReGroundSearch.h"

#include <memory>

#include "client/VKTClientDataSet.h"
#include "client/VKTContext.h"
#include "client/uCADBPipe.h"
#include "platform/db/DBClient.h"
#include "platform/forms/ActnList.h"
#include "platform/rtl/SysUtils.h"
#include "shell/VKTClientCLX.h"
#include "shell/VKTDialogCLX.h"
#include "shell/uCAProductShow.h"
#include "shell/uCASaleSearchShow.h"

namespace uCDReGroundSearch {

TCDReGroundSearch* CDReGroundSearch = nullptr;

namespace {

const char kResetQuestion[] = "您确定要重新选择查询条件吗？";
const char kResetCaption[] = "请确认";
// In this format nn means minutes, because mm already stands for the month.
const char kTitleTimeFormat[] = "yyyy-mm-dd hh:nn";
// Days ahead of today that a reset condition reaches.
constexpr int kSearchDays = 60;

// Builds a persistent field and attaches it last, once it knows its column. The component name
// joins the data set's name and the column, so CNAME of cdsProduct becomes cdsProductCNAME and
// does not clash with cdsPlaceBriefCNAME. The data set must therefore have its own name before its
// first field is made.
template <class T>
T* MakeField(TComponent* owner, TDataSet* dataset, const char* name) {
  T* f = new T(owner);
  f->SetFieldName(name);
  f->SetName(dataset->Name() + name);
  f->SetDataSet(dataset);
  return f;
}

TStringField* MakeString(TComponent* owner, TDataSet* dataset, const char* name, int size, const char* label = nullptr,
                         bool fixed = false) {
  TStringField* f = MakeField<TStringField>(owner, dataset, name);
  f->SetSize(size);
  f->SetFixedChar(fixed);
  // Without a label the field keeps its default caption.
  if (label) f->SetDisplayLabel(label);
  return f;
}

}  // namespace

std::string CityStatement(const std::string& node_code) {
  // QuotedStr adds the outer quotes and doubles inner ones, so a code that contains a quote stays
  // one literal.
  return "SELECT NodeCode, CityCode, CName FROM VKT_PLACE_CITY WHERE NodeCode = " + QuotedStr(node_code);
}

std::string ObjectPropertyStatement(const std::string& group_code) {
  return "SELECT * FROM VKT_OBJECT_PROPERTY_SHOW WHERE OBJECTTYPE = " + QuotedStr("G") +
         " AND OBJECTCODE = " + QuotedStr(group_code);
}

bool ProductVisible(const std::string& property_flag, const std::string& is_regie, const std::string& create_group,
                    const std::string& pointed_entrepreneur, const std::string& group) {
  // Only an exact "Y" makes a sole agency; "y" or an empty value takes the open branch.
  const bool sole_agency = is_regie == "Y";
  // The flag narrows the list for open performances. With group G01, a row created by G02 and
  // pointed to G01 is shown, while one pointed to G03 is hidden; without the flag both are shown.
  // Values such as "0", "01" or " 1" count as no flag.
  if (property_flag == "1") {
    // A sole agency ignores the pointed group: created by G02 and pointed to G01, it stays hidden
    // from G01.
    if (sole_agency) return create_group == group;
    return create_group == group || pointed_entrepreneur == group;
  }
  if (sole_agency) return create_group == group;
  return true;
}

std::string WeekdayText(TDateTime date) {
  static const char* const kDays[] = {"星期天", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"};
  // Day 1 of the time-stamp count, 0001-01-01, was a Monday.
  const int64_t days = DateTimeToDays(date);
  // Sunday has index 0 because day 1 was a Monday. 1899-12-30 is day 693594, which leaves 6 and
  // gives 星期六. Adding 7 before the second remainder keeps the index within 0 to 6 for negative
  // counts too: -1 gives 6.
  return kDays[((days % 7) + 7) % 7];
}

std::string ProductTitle(const std::string& place_name, TDateTime happen_time, const std::string& cname) {
  // Seconds are cut off, not rounded, so 19:30:59 reads 19:30. An empty place name still leaves
  // the leading separator.
  return place_name + " - " + FormatDateTime(kTitleTimeFormat, happen_time) + " - " + cname;
}

// ---------------------------------------------------------------------------

TCDReGroundSearch::TCDReGroundSearch(TComponent* owner) : TDataModule(owner) {
  SetName("CDReGroundSearch");
  // Has to come before DataModuleCreate, which needs the condition data set open.
  BuildComponents();
  DataModuleCreate();
}

TCDReGroundSearch::~TCDReGroundSearch() {
  // Closed first, so that no handler of this module runs while its parts go.
  cdsProduct->OnCalcFields = nullptr;
  cdsProduct->OnFilterRecord = nullptr;
  cdsProduct->Close();
  cdsCondition->Close();
  cdsCityBrief->Close();
  cdsProductClassBrief->Close();
  cdsPlaceBrief->Close();
}

void TCDReGroundSearch::BuildComponents() {
  SeatReclaim = new TVKTActionList(this);
  SeatReclaim->SetName("SeatReclaim");
  actRetrieve = new TAction(SeatReclaim, "actRetrieve", "查询");
  actRetrieve->OnExecute = [this](TAction*) { actRetrieveExecute(); };
  actReset = new TAction(SeatReclaim, "actReset", "重置");
  actReset->OnExecute = [this](TAction*) { actResetExecute(); };

  cdsPlaceBrief = new TVKTClientDataSet(this);
  cdsPlaceBrief->SetName("cdsPlaceBrief");
  cdsPlaceBriefPLACECODE = MakeString(this, cdsPlaceBrief, "PLACECODE", 8, "场所编号", true);
  cdsPlaceBriefPLACECODE->SetRequired(true);
  cdsPlaceBriefCNAME = MakeString(this, cdsPlaceBrief, "CNAME", 64, "名称(中文)");
  cdsPlaceBriefENAME = MakeString(this, cdsPlaceBrief, "ENAME", 64, "名称(英文)");
  cdsPlaceBriefCITYCODE = MakeString(this, cdsPlaceBrief, "CITYCODE", 8);
  cdsPlaceBrief->SetIndexFieldNames("CNAME");

  cdsProductClassBrief = new TVKTClientDataSet(this);
  cdsProductClassBrief->SetName("cdsProductClassBrief");
  cdsProductClassBriefPRODUCTCLASSCODE = MakeString(this, cdsProductClassBrief, "PRODUCTCLASSCODE", 8, "类别编号");
  cdsProductClassBriefPRODUCTCLASSCODE->SetRequired(true);
  cdsProductClassBriefCNAME = MakeString(this, cdsProductClassBrief, "CNAME", 64, "名称(中文)", true);
  cdsProductClassBriefENAME = MakeString(this, cdsProductClassBrief, "ENAME", 64, "名称(英文)", true);
  cdsProductClassBrief->SetIndexFieldNames("CNAME");

  cdsCityBrief = new TClientDataSet(this);
  cdsCityBrief->SetName("cdsCityBrief");
  cdsCityBriefNODECODE = MakeString(this, cdsCityBrief, "NODECODE", 2, nullptr, true);
  cdsCityBriefNODECODE->SetRequired(true);
  cdsCityBriefCITYCODE = MakeString(this, cdsCityBrief, "CITYCODE", 8);
  cdsCityBriefCITYCODE->SetRequired(true);
  cdsCityBriefCNAME = MakeString(this, cdsCityBrief, "CNAME", 20);

  // The condition's columns as the packet carries them (CITYCODE 20 wide),
  // the fields as the controls use them.
  cdsCondition = new TVKTClientDataSet(this);
  cdsCondition->SetName("cdsCondition");
  // These definitions must be complete before CreateDataSet, which lays out the row from them.
  TFieldDefs& defs = cdsCondition->FieldDefs();
  defs.Add("FROMDATE", ftTimeStamp);
  defs.Add("TODATE", ftTimeStamp);
  defs.Add("PLACECODE", ftString, 16);
  defs.Add("PRODUCTCLASSCODE", ftString, 16);
  defs.Add("TRADESHOW", ftString, 1);
  defs.Add("CITYCODE", ftString, 20);
  cdsConditionFROMDATE = MakeField<TSQLTimeStampField>(this, cdsCondition, "FROMDATE");
  cdsConditionTODATE = MakeField<TSQLTimeStampField>(this, cdsCondition, "TODATE");
  cdsConditionPLACECODE = MakeString(this, cdsCondition, "PLACECODE", 16);
  cdsConditionPRODUCTCLASSCODE = MakeString(this, cdsCondition, "PRODUCTCLASSCODE", 16);
  cdsConditionTRADESHOW = MakeString(this, cdsCondition, "TRADESHOW", 1, "内部售票");
  cdsConditionCITYCODE = MakeString(this, cdsCondition, "CITYCODE", 8);
  // Opens the condition without any row; DataModuleCreate then adds the single one.
  cdsCondition->CreateDataSet();

  cdsProduct = new TVKTClientDataSet(this);
  cdsProduct->SetName("cdsProduct");
  auto hidden = [](TField* f) { f->SetVisible(false); };
  cdsProductPRODUCTCODE = MakeString(this, cdsProduct, "PRODUCTCODE", 8, "剧场编号", true);
  cdsProductPRODUCTCODE->SetRequired(true);
  hidden(cdsProductPRODUCTCODE);
  cdsProductPLACECODE = MakeString(this, cdsProduct, "PLACECODE", 5, "剧场编号", true);
  hidden(cdsProductPLACECODE);
  cdsProductPLACENAME = MakeString(this, cdsProduct, "PLACENAME", 64, "剧场名称");
  // A lookup field is not expected in the answer packet. Its text is the CNAME of the
  // cdsPlaceBrief row with the same PLACECODE, so the place list has to be loaded for names to
  // appear.
  cdsProductPLACENAME->SetFieldKind(fkLookup);
  cdsProductPLACENAME->SetKeyFields("PLACECODE");
  cdsProductPLACENAME->SetLookupDataSet(cdsPlaceBrief);
  cdsProductPLACENAME->SetLookupKeyFields("PLACECODE");
  cdsProductPLACENAME->SetLookupResultField("CNAME");
  cdsProductPLACENAME->SetDisplayWidth(20);
  cdsProductHAPPENTIME = MakeField<TSQLTimeStampField>(this, cdsProduct, "HAPPENTIME");
  cdsProductHAPPENTIME->SetDisplayLabel("上演时间");
  cdsProductHAPPENTIME->SetDisplayWidth(16);
  cdsProductWEEK = MakeString(this, cdsProduct, "WEEK", 6, "星期");
  // Calculated on the client by cdsProductCalcFields, so the packet need not carry it.
  cdsProductWEEK->SetFieldKind(fkCalculated);
  cdsProductWEEK->SetDisplayWidth(6);
  cdsProductCNAME = MakeString(this, cdsProduct, "CNAME", 128, "名称(中文)");
  cdsProductCNAME->SetDisplayWidth(30);
  cdsProductENAME = MakeString(this, cdsProduct, "ENAME", 128, "名称(英文)");
  hidden(cdsProductENAME);
  cdsProductPRODUCTCLASSNAME = MakeString(this, cdsProduct, "PRODUCTCLASSNAME", 20, "演出类别");
  // Works like PLACENAME, but matches PRODUCTCLASSCODE against the product class list.
  cdsProductPRODUCTCLASSNAME->SetFieldKind(fkLookup);
  cdsProductPRODUCTCLASSNAME->SetKeyFields("PRODUCTCLASSCODE");
  cdsProductPRODUCTCLASSNAME->SetLookupDataSet(cdsProductClassBrief);
  cdsProductPRODUCTCLASSNAME->SetLookupKeyFields("PRODUCTCLASSCODE");
  cdsProductPRODUCTCLASSNAME->SetLookupResultField("CNAME");
  cdsProductPRODUCTCLASSNAME->SetDisplayWidth(8);
  cdsProductISREGIE = MakeString(this, cdsProduct, "ISREGIE", 1, "专卖", true);
  hidden(cdsProductISREGIE);
  cdsProductPLACEGROUP = MakeString(this, cdsProduct, "PLACEGROUP", 5, "剧场所属组", true);
  hidden(cdsProductPLACEGROUP);
  cdsProductCREATEGROUP = MakeString(this, cdsProduct, "CREATEGROUP", 5, "创建人所属组", true);
  hidden(cdsProductCREATEGROUP);
  cdsProductPRODUCTCLASSCODE = MakeString(this, cdsProduct, "PRODUCTCLASSCODE", 8);
  hidden(cdsProductPRODUCTCLASSCODE);
  cdsProductCHINESEURL = MakeString(this, cdsProduct, "CHINESEURL", 256);
  hidden(cdsProductCHINESEURL);
  cdsProductENGLISHURL = MakeString(this, cdsProduct, "ENGLISHURL", 256);
  hidden(cdsProductENGLISHURL);
  cdsProductPRODUCTINTRO = MakeString(this, cdsProduct, "PRODUCTINTRO", 1024, "演出介绍");
  cdsProductPRODUCTINTRO->SetReadOnly(true);
  hidden(cdsProductPRODUCTINTRO);
  cdsProductUSERREGTYPE = MakeString(this, cdsProduct, "USERREGTYPE", 20, "售票时是否保存客户信息");
  hidden(cdsProductUSERREGTYPE);
  cdsProductPOINTEDENTREPRENEUR = MakeString(this, cdsProduct, "POINTEDENTREPRENEUR", 5);
  hidden(cdsProductPOINTEDENTREPRENEUR);
  cdsProductPRODUCTOWNERGROUP = MakeString(this, cdsProduct, "PRODUCTOWNERGROUP", 5);
  hidden(cdsProductPRODUCTOWNERGROUP);
  cdsProduct->OnCalcFields = [this](TDataSet* ds) { cdsProductCalcFields(ds); };
  cdsProduct->OnFilterRecord = [this](TDataSet* ds, bool& accept) { cdsProductFilterRecord(ds, accept); };
  // Filtering is on from the start, so rows are judged as soon as a packet is loaded. LoadProducts
  // relies on this.
  cdsProduct->SetFiltered(true);
}

void TCDReGroundSearch::DataModuleCreate() {
  // The check keeps the condition at one row even if this handler is called again.
  if (cdsCondition->IsEmpty()) {
    cdsCondition->Append();
    cdsCondition->Post();
  }
}

// Nothing is parsed here, so a malformed text is accepted and raises only when a later call needs
// a code from it. Brief lists that are already open stay as they are.
void TCDReGroundSearch::SetContext(const std::string& text) { Context = text; }

std::string TCDReGroundSearch::LoginGroup() const {
  TVKTContext context;
  context.SetAsString(Context);
  return context.LoginGroupCode();
}

void TCDReGroundSearch::GetProductClassBrief() {
  if (cdsProductClassBrief->Active()) return;
  TCAProductShow show;
  cdsProductClassBrief->SetData(show.GetProductClassBrief(Context));
}

void TCDReGroundSearch::GetPlaceBrief() {
  if (cdsPlaceBrief->Active()) return;
  TCAProductShow show;
  cdsPlaceBrief->SetData(show.GetValidPlaceBrief(Context, true));
}

// Has no check for an open list, so each call reads again and follows a changed login node. The
// context is parsed before the pipe is used, so a bad text raises without touching the current
// cities.
void TCDReGroundSearch::GetCityBrief() {
  TVKTContext context;
  context.SetAsString(Context);
  TCADBPipe pipe;
  cdsCityBrief->SetData(pipe.GetData(Context, CityStatement(context.LoginNodeCode())));
}

std::string TCDReGroundSearch::ReadObjectProperty(const std::string& group_code) {
  TCADBPipe pipe;
  const Variant rows = pipe.GetData(Context, ObjectPropertyStatement(group_code));
  // The module is the owner, yet the unique_ptr deletes the data set at the end of this call, also
  // when an exception passes through.
  const std::unique_ptr<TClientDataSet> properties = std::make_unique<TClientDataSet>(this);
  properties->SetName("cdsObjectProperty");
  properties->SetData(rows);
  // An answer that opens no data set counts as no flag.
  if (!properties->Active()) return std::string();
  const TField* value = properties->FieldByName("ObjectProperty");
  for (properties->First(); !properties->Eof(); properties->Next()) {
    // Compares the whole value, so "01" and " 1" do not count. One matching row is enough and ends
    // the scan.
    if (value->AsString() == "1") return "1";
  }
  return std::string();
}

std::string TCDReGroundSearch::GetObjectProperty() { return ReadObjectProperty(LoginGroup()); }

void TCDReGroundSearch::SearchProduct() {
  // Declared outside the block so that the answer outlives the accessor, which is gone before the
  // next server call starts.
  Variant answer;
  {
    TCASaleSearchShow show;
    // The packet holds posted values only, so a direct caller must post a pending edit first, as
    // actRetrieveExecute does.
    answer = show.SearchProduct(Context, cdsCondition->Data());
  }
  // The flag and the group come before the rows, so that the load judges
  // every row with them and a failed read leaves the list as it was.
  const std::string group = LoginGroup();
  // The flag is read while the arguments are evaluated, before LoadProducts changes anything. The
  // same group value serves the read and the filter, so the two cannot disagree.
  LoadProducts(answer, ReadObjectProperty(group), group);
}

void TCDReGroundSearch::LoadProducts(const Variant& answer, const std::string& property_flag,
                                     const std::string& group) {
  // Flag and group are set before SetData, because loading runs the filter; the other way round,
  // new rows would be judged by the previous search's values.
  ObjectPropertyFlag = property_flag;
  filter_group_ = group;
  cdsProduct->SetData(answer);
}

void TCDReGroundSearch::ResetCondition() {
  cdsCondition->Edit();
  // Read once, so that both dates count from the same day even if midnight passes in between.
  const TDateTime today = Date();
  cdsConditionFROMDATE->SetAsDateTime(today);
  // For 2024-05-05 this gives 2024-07-04. The value has no time part, yet the search still finds a
  // performance at 20:00 on that last day.
  cdsConditionTODATE->SetAsDateTime(IncDay(today, kSearchDays));
  cdsConditionPLACECODE->SetAsString("");
  cdsConditionPRODUCTCLASSCODE->SetAsString("");
  cdsConditionTRADESHOW->SetAsString("");
  cdsConditionCITYCODE->SetAsString("");
  cdsCondition->Post();
  cdsPlaceBrief->SetFiltered(false);
}

void TCDReGroundSearch::actRetrieveExecute() {
  // The cursor comes back when this object leaves scope, on failure as well.
  THourglassCursor hourglass;
  // Posting is legal only in an edit or insert state, hence the check. Without it, a value still
  // being edited would be missing from the packet.
  if (cdsCondition->State() == dsEdit || cdsCondition->State() == dsInsert) cdsCondition->Post();
  SearchProduct();
}

void TCDReGroundSearch::actResetExecute() {
  // Any answer but yes leaves both condition and list untouched.
  if (ShowConfirmMessage(kResetQuestion, kResetCaption) != mrYes) return;
  ResetCondition();
  // Results of the old condition are not left beside the new one; the list stays closed until the
  // next search.
  cdsProduct->Close();
}

void TCDReGroundSearch::cdsProductCalcFields(TDataSet* /*dataset*/) {
  // A row without a time gets an empty weekday instead of the weekday of some default date.
  if (cdsProductHAPPENTIME->IsNull()) {
    cdsProductWEEK->Clear();
    return;
  }
  cdsProductWEEK->SetAsString(WeekdayText(cdsProductHAPPENTIME->AsDateTime()));
}

void TCDReGroundSearch::cdsProductFilterRecord(TDataSet* /*dataset*/, bool& accept) {
  // Reads the fields of the row being judged. The group is the one stored at load time, so calling
  // SetContext after a search does not change which rows are shown.
  accept = ProductVisible(ObjectPropertyFlag, cdsProductISREGIE->AsString(), cdsProductCREATEGROUP->AsString(),
                          cdsProductPOINTEDENTREPRENEUR->AsString(), filter_group_);
}

}  // namespace uCDReGroundSearch
