/*
 * Runs the reprinting of tickets for an order that already exists, from choosing the show to
 * reporting the reprint to the member system. Control goes from the product chooser to the order
 * chooser, then to a load of the order's seats into the main form's tree and of the ticket faces
 * into their data sets. Applying for a reprint and printing are separate actions joined by a
 * status text in the database: a seat is printed only while its status reads as allowed, and is
 * then marked done. The seat data set's cursor is shared state, since several methods act on its
 * current row and need it placed first. Reloading the seats clears the selection, so whatever
 * needs the selected seats has to run before a reload.
 */
#include "reprint/uCDReprintTicket.h"

#include <QtGlobal>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "client/VKTClientDataSet.h"
#include "client/VKTContext.h"
#include "client/uCADBPipe.h"
#include "platform/db/DBClient.h"
#include "platform/forms/ActnList.h"
#include "platform/forms/VirtualTrees.h"
#include "platform/rtl/SysUtils.h"
#include "reprint/uCDReGroundOrderSearch.h"
#include "reprint/uUIReGroundOrderSearch.h"
#include "reprint/uUIReGroundSearch.h"
#include "reprint/uUIReprintTicket.h"
#include "shell/VKTClientCLX.h"
#include "shell/VKTCoreMemberSys_MRQ.h"
#include "shell/VKTDialogCLX.h"
#include "shell/VKTDomainCLX.h"
#include "shell/VKTUIOrderHandler.h"
#include "shell/uCADBPipe2.h"
#include "shell/uCAReprintTicketShow.h"
#include "shell/uCATicketFaceShow.h"
#include "shell/uCATicketOffice.h"

namespace uCDReprintTicket {

// The constructor does not assign this pointer. The owner flag callback reads it when called, so
// it has to be set before the order chooser's OK needs it.
TCDReprintTicket* CDReprintTicket = nullptr;

namespace {

// The main form, through the package variable the shell sets.
uUIReprintTicket::TUIReprintTicket* MainForm() {
  // Callers use the returned form without a check of their own, so a missing form ends here with a
  // clear message and not in a null dereference.
  if (uUIReprintTicket::UIReprintTicket == nullptr)
    throw EInvalidOperation("重打票主窗体不存在 (UIReprintTicket 未设置)");
  return uUIReprintTicket::UIReprintTicket;
}

const char kNoSeats[] = "此订单没有座位信息";
const char kPromptCaption[] = "操作提示";
const char kRunDone[] = "出票完毕";
const char kMemberSaveFailed[] = "会员购票信息保存失败！";
const char kWarningCaption[] = "警告";
// These four texts are data, not only labels: they are compared exactly with the status read from
// VKT_REPRINT_STATUS. This module writes the applied and done texts and only reads the allowed and
// cancelled ones. Changing a character would stop the stored rows from matching.
const char kStatusApplied[] = "申请";
const char kStatusAllowed[] = "允许";
const char kStatusCancelled[] = "取消";
const char kStatusDone[] = "完成";
// The weekday names, from Sunday.
const char* const kWeekDays[7] = {"日", "一", "二", "三", "四", "五", "六"};

// Builds a field and attaches it to the data set last, once its name, size and label are set. The
// component name is the data set's name plus the field's, such as cdsFace and NODECODE giving
// cdsFaceNODECODE, so the data set must be named before its fields are made. A size of 0 leaves
// the field's own default.
template <class T>
T* MakeField(TComponent* owner, TDataSet* dataset, const char* name, int size = 0, const char* label = nullptr) {
  T* f = new T(owner);
  f->SetFieldName(name);
  f->SetName(std::string(dataset->Name()) + name);
  if (size > 0) f->SetSize(size);
  if (label) f->SetDisplayLabel(label);
  f->SetDataSet(dataset);
  return f;
}

// A calculated field gets its value from the data set's OnCalcFields handler and not from a loaded
// packet.
template <class T>
T* MakeCalc(TComponent* owner, TDataSet* dataset, const char* name, int size = 0, const char* label = nullptr) {
  T* f = MakeField<T>(owner, dataset, name, size, label);
  f->SetFieldKind(fkCalculated);
  return f;
}

TStringField* MakeFixed(TComponent* owner, TDataSet* dataset, const char* name, int size, const char* label = nullptr) {
  TStringField* f = MakeField<TStringField>(owner, dataset, name, size, label);
  f->SetFixedChar(true);
  return f;
}

// The value of `name` in a name=value list; "" when the list has no such line.
std::string ValueOf(const TStringList& list, const char* name) { return list.Values(name); }

// A field's text, as the seat records and the member report take it.
std::string Text(const TDataSet* ds, const char* name) { return ds->FieldByName(name)->AsString(); }

// The ticket fields of the stored packets, in packet order, with their
// labels; `reissue` leaves out NODECODE and TICKETCODE.
void MakeTicketFields(TComponent* owner, TDataSet* ds, bool reissue) {
  // The packet for seats without a ticket code has neither of these two fields, and both are
  // marked required in the other set. Both data sets share the rest of the list, so a field added
  // below has to suit both packets.
  if (!reissue) {
    auto* node = MakeField<TStringField>(owner, ds, "NODECODE", 2);
    node->SetRequired(true);
  }
  MakeField<TStringField>(owner, ds, "BARCODE", 24, "条形码");
  MakeField<TFloatField>(owner, ds, "PARVALUE", 0, "票面价");
  MakeField<TStringField>(owner, ds, "SECTIONNAME", 16, "分区名称(中文)");
  MakeField<TStringField>(owner, ds, "SECTIONENAME", 16, "分区名称(英文)");
  MakeField<TStringField>(owner, ds, "SECTIONDES", 64, "分区描述(中文)");
  MakeField<TStringField>(owner, ds, "SECTIONEDES", 64, "分区描述(英文)");
  MakeField<TStringField>(owner, ds, "FLOORNAME", 16, "楼层中文名称");
  MakeField<TStringField>(owner, ds, "FLOORENAME", 32, "楼层英文名称");
  MakeField<TStringField>(owner, ds, "ROWNAME", 16, "排的名称");
  MakeField<TStringField>(owner, ds, "SEATNAME", 16, "座位名称");
  MakeField<TStringField>(owner, ds, "SEATDESC", 64, "座位描述");
  MakeField<TSQLTimeStampField>(owner, ds, "HAPPENTIME", 0, "演出时间");
  MakeField<TStringField>(owner, ds, "VIPMARK", 64, "VIP标志");
  MakeField<TStringField>(owner, ds, "GIFTMARK", 16, "赠票标志");
  MakeField<TStringField>(owner, ds, "DISCOUNTMARK", 16, "折扣标志");
  MakeField<TStringField>(owner, ds, "TICKETMARK", 64);
  MakeField<TStringField>(owner, ds, "ORDERNO", 8, "场次号");
  MakeField<TStringField>(owner, ds, "CLIENTNAME", 20, "客户姓名");
  MakeField<TStringField>(owner, ds, "IDTYPENAME", 64, "证件类型");
  MakeField<TStringField>(owner, ds, "IDNUM", 20, "证件号码");
  auto* serial = MakeField<TIntegerField>(owner, ds, "TICKETSERIAL", 0, "序列号");
  serial->SetDisplayFormat("00000");
  MakeField<TStringField>(owner, ds, "SALETEL", 128);
  auto* handled = MakeField<TSQLTimeStampField>(owner, ds, "ORDERHANDLERTIME", 0, "订单处理时间");
  handled->SetVisible(false);
  MakeField<TSQLTimeStampField>(owner, ds, "PRINTTIME", 0, "出票时间");
  MakeField<TStringField>(owner, ds, "ORDERCODE", 8, "订单号");
  MakeField<TStringField>(owner, ds, "PRICEMARK", 16);
  MakeField<TStringField>(owner, ds, "MEMBERMARK", 16);
  if (!reissue) {
    auto* code = MakeField<TStringField>(owner, ds, "TICKETCODE", 8);
    code->SetRequired(true);
  }
  // cdsTicketCalcFields fills these three and is attached to both ticket data sets, so they are
  // made whatever the value of reissue.
  MakeCalc<TStringField>(owner, ds, "FULLSEATNAME", 100, "座位全名");
  MakeCalc<TStringField>(owner, ds, "QRCODE", 100);
  MakeCalc<TStringField>(owner, ds, "DAYOFWEEK", 10, "星期几");
}

// Reads a seat's place in the house for messages: "<section> <floor> <row> <seat>座".
std::string SeatDescription(const TDataSet* seats) {
  // Works on the current row, so the cursor must still be on the seat in question. Section A,
  // floor 1, row 3, seat 12 with code 345 reads "A 1楼 3排 12座 (座位编号 345)". The trim drops the
  // leading space that an empty section name would leave.
  return Trim(Text(seats, "SectionName") + " " + Text(seats, "FloorName") + " " + Text(seats, "RowName") + " " +
              Text(seats, "SEATNO") + "座") +
         " (座位编号 " + Text(seats, "SEATCODE") + ")";
}

}  // namespace

// ---------------------------------------------------------------------------
// Frame, context, product and order selection

TCDReprintTicket::TCDReprintTicket(TComponent* owner) : TDataModule(owner) {
  SetName("CDReprintTicket");
  // The order chooser's OK writes the owner flag into this module's Tag.
  uUIReGroundOrderSearch::OwnerFlagModule = []() -> TComponent* { return CDReprintTicket; };
  // The actions exist from here on, while SelectedSeats is created only by the next call. That is
  // why the update handlers test the list for null before they count it.
  BuildComponents();
  DataModuleCreate();
}

TCDReprintTicket::~TCDReprintTicket() { DataModuleDestroy(); }

// Creates the actions and data sets, with this module as owner, and wires their handlers. The
// order inside matters: a data set is named before its fields are made, fields and handlers are in
// place before CreateDataSet opens the set, and the nested element field exists before cdsElement
// is bound to it.
void TCDReprintTicket::BuildComponents() {
  VKTActionList1 = new TVKTActionList(this);
  VKTActionList1->SetName("VKTActionList1");
  actSelectProduct = new TAction(VKTActionList1, "actSelectProduct", "选择演出");
  actSelectOrder = new TAction(VKTActionList1, "actSelectOrder", "选择订单");
  actApplyRePrint = new TAction(VKTActionList1, "actApplyRePrint", "申请重打票");
  actReLoad = new TAction(VKTActionList1, "actReLoad", "刷新");
  actReprintTicket = new TAction(VKTActionList1, "actReprintTicket", "重打票");
  actSelectProduct->OnExecute = [this](TAction*) { actSelectProductExecute(); };
  actSelectOrder->OnExecute = [this](TAction*) { actSelectOrderExecute(); };
  actApplyRePrint->OnUpdate = [this](TAction*) { actApplyRePrintUpdate(); };
  actApplyRePrint->OnExecute = [this](TAction*) { actApplyRePrintExecute(); };
  actReLoad->OnExecute = [this](TAction*) { actReLoadExecute(); };
  actReprintTicket->OnUpdate = [this](TAction*) { actReprintTicketUpdate(); };
  actReprintTicket->OnExecute = [this](TAction*) { actReprintTicketExecute(); };

  VKTContext = new TVKTContext(this);
  VKTContext->SetName("VKTContext");

  // The order's seats.
  cdsOrderSeats = new TVKTClientDataSet(this);
  cdsOrderSeats->SetName("cdsOrderSeats");
  MakeFixed(this, cdsOrderSeats, "NODECODE", 2);
  MakeField<TIntegerField>(this, cdsOrderSeats, "SEATCODE");
  // The fields kept in members are the ones cdsOrderSeatsCalcFields reads or writes, which spares
  // it a lookup by name for each row it works out.
  seatFloorNo_ = MakeField<TSmallintField>(this, cdsOrderSeats, "FLOORNO");
  seatRowNo_ = MakeField<TSmallintField>(this, cdsOrderSeats, "ROWNO");
  seatSectionName_ = MakeCalc<TStringField>(this, cdsOrderSeats, "SectionName", 20);
  seatFloorName_ = MakeCalc<TStringField>(this, cdsOrderSeats, "FloorName", 10);
  seatRowName_ = MakeCalc<TStringField>(this, cdsOrderSeats, "RowName", 10);
  MakeField<TSmallintField>(this, cdsOrderSeats, "SEATNO");
  MakeFixed(this, cdsOrderSeats, "PRICELEVEL", 1);
  MakeFixed(this, cdsOrderSeats, "ISADDITION", 1);
  MakeField<TStringField>(this, cdsOrderSeats, "ORDERCODE", 16);
  seatStatus_ = MakeFixed(this, cdsOrderSeats, "STATUS", 1);
  seatState_ = MakeCalc<TStringField>(this, cdsOrderSeats, "State", 10);
  MakeField<TStringField>(this, cdsOrderSeats, "TICKETCODE", 8);
  MakeField<TStringField>(this, cdsOrderSeats, "BARCODE", 20);
  // Not a column of the seat: the seat query fills it with the status of the seat's reprint
  // application. It is empty when there has been no application, and the apply action relies on
  // that.
  MakeField<TStringField>(this, cdsOrderSeats, "ISREPRINT", 20);
  MakeField<TFloatField>(this, cdsOrderSeats, "Price");
  MakeField<TFloatField>(this, cdsOrderSeats, "TOTALPRICE");
  MakeField<TSmallintField>(this, cdsOrderSeats, "Discount");
  MakeField<TIntegerField>(this, cdsOrderSeats, "SeatAmount");
  // Seats without a price level are hidden by this filter, so they do not reach the tree.
  cdsOrderSeats->SetFilter("PRICELEVEL<>''");
  cdsOrderSeats->SetFiltered(true);
  cdsOrderSeats->SetIndexFieldNames("ORDERCODE");
  cdsOrderSeats->OnCalcFields = [this](TDataSet* ds) { cdsOrderSeatsCalcFields(ds); };

  // One reprint application.
  cdsRePrint = new TVKTClientDataSet(this);
  cdsRePrint->SetName("cdsRePrint");
  MakeField<TStringField>(this, cdsRePrint, "ORDERCODE", 20);
  MakeField<TStringField>(this, cdsRePrint, "SEATCODE", 8);
  MakeField<TStringField>(this, cdsRePrint, "STATUS", 20);
  MakeField<TStringField>(this, cdsRePrint, "TICKETCODE", 20);
  // Opened empty in memory, because the apply action fills it row by row and sends its packet
  // without ever querying it.
  cdsRePrint->CreateDataSet();

  // The section's background picture.
  cdsSection = new TVKTClientDataSet(this);
  cdsSection->SetName("cdsSection");

  // Ticket faces with their elements.
  cdsFace = new TVKTClientDataSet(this);
  cdsFace->SetName("cdsFace");
  {
    auto* node = MakeFixed(this, cdsFace, "NODECODE", 2);
    node->SetRequired(true);
    auto* product = MakeField<TStringField>(this, cdsFace, "PRODUCTCODE", 8);
    product->SetRequired(true);
    auto* style = MakeFixed(this, cdsFace, "TICKETSTYLE", 1, "票种");
    style->SetRequired(true);
    MakeCalc<TStringField>(this, cdsFace, "STYLENAME", 20, "票种");
    MakeField<TSmallintField>(this, cdsFace, "TICKETWIDTH", 0, "票面宽度(0.01inch)");
    MakeField<TSmallintField>(this, cdsFace, "TICKETHEIGHT", 0, "票面高度(0.01inch)");
    MakeField<TSmallintField>(this, cdsFace, "SUBQUANTITY", 0, "附券数量");
    MakeField<TSmallintField>(this, cdsFace, "SUBWIDTH", 0, "附券宽度");
    MakeFixed(this, cdsFace, "SUBATLEFT", 1, "附券在左边");
    MakeField<TStringField>(this, cdsFace, "PRINTNAME", 16, "打印机名称");
    MakeField<TStringField>(this, cdsFace, "PRINTORDER", 8, "出票次序");
    MakeField<TStringField>(this, cdsFace, "BACKPIC", 16, "票面底图");
    // Holds the elements of a face as a nested data set inside the face's own row, so one packet
    // brings faces and elements together.
    cdsFaceqryElement = MakeField<TDataSetField>(this, cdsFace, "qryElement");
  }
  cdsElement = new TVKTClientDataSet(this);
  cdsElement->SetName("cdsElement");
  {
    auto* node = MakeFixed(this, cdsElement, "NODECODE", 2);
    node->SetRequired(true);
    auto* product = MakeField<TStringField>(this, cdsElement, "PRODUCTCODE", 8);
    product->SetRequired(true);
    auto* style = MakeFixed(this, cdsElement, "TICKETSTYLE", 1);
    style->SetRequired(true);
    auto* no = MakeField<TSmallintField>(this, cdsElement, "ELEMENTNO");
    no->SetRequired(true);
    MakeField<TStringField>(this, cdsElement, "ELEMENTTYPE", 8);
    MakeField<TStringField>(this, cdsElement, "CAPTION", 255);
    MakeField<TStringField>(this, cdsElement, "FONTNAME", 16);
    MakeField<TSmallintField>(this, cdsElement, "FONTHEIGHT");
    MakeFixed(this, cdsElement, "FONTBOLD", 1);
    MakeFixed(this, cdsElement, "FONTITALIC", 1);
    MakeFixed(this, cdsElement, "FONTUNDERLINE", 1);
    MakeField<TSmallintField>(this, cdsElement, "BORDER");
    MakeField<TSmallintField>(this, cdsElement, "ELM_LEFT");
    MakeField<TSmallintField>(this, cdsElement, "ELM_TOP");
    MakeField<TSmallintField>(this, cdsElement, "ELM_WIDTH");
    MakeField<TSmallintField>(this, cdsElement, "ELM_HEIGHT");
    MakeField<TStringField>(this, cdsElement, "EXTRASTRING", 255);
  }
  // From here cdsElement shows the elements of whichever face cdsFace stands on. It is never
  // loaded by itself: moving cdsFace is what changes its rows.
  cdsElement->SetDataSetField(cdsFaceqryElement);

  // The two ticket data sets, open and empty from the start.
  cdsTicket = new TVKTClientDataSet(this);
  cdsTicket->SetName("cdsTicket");
  MakeTicketFields(this, cdsTicket, false);
  cdsTicket->AfterOpen = [this](TDataSet* ds) { cdsTicketAfterOpen(ds); };
  cdsTicket->OnCalcFields = [this](TDataSet* ds) { cdsTicketCalcFields(ds); };
  // AfterOpen is already attached and runs on the empty set, where its loop finds no row. The set
  // has to stay open between seats, since the print run edits it before asking for a new packet.
  cdsTicket->CreateDataSet();
  cdsReTicket = new TClientDataSet(this);
  cdsReTicket->SetName("cdsReTicket");
  MakeTicketFields(this, cdsReTicket, true);
  cdsReTicket->AfterOpen = [this](TDataSet* ds) { cdsTicketAfterOpen(ds); };
  cdsReTicket->OnCalcFields = [this](TDataSet* ds) { cdsTicketCalcFields(ds); };
  cdsReTicket->CreateDataSet();

  cdsRemark = new TVKTClientDataSet(this);
  cdsRemark->SetName("cdsRemark");
}

void TCDReprintTicket::DataModuleCreate() {
  ProductInfo = std::make_unique<TStringList>();
  SelectedSeats = std::make_unique<TStringList>();
}

void TCDReprintTicket::DataModuleDestroy() {
  // Both choosers are globals created on first use with this module as owner. Clearing the
  // pointers after the delete makes a later module create new forms, where a stale pointer would
  // pass the null tests in SelectProduct and SelectOrder. Deleting a chooser that was never opened
  // does nothing.
  delete uUIReGroundSearch::UIReGroundSearch;
  uUIReGroundSearch::UIReGroundSearch = nullptr;
  delete uUIReGroundOrderSearch::UIReGroundOrderSearch;
  uUIReGroundOrderSearch::UIReGroundOrderSearch = nullptr;
  ProductInfo.reset();
  SelectedSeats.reset();
}

// The context is kept twice: the plain text goes with the database calls and to the choosers,
// while the component supplies the login user and the text for the member report. Setting one
// without the other would let them disagree.
void TCDReprintTicket::SetContext(const std::string& text) {
  Context = text;
  VKTContext->SetAsString(text);
}

bool TCDReprintTicket::SelectProduct() {
  using uUIReGroundSearch::UIReGroundSearch;
  if (UIReGroundSearch == nullptr) UIReGroundSearch = new uUIReGroundSearch::TUIReGroundSearch(this);
  // The form is kept between calls, so it is given the current context each time and not just when
  // it is created.
  UIReGroundSearch->SnapIn->SetContext(Context);
  if (UIReGroundSearch->ShowModal() != mrOk) return false;
  // Reached only after OK. Cancelling leaves the earlier product's entries in place, so an order
  // can still be chosen for that product.
  ProductInfo->Clear();
  ProductInfo->Add("ProductCode=" + UIReGroundSearch->ProductCode);
  ProductInfo->Add("PlaceCode=" + UIReGroundSearch->PlaceCode);
  ProductInfo->Add("ProductName=" + UIReGroundSearch->ProductName);
  ProductInfo->Add("ProductCName=" + UIReGroundSearch->ProductCName);
  ProductInfo->Add("PlaceGroupCode=" + UIReGroundSearch->PlaceGroupCode);
  ProductInfo->Add("OwnerGroupCode=" + UIReGroundSearch->OwnerGroupCode);
  ProductInfo->Add("ProductOwnerGroup=" + UIReGroundSearch->ProductOwnerGroup);
  return true;
}

void TCDReprintTicket::actSelectProductExecute() {
  if (!SelectProduct()) return;
  // Makes SelectOrder close the order list, which still belongs to the product chosen before.
  // Choosing another order of the same product skips this and finds the list as it was.
  KeepOrders = false;
  actSelectOrder->Execute();
}

bool TCDReprintTicket::SelectOrder() {
  using uUIReGroundOrderSearch::UIReGroundOrderSearch;
  if (UIReGroundOrderSearch == nullptr)
    UIReGroundOrderSearch = new uUIReGroundOrderSearch::TUIReGroundOrderSearch(this);
  // Runs after the chooser form has been created, and needs the order search module to exist by
  // now. The flag goes back to true before the dialog opens, so even a cancelled dialog leaves its
  // orders for the next time.
  if (!KeepOrders) uCDReGroundOrderSearch::CDReGroundOrderSearch->cdsOrder->Close();
  KeepOrders = true;
  UIReGroundOrderSearch->ProductCode = ValueOf(*ProductInfo, "ProductCode");
  UIReGroundOrderSearch->ProductTitle = ValueOf(*ProductInfo, "ProductName");
  UIReGroundOrderSearch->SnapIn->SetContext(Context);
  if (UIReGroundOrderSearch->ShowModal() != mrOk) return false;

  // The order's details are copied only after OK, so cancelling keeps the former order whole. The
  // print run and the member report later read these copies and not the chooser.
  ProductTitle = ValueOf(*ProductInfo, "ProductName");
  const auto& o = *UIReGroundOrderSearch;
  ORDERCODE = o.ORDERCODE;
  ProductCode = o.ProductCode;
  SaleClassCode = o.SaleClassCode;
  MemberID = o.MemberID;
  PayModeCode = o.PayModeCode;
  OrderFrom = o.OrderFrom;
  PLACENAME = o.PLACENAME;
  SaleClassName = o.SaleClassName;
  PayModeName = o.PayModeName;
  FetchWayText = o.FetchWayText;
  FETCHADDRESS = o.FETCHADDRESS;
  CUSTOMERNAME = o.CUSTOMERNAME;
  CUSTOMERCELLPHONE = o.CUSTOMERCELLPHONE;
  ShippingComment = o.ShippingComment;
  ProductOwnerGroup = o.ProductOwnerGroup;
  INVOICEHEAD = o.INVOICEHEAD;
  ProductName = o.ProductName;
  PRODUCTHAPPENTIME = o.PRODUCTHAPPENTIME;
  ORDERHANDLERTIME = o.ORDERHANDLERTIME;
  Receivables = o.Receivables;
  return true;
}

// ---------------------------------------------------------------------------
// Seats and the seat tree

std::string TCDReprintTicket::SeatStatement(const std::string& order_code) {
  // The left joins keep a seat that has no ticket, no reprint application or no discount row; its
  // columns from those tables are then null. Discount rows are matched by order and price level,
  // so seats of one level repeat the same price and amount. Code that adds them up must count a
  // level once.
  return "SELECT '0' AS selected, s.NODECODE, s.SEATCODE, s.FLOORNO, s.ROWNO, s.SEATNO, s.PRICELEVEL, "
         "s.ORDERCODE, s.STATUS, s.ISADDITION, t.TICKETCODE, t.BARCODE, d.Price, d.Discount, d.TOTALPRICE, "
         "d.SeatAmount, r.STATUS AS ISREPRINT "
         "FROM VKT_SEAT_SHOW AS s "
         "LEFT JOIN VKT_TICKET_SHOW AS t ON s.ticketcode = t.ticketcode "
         "LEFT JOIN VKT_REPRINT_STATUS AS r ON r.seatcode = s.seatcode "
         "LEFT JOIN VKT_ORDER_DISCOUNT_SHOW AS d ON s.ordercode = d.ordercode AND s.pricelevel = d.pricelevel "
         "WHERE s.ORDERCODE = " +
         QuotedStr(order_code);
}

std::string TCDReprintTicket::BackPictureStatement(const std::string& order_code, const std::string& seat_code) {
  // Finds the section through the seat, matching on both node and section code. One seat's picture
  // serves for the whole order.
  return "SELECT s.BACKPIC FROM VKT_SECTION_SHOW AS s "
         "INNER JOIN VKT_SEAT_SHOW AS t ON s.NODECODE = t.NODECODE AND s.sectioncode = t.sectioncode "
         "WHERE t.ORDERCODE = " +
         QuotedStr(order_code) + " AND t.seatcode = " + QuotedStr(seat_code);
}

void TCDReprintTicket::actSelectOrderExecute() {
  if (!SelectOrder()) return;
  MainForm()->lblProductName->SetCaption(ProductTitle);
  // Has to come before GetOrderSeatsByOrderCode, which takes its seat from the row the cursor is
  // left on by this load.
  GetTicketInfo(ORDERCODE);
  GetOrderSeatsByOrderCode();
  SelectedSeats->Clear();
}

// The common reload, used after choosing an order, on refresh, after applying and at the end of a
// print run. It drops the selection, fetches the seats, rebuilds the tree and fetches the faces.
// The faces are looked up by ProductCode, so that must already belong to the same order.
void TCDReprintTicket::GetTicketInfo(const std::string& order_code) {
  SelectedSeats->Clear();
  {
    TCADBPipe pipe;
    cdsOrderSeats->SetData(pipe.GetData(Context, SeatStatement(order_code)));
  }
  InitVST_Perform(MainForm()->vstOrder, cdsOrderSeats, TCheckType::ctCheckBox);
  GetTicketFace();
}

void TCDReprintTicket::InitVST_Perform(TVirtualStringTree* tree, TDataSet* dataset, TCheckType check_type) {
  tree->Clear();
  // Themes follow the windowing system's version; the version that stands
  // for it here is the one of the Qt runtime the forms are drawn with.
  int major = 0, minor = 0;
  // Only the first two numbers are needed: "5.15.2" gives 5 and 15. Both stay 0 if the text cannot
  // be read.
  std::sscanf(qVersion(), "%d.%d", &major, &minor);
  tree->SetThemeAware(ThemesFor(major, minor));
  tree->SetCheckImageKind(TCheckImageKind::ckXP);
  tree->SetCheckSupport(true);
  RefreshVST_Perform(tree, dataset, check_type);
}

void TCDReprintTicket::RefreshVST_Perform(TVirtualStringTree* tree, TDataSet* dataset, TCheckType check_type) {
  // Each BeginUpdate needs its EndUpdate, also when filling fails; otherwise the tree would stay
  // locked for updates. The error is passed on afterwards.
  tree->BeginUpdate();
  try {
    PerformFilldata(tree, dataset, check_type);
  } catch (...) {
    tree->EndUpdate();
    throw;
  }
  tree->EndUpdate();
}

void TCDReprintTicket::PerformFilldata(TVirtualStringTree* tree, TDataSet* dataset, TCheckType check_type) {
  if (tree->RootNodeCount() > 0) tree->Clear();
  // The position in this array is the position in the node's Texts: 0 is the section name, 6 the
  // state, 10 the seat code. Reordering the list changes what a reader of Texts finds at an index.
  const TField* fields[11] = {
      dataset->FieldByName("SectionName"), dataset->FieldByName("FloorName"),  dataset->FieldByName("RowName"),
      dataset->FieldByName("SEATNO"),      dataset->FieldByName("PRICELEVEL"), dataset->FieldByName("Price"),
      dataset->FieldByName("State"),       dataset->FieldByName("ISREPRINT"),  dataset->FieldByName("TicketCode"),
      dataset->FieldByName("OrderCode"),   dataset->FieldByName("SeatCode")};
  // The rows in view, first to last, read in place: moving the cursor row by
  // row would work out every row's calculated fields once more.
  const int rows = dataset->RecordCount();
  for (int row = 0; row < rows; ++row) {
    auto record = std::make_unique<TOrderNoderData>();
    for (int i = 0; i < 11; ++i) record->Texts[i] = dataset->TextAt(row, fields[i]);
    TVirtualNode* node = tree->AddChild(nullptr, std::move(record));
    tree->SetCheckType(node, check_type);
  }
  // Leaves the cursor on the first seat. GetOrderSeatsByOrderCode takes its seat from that row,
  // and the reprint action's update handler reads its status there until the cursor moves.
  cdsOrderSeats->First();
}

// The section name comes from the row the order chooser's section data set stands on, not from the
// seat, and is empty while that set is missing or closed. Row number 3 becomes "3排" and floor 1
// becomes "1楼". Status O and A have a text; other values show as blank.
void TCDReprintTicket::cdsOrderSeatsCalcFields(TDataSet*) {
  std::string section;
  if (auto* chooser = uCDReGroundOrderSearch::CDReGroundOrderSearch)
    if (chooser->cdsSection->Active()) section = chooser->cdsSection->FieldByName("CNAME")->AsString();
  seatSectionName_->SetAsString(section);
  seatRowName_->SetAsString(IntToStr(seatRowNo_->AsInteger()) + "排");
  seatFloorName_->SetAsString(IntToStr(seatFloorNo_->AsInteger()) + "楼");
  const std::string status = seatStatus_->AsString();
  seatState_->SetAsString(status == "O" ? "已出票" : status == "A" ? "已记帐" : "");
}

void TCDReprintTicket::GetOrderSeatsByOrderCode() {
  // An order without seats gives an empty code here, and the user is told so instead of a query
  // being sent for no seat.
  const std::string seat = cdsOrderSeats->FieldByName("SEATCODE")->AsString();
  if (seat.empty()) {
    ShowPromptMessage(kNoSeats, kPromptCaption);
    return;
  }
  TCADBPipe pipe;
  cdsSection->SetData(pipe.GetData(Context, BackPictureStatement(ORDERCODE, seat)));
}

void TCDReprintTicket::actReLoadExecute() {
  if (!ORDERCODE.empty()) GetTicketInfo(ORDERCODE);
}

// ---------------------------------------------------------------------------
// Reprint application

void TCDReprintTicket::actApplyRePrintUpdate() {
  // The Tag is the owner flag written by the order chooser's OK; with a value other than 1 neither
  // applying nor reprinting is offered.
  actApplyRePrint->SetEnabled(SelectedSeats && SelectedSeats->Count() > 0 && Tag() == 1);
}

// Updates the application of the seat the cursor is on, so the caller must have located that seat
// first. It changes existing rows only; a seat's first application is added through cdsRePrint.
void TCDReprintTicket::ReprintStatus(const std::string& status) {
  const std::string sql = "UPDATE VKT_REPRINT_STATUS SET Status = " + QuotedStr(status) +
                          " WHERE SEATCODE = " + QuotedStr(cdsOrderSeats->FieldByName("SEATCODE")->AsString()) +
                          " AND ORDERCODE = " + QuotedStr(ORDERCODE);
  TCADBPipe2 pipe;
  pipe.ExecSQL(Context, sql);
}

void TCDReprintTicket::actApplyRePrintExecute() {
  THourglassCursor hourglass;
  TCADBPipe2 pipe;
  // Removes the rows of an earlier application, which would otherwise be sent again with the new
  // ones.
  cdsRePrint->EmptyDataSet();
  for (int i = 0; i < SelectedSeats->Count(); ++i) {
    // A seat no longer listed is passed over: the current row is another seat.
    if (!cdsOrderSeats->Locate("SeatCode", Variant((*SelectedSeats)[i]))) continue;
    const std::string reprint = cdsOrderSeats->FieldByName("ISREPRINT")->AsString();
    // A seat without a status gets a new row, one that was done or cancelled has its row set back
    // to applied, and one already applied for or allowed is left alone. With three seats at "",
    // "完成" and "允许", one row is added, one updated and one untouched.
    if (reprint.empty()) {
      cdsRePrint->Append();
      cdsRePrint->FieldByName("SEATCODE")->SetAsString(cdsOrderSeats->FieldByName("SEATCODE")->AsString());
      cdsRePrint->FieldByName("ORDERCODE")->SetAsString(ORDERCODE);
      cdsRePrint->FieldByName("STATUS")->SetAsString(kStatusApplied);
      cdsRePrint->FieldByName("TICKETCODE")->SetAsString(cdsOrderSeats->FieldByName("TICKETCODE")->AsString());
      cdsRePrint->Post();
    } else if (reprint == kStatusDone || reprint == kStatusCancelled) {
      ReprintStatus(kStatusApplied);
    }
  }
  // New rows go out together in one packet after the loop, whereas the updates above were sent
  // seat by seat.
  pipe.SetData(Context, cdsRePrint->Data(), "VKT_REPRINT_STATUS");
  GetTicketInfo(ORDERCODE);
}

// ---------------------------------------------------------------------------
// Reprint run

void TCDReprintTicket::actReprintTicketUpdate() {
  // Looks at the current row only. The run tests the status of each selected seat again, so an
  // enabled action does not mean that the whole selection will be printed.
  const bool allowed = cdsOrderSeats->Active() && !cdsOrderSeats->IsEmpty() &&
                       cdsOrderSeats->FieldByName("ISREPRINT")->AsString() == kStatusAllowed;
  actReprintTicket->SetEnabled(allowed && Tag() == 1 && SelectedSeats && SelectedSeats->Count() > 0);
}

// Replaces what follows the last bar and keeps the rest: "logo|old.bmp" with "new.bmp" gives
// "logo|new.bmp", and with a blank picture "logo|". Text without a bar is replaced entirely. A run
// calls this for every printed seat on the same elements, and replacing instead of appending keeps
// the text from growing.
std::string TCDReprintTicket::FitPIC(const std::string& text, const std::string& picture) {
  const size_t bar = text.rfind('|');
  const std::string prefix = bar == std::string::npos ? std::string() : text.substr(0, bar + 1);
  return Trim(picture).empty() ? prefix : prefix + picture;
}

Variant TCDReprintTicket::OutputTicket(const std::string& seat_code, const std::string& code,
                                       const std::string& gift_flag, const std::string& sale_class_code,
                                       const std::string& product_code) {
  TCATicketOffice office;
  return office.OutputTicket(Context, seat_code, code, gift_flag, sale_class_code, product_code);
}

// Handles a seat that has no ticket code to replace: the ticket is issued through the ticket
// office instead. Its packet goes to cdsReTicket, and the form's data source is switched there so
// that the face prints from it. A seat with status G passes "Y" as the gift flag, other seats "N".
void TCDReprintTicket::NotTicketPrint() {
  const std::string gift = cdsOrderSeats->FieldByName("STATUS")->AsString() == "G" ? "Y" : "N";
  cdsReTicket->SetData(
      OutputTicket(cdsOrderSeats->FieldByName("SEATCODE")->AsString(), "1", gift, SaleClassCode, ProductCode));
  MainForm()->dsTicket->SetDataSet(cdsReTicket);
}

void TCDReprintTicket::actReprintTicketExecute() {
  TCAReprintTicketShow creator;
  cdsOrderSeats->First();
  const int count = SelectedSeats->Count();
  for (int i = 0; i < count; ++i) {
    // A seat no longer listed is passed over: the current row is another seat.
    if (!cdsOrderSeats->Locate("SEATCODE", Variant((*SelectedSeats)[i]))) continue;
    if (cdsOrderSeats->FieldByName("ISREPRINT")->AsString() != kStatusAllowed) continue;

    // A ticket code means there is a ticket to replace: its node, ticket code and barcode are sent
    // along and the answer overwrites cdsTicket. Without one the seat goes through NotTicketPrint.
    if (!cdsOrderSeats->FieldByName("TICKETCODE")->AsString().empty()) {
      cdsTicket->Edit();
      for (const char* name : {"NODECODE", "TICKETCODE", "BARCODE"})
        cdsTicket->FieldByName(name)->SetAsString(cdsOrderSeats->FieldByName(name)->AsString());
      cdsTicket->Post();
      // Folds the edit into the base data, so the packet sent next carries a plain row and not a
      // row with a pending change.
      cdsTicket->MergeChangeLog();
      cdsTicket->SetData(creator.CreateNewTicket(Context, cdsTicket->Data(), cdsRemark->Data()));
      // Set for each seat, because an earlier seat in the same run may have left the source on
      // cdsReTicket.
      MainForm()->dsTicket->SetDataSet(cdsTicket);
    } else {
      NotTicketPrint();
    }

    // Marked after the new ticket exists and before it is printed. From here the seat no longer
    // counts as allowed, so printing it again takes a new application.
    ReprintStatus(kStatusDone);

    try {
      // The section set may be closed or lack the field; the picture is then empty and FitPIC
      // leaves just the prefix.
      const std::string picture = cdsSection->Active() && cdsSection->FindField("BACKPIC")
                                      ? cdsSection->FieldByName("BACKPIC")->AsString()
                                      : std::string();
      // Keeps bound controls from following the cursor through the loop. They are enabled again on
      // both the normal and the failing path, since the calls must balance.
      cdsElement->DisableControls();
      try {
        cdsElement->First();
        while (!cdsElement->Eof()) {
          if (cdsElement->FieldByName("ELEMENTTYPE")->AsString() == "TSImage") {
            cdsElement->Edit();
            TField* extra = cdsElement->FieldByName("EXTRASTRING");
            extra->SetAsString(FitPIC(extra->AsString(), picture));
            cdsElement->Post();
          }
          cdsElement->Next();
        }
        cdsElement->First();
      } catch (...) {
        cdsElement->EnableControls();
        throw;
      }
      cdsElement->EnableControls();
      // The face is rebuilt only after the element texts are changed, because it would otherwise
      // print the previous picture. Printing comes last.
      GetTicketFaces();
      PrintTickets();
    } catch (const std::exception& e) {
      // Leaves cdsTicket open for the next run's edit before the error goes up. The exception ends
      // this run: later seats, the member report and the closing reload are not reached.
      if (!cdsTicket->Active()) cdsTicket->CreateDataSet();
      // The seat is marked done already: its ticket must not go missing unseen.
      throw Exception("座位 " + SeatDescription(cdsOrderSeats) + " 已标记为" + kStatusDone +
                      ", 但新票未能打印: " + e.what());
    }
    if (!cdsTicket->Active()) cdsTicket->CreateDataSet();
  }

  // An empty member number and "-1" both count as no member, and nothing is reported then. The
  // connect mode is fetched first because it selects the route of the report. A failed report only
  // brings a warning, as the tickets are printed by now.
  if (!MemberID.empty() && MemberID != "-1") {
    ConnectMode = VKTUIOrderHandler::odrHDataProvider()->GetConnectQivByDB();
    if (NeedPostPurchaInfo()) {
      const bool note = NeedPrintNote();
      if (!SaveMemberSaleInfo(note, ConnectMode)) ShowWarningMessage(kMemberSaveFailed, kWarningCaption);
    }
  }
  // Must stay after the member report: the reload clears SelectedSeats, which
  // SaveMemberSaleInfo_BySoap still walks through.
  GetTicketInfo(ORDERCODE);
  ShowPromptMessage(kRunDone, kPromptCaption);
}

// ---------------------------------------------------------------------------
// Member sale report

namespace {

std::string DateTimeText(TDateTime v) { return DateTimeToStr(v); }
std::string NumberText(double v) { return FloatToStrGeneral(v, 15); }

}  // namespace

bool TCDReprintTicket::NeedPostPurchaInfo() { return VKTUIOrderHandler::odrHDataProvider()->NeedPostPurchaInfo(); }

bool TCDReprintTicket::NeedPrintNote() {
  // The note query takes two-digit origins: "2" becomes "02" and "3" becomes "03". Other origins
  // are passed as an empty text.
  const std::string order_from = OrderFrom == "2" ? "02" : OrderFrom == "3" ? "03" : "";
  return VKTUIOrderHandler::odrHDataProvider()->NeedPrintNote(MemberID, order_from, PayModeCode);
}

bool TCDReprintTicket::SaveMemberSaleInfo(bool print_note, const std::string& connect_mode) {
  // Only an exact "Y" takes the server route; another value, an empty one included, goes by Soap.
  return connect_mode == "Y" ? SaveMemberSaleInfo_ByServer(print_note) : SaveMemberSaleInfo_BySoap(print_note);
}

// Reports the purchase as name=value lines joined into one text, each ended by CR LF, the last one
// too. Unlike the Soap route it sends no seats or prices, so it does not depend on the selection.
bool TCDReprintTicket::SaveMemberSaleInfo_ByServer(bool print_note) {
  const std::string order_code = ORDERCODE;
  const bool is_member = !MemberID.empty() && MemberID != "-1";
  TStringList lines;
  lines.Add("MC_MemberID=" + MemberID);
  lines.Add("MC_Creater=" + VKTContext->LoginUserCode());
  lines.Add("MC_WareName=" + ProductName);
  lines.Add("MC_WareTime=" + DateTimeText(PRODUCTHAPPENTIME));
  lines.Add("MC_PlaceName=" + PLACENAME);
  lines.Add("MC_OrderSource=O");
  lines.Add("MC_SaleClassName=" + SaleClassName);
  lines.Add("MC_CostType=" + PayModeName);
  lines.Add("MC_bPost=" + FetchWayText);
  lines.Add("MC_Address=" + FETCHADDRESS);
  lines.Add("MC_UserName=" + CUSTOMERNAME);
  lines.Add("MC_PhoneNumber=" + CUSTOMERCELLPHONE);
  lines.Add("MC_PostMemo=" + ShippingComment);
  lines.Add("MC_ProductGroup=" + ProductOwnerGroup);
  // The member system has a context object of its own, which gets this module's context before the
  // agent is fetched and called.
  VKTCoreMemberSys_MRQ::_VKTContext()->SetAsString(VKTContext->AsString());
  std::string text;
  for (int i = 0; i < lines.Count(); ++i) text += lines[i] + "\r\n";
  TInterfaceRef<IMemberSysAgent> agent = VKTCoreMemberSys_MRQ::MemberSysAgentIntf();
  return agent->SavePurchaInfoText(order_code, text, is_member, print_note);
}

// Reports the purchase as a record with a list of price levels. The figures come from the discount
// columns of the selected seats' rows, so the selection and the loaded seats must still be those
// of the run.
bool TCDReprintTicket::SaveMemberSaleInfo_BySoap(bool print_note) {
  double total = 0;
  int discount = 0;
  auto list = std::make_unique<TTicketInfoRecordList_TKVH>();
  list->Clear();
  auto record = std::make_unique<TMemberInfoRecord_TKVH>();
  using S = TMemberInfoRecord_TKVH;
  auto& r = *record;
  r[S::OrderHandlerTime] = DateTimeText(ORDERHANDLERTIME);
  r[S::Receivables] = NumberText(Receivables);
  r[S::PayModeName] = PayModeName;
  r[S::MemberID] = MemberID;
  r[S::FetchWay] = FetchWayText;
  r[S::FetchAddress] = FETCHADDRESS;
  r[S::CustomerName] = CUSTOMERNAME;
  r[S::CustomerCellPhone] = CUSTOMERCELLPHONE;
  r[S::ShippingComment] = ShippingComment;
  r[S::Creater] = VKTUIOrderHandler::_odrHContext()->LoginUserCode();
  r[S::ProductCode] = ProductCode;
  r[S::ProductName] = ProductName;
  r[S::WareTime] = DateTimeText(PRODUCTHAPPENTIME);
  r[S::PlaceName] = PLACENAME;
  r[S::OrderCode] = ORDERCODE;
  r[S::OrderSource] = "O";
  r[S::SaleClassName] = SaleClassName;
  r[S::InvoiceHead] = INVOICEHEAD;
  r[S::ProductGroup] = ProductOwnerGroup;

  for (int i = 0; i < SelectedSeats->Count(); ++i) {
    // A seat no longer listed is passed over: the current row is another seat.
    if (!cdsOrderSeats->Locate("SEATCODE", Variant((*SelectedSeats)[i]))) continue;
    const int amount = cdsOrderSeats->FieldByName("SeatAmount")->AsInteger();
    const std::string level = cdsOrderSeats->FieldByName("PRICELEVEL")->AsString();
    // Amount and price describe a whole price level and repeat on each of its seats, so a level is
    // added once. Two selected seats of level A with amount 3 at 100 and one of level B with
    // amount 2 at 50 give two entries and a total of 3 * 100 + 2 * 50 = 400. Levels without a
    // positive amount are left out.
    if (amount > 0 && list->Find(level) < 0) {
      const double price = cdsOrderSeats->FieldByName("Price")->AsFloat();
      auto ticket = std::make_unique<TTicketInfoRecord_TKVH>();
      ticket->PriceLevel = level;
      ticket->Price = NumberText(price);
      ticket->SeatAmount = IntToStr(amount);
      ticket->TotalPrice = NumberText(cdsOrderSeats->FieldByName("TOTALPRICE")->AsFloat());
      list->Add(std::move(ticket));
      total += amount * price;
      discount = cdsOrderSeats->FieldByName("Discount")->AsInteger();
    }
  }
  r[S::Discount] = IntToStr(discount);
  r[S::Total] = NumberText(total);
  // The record gets a plain pointer while this method keeps the list. Both must live until the
  // agent call returns, and as the list was declared first, it is destroyed after the record.
  r.TicketInfo = list.get();

  const bool is_member = !MemberID.empty() && MemberID != "-1";
  VKTCoreMemberSys_MRQ::_VKTContext()->SetAsString(VKTContext->AsString());
  TInterfaceRef<IMemberSysAgent> agent = VKTCoreMemberSys_MRQ::MemberSysAgentIntf();
  return agent->SavePurchaInfoRecord(record.get(), is_member, print_note);
}

// ---------------------------------------------------------------------------
// Ticket faces and ticket data sets

void TCDReprintTicket::GetTicketFace() {
  {
    TCATicketFaceShow faces;
    cdsFace->SetData(faces.GetTicketFace(Context, ProductCode));
  }
  // Placing the cursor on the face of style 1 also brings its elements into cdsElement, through
  // the nested field.
  cdsFace->Locate("TICKETSTYLE", Variant("1"));
}

void TCDReprintTicket::GetTicketFaces() {
  // Located again right before drawing, so that the face and its nested elements come from the
  // style 1 row. The face is updated first, then its elements, then it is repainted.
  cdsFace->Locate("TICKETSTYLE", Variant("1"));
  TVKTTicketFace* tf = MainForm()->tf;
  tf->UpdateFace();
  tf->UpdateElements();
  tf->repaint();
}

void TCDReprintTicket::PrintTickets() { MainForm()->tf->Print(); }

// Serves both ticket data sets, so it goes through the passed data set and not through a member.
// The seat name is put together from trimmed parts, and the QR text is the order number and the
// barcode with a plus sign between them.
void TCDReprintTicket::cdsTicketCalcFields(TDataSet* ds) {
  auto trimmed = [ds](const char* name) { return Trim(ds->FieldByName(name)->AsString()); };
  ds->FieldByName("FULLSEATNAME")
      ->SetAsString(trimmed("SECTIONNAME") + " " + trimmed("FLOORNAME") + " " + trimmed("ROWNAME") + " " +
                    trimmed("SEATNAME") + "座");
  ds->FieldByName("QRCODE")->SetAsString(trimmed("ORDERNO") + "+" + trimmed("BARCODE"));
  TField* happen = ds->FieldByName("HAPPENTIME");
  std::string day;
  // DayOfWeek counts from 1 for Sunday, so one is taken off to index the table: a Wednesday is 4,
  // index 3, "星期三". Without a date the text stays empty, where a zero date would have produced
  // some weekday.
  if (!happen->IsNull()) day = std::string("星期") + kWeekDays[DayOfWeek(happen->AsDateTime()) - 1];
  ds->FieldByName("DAYOFWEEK")->SetAsString(day);
}

void TCDReprintTicket::cdsTicketAfterOpen(TDataSet* ds) {
  TField* par = ds->FieldByName("ParValue");
  ds->First();
  while (!ds->Eof()) {
    const double v = par->AsFloat();
    // Whole prices are left untouched, which avoids an edit for them. Others are rounded to
    // hundredths: 79.999 / 0.01 is about 7999.9, rounds to 8000 and is stored as 80.
    if (v != std::trunc(v)) {
      ds->Edit();
      par->SetAsFloat(RoundHalfEven(v / 0.01) * 0.01);
      ds->Post();
    }
    ds->Next();
  }
}

}  // namespace uCDReprintTicket
