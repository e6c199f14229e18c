/*
 * Serves ticket layouts, table writes, ticket replacement and ticket issue to remote clients. A
 * stub matches the operation name, reads the arguments from the request buffer in wire order, ends
 * the request, calls a servant and sends one variant back. The ticket servants check their
 * arguments first, then open a write transaction, call IssueSeatTicket or ReplaceTicket, read the
 * new row back and commit. Those two functions open no transaction of their own and draw their
 * numbers from the counters in VKT_SEQUENCE, so a caller must hold a transaction around them.
 */
#include "appserver/TicketServices.h"

#include <cstdio>
#include <memory>
#include <type_traits>
#include <vector>

#include "appserver/AppDatabase.h"
#include "appserver/AppServants.h"
#include "appserver/ResultPacket.h"
#include "appserver/ServiceSupport.h"

namespace {

// Pads with leading zeros: Digits(19, 8) gives "00000019". The width is a minimum, so a value with
// more digits is not cut: 123456789 at width 8 comes out with nine digits.
std::string Digits(int64_t value, int width) {
  char b[32];
  // The star takes the width from the argument list, and the cast makes the value match %lld on
  // platforms where int64_t is long.
  std::snprintf(b, sizeof b, "%0*lld", width, static_cast<long long>(value));
  return b;
}

// The statement must have exactly one placeholder, which `value` fills. The row count alone
// decides, so what the statement selects does not matter.
bool Exists(TAppDatabase& db, const char* sql, const std::string& value) {
  return db.QueryParams(sql, {value}).RowCount > 0;
}

// A ticket code and a bar code that no ticket has had, and the next serial.
struct TNewNumbers {
  std::string Ticket, Barcode;
  int64_t Serial = 0;
};

// Draws from three separate counters, so the ticket code, the bar code digits and the serial can
// drift apart once one of the loops skips a value. A skipped value is used up, because the counter
// has already moved on. Both look-ups search the whole table without regard to node or validity,
// so a void ticket still blocks its codes.
TNewNumbers NewNumbers(TAppDatabase& db, const std::string& node) {
  TNewNumbers n;
  // A code taken by a ticket that did not come from the counter is skipped.
  do n.Ticket = Digits(NextSequenceValue(db, "TICKETCODE"), 8);
  while (Exists(db, "SELECT 1 FROM VKT_TICKET WHERE TICKETCODE = ?", n.Ticket));
  // For node "01" and counter value 19 this gives "010000000019". The counter is shared by the
  // nodes, so the ten digits alone already differ from one draw to the next.
  do n.Barcode = node + Digits(NextSequenceValue(db, "BARCODE"), 10);
  while (Exists(db, "SELECT 1 FROM VKT_TICKET WHERE BARCODE = ?", n.Barcode));
  // The serial is taken as the counter gives it, with no look-up in the ticket table.
  n.Serial = NextSequenceValue(db, "TICKETSERIAL");
  return n;
}

}  // namespace

// Steps the counter first and reads it afterwards. Both statements belong in one write
// transaction: otherwise another connection could step the counter between them, and both callers
// would read the same number.
int64_t NextSequenceValue(TAppDatabase& db, const std::string& name) {
  // A name used for the first time gets a row with value 1; on later calls the conflict on NAME
  // turns the insert into an increment. Counters therefore need no set-up.
  db.ExecParams(
      "INSERT INTO VKT_SEQUENCE (NAME, VALUE) VALUES (?, 1) ON CONFLICT (NAME) DO UPDATE SET VALUE = VALUE + 1",
      {name});
  // The statement above guarantees a row for this name, so the first cell can be read without
  // checking the row count.
  return db.QueryParams("SELECT VALUE FROM VKT_SEQUENCE WHERE NAME = ?", {name}).At(0, 0).Int;
}

// Checks the seat, draws the numbers, builds the ticket row in a single INSERT from the seat and
// its related tables, and then writes the code into the seat. The seat check and the link must
// share a transaction, or two callers could both find the seat free.
std::string IssueSeatTicket(TAppDatabase& db, int64_t seatCode, bool gift, const std::string& saleClass,
                            const std::string& printTime) {
  // IFNULL folds a null ticket code into the empty string, so both forms mean that the seat has no
  // ticket.
  const TSqlResult seat =
      db.QueryParams("SELECT NODECODE, IFNULL(TICKETCODE, '') FROM VKT_SEAT WHERE SEATCODE = ?", {seatCode});
  if (seat.RowCount == 0) throw Exception("座位 " + IntToStr(seatCode) + " 不存在");
  if (!seat.TextOf(seat.At(0, 1)).empty()) throw Exception("座位 " + IntToStr(seatCode) + " 已出票, 不能再出票");
  // The bar code prefix is the seat's own node, read from its row. Numbers are drawn after both
  // checks, so a refused seat uses none.
  const TNewNumbers n = NewNumbers(db, std::string(seat.TextOf(seat.At(0, 0))));
  // The LEFT JOINs keep the seat's row when an order, client, price or section is not found; the
  // ticket then holds null or empty values instead of not being written. A DISCOUNT of 85 prints
  // as "8.5折" and 80 as "8折"; dividing by 10.0 keeps the fraction that integer division would
  // drop. At 100 or with no discount row the mark is empty. A MEMBERID of -1 counts as no member,
  // like null. The bound values follow the order of the placeholders in the text, so a new
  // placeholder needs its value at the same position.
  db.ExecParams(
      "INSERT INTO VKT_TICKET (TICKETCODE, NODECODE, BARCODE, SEATCODE, PRODUCTCODE, PARVALUE, SECTIONNAME, "
      "SECTIONENAME, SECTIONDES, SECTIONEDES, FLOORNAME, FLOORENAME, ROWNAME, SEATNAME, SEATDESC, HAPPENTIME, "
      "VIPMARK, GIFTMARK, DISCOUNTMARK, TICKETMARK, ORDERNO, CLIENTNAME, IDTYPENAME, IDNUM, TICKETSERIAL, SALETEL, "
      "ORDERHANDLERTIME, PRINTTIME, ORDERCODE, PRICEMARK, MEMBERMARK, ISVALID) "
      "SELECT ?, s.NODECODE, ?, s.SEATCODE, s.PRODUCTCODE, d.PRICE, sec.CNAME, sec.ENAME, sec.DESCRIPTION, "
      "sec.EDESCRIPTION, f.NAME, f.ENAME, r.NAME, s.SEATNO || '号', s.SEATDESC, p.HAPPENTIME, "
      "CASE WHEN s.PRICELEVEL = 'V' THEN 'VIP' ELSE '' END, CASE WHEN ? THEN '赠票' ELSE '' END, "
      "CASE WHEN d.DISCOUNT < 100 THEN printf('%g折', d.DISCOUNT / 10.0) ELSE '' END, sc.CNAME, p.ORDERNO, c.CNAME, "
      "i.IDENTTYPENAME, c.IDENTCODE, ?, p.SALETEL, o.ORDERHANDLERTIME, ?, s.ORDERCODE, "
      "CASE WHEN IFNULL(s.PRICELEVEL, '') <> '' THEN s.PRICELEVEL || '档' ELSE '' END, "
      "CASE WHEN o.MEMBERID IS NOT NULL AND o.MEMBERID <> -1 THEN '会员' ELSE '' END, 'Y' "
      "FROM VKT_SEAT s "
      "LEFT JOIN VKT_PRODUCT p ON p.NODECODE = s.NODECODE AND p.PRODUCTCODE = s.PRODUCTCODE "
      "LEFT JOIN VKT_SECTION sec ON sec.NODECODE = s.NODECODE AND sec.PRODUCTCODE = s.PRODUCTCODE "
      "AND sec.SECTIONCODE = s.SECTIONCODE "
      "LEFT JOIN VKT_FLOOR f ON f.NODECODE = s.NODECODE AND f.PRODUCTCODE = s.PRODUCTCODE "
      "AND f.SECTIONCODE = s.SECTIONCODE AND f.FLOORNO = s.FLOORNO "
      "LEFT JOIN VKT_ROW r ON r.NODECODE = s.NODECODE AND r.PRODUCTCODE = s.PRODUCTCODE "
      "AND r.SECTIONCODE = s.SECTIONCODE AND r.FLOORNO = s.FLOORNO AND r.ROWNO = s.ROWNO "
      "LEFT JOIN VKT_ORDER o ON o.NODECODE = s.NODECODE AND o.ORDERCODE = s.ORDERCODE "
      "LEFT JOIN VKT_ORDER_CLIENT c ON c.NODECODE = s.NODECODE AND c.ORDERCODE = s.ORDERCODE "
      "LEFT JOIN VKT_MEMBER_IDENTTYPE i ON i.NODECODE = c.NODECODE AND i.IDENTTYPEID = c.IDENTTYPEID "
      "LEFT JOIN VKT_ORDER_DISCOUNT d ON d.ORDERCODE = s.ORDERCODE AND d.PRICELEVEL = s.PRICELEVEL "
      "AND d.NODECODE = s.NODECODE "
      "LEFT JOIN VKT_SALECLASS sc ON sc.NODECODE = s.NODECODE AND sc.PRODUCTCODE = s.PRODUCTCODE "
      "AND sc.SALECLASSCODE = ? "
      "WHERE s.SEATCODE = ?",
      {n.Ticket, n.Barcode, int64_t{gift ? 1 : 0}, n.Serial, printTime, saleClass, seatCode});
  // This link is what makes a second issue for the same seat fail at the check above.
  db.ExecParams("UPDATE VKT_SEAT SET TICKETCODE = ? WHERE SEATCODE = ?", {n.Ticket, seatCode});
  return n.Ticket;
}

// Finds the old ticket by all three values, then copies its row under new numbers instead of
// joining the source tables again. Later changes to the seat, order or performance therefore do
// not show on the replacement.
std::string ReplaceTicket(TAppDatabase& db, const std::string& node, const std::string& ticketCode,
                          const std::string& barcode, const std::string& printTime) {
  const TSqlResult old =
      db.QueryParams("SELECT ISVALID FROM VKT_TICKET WHERE NODECODE = ? AND TICKETCODE = ? AND BARCODE = ?",
                     {node, ticketCode, barcode});
  // Returns before any number is drawn or row written, so a caller can treat the empty string as
  // nothing done.
  if (old.RowCount == 0) return std::string();
  // Any mark other than "Y" counts as void. Without this check one old ticket could be replaced
  // twice and leave two valid successors.
  if (old.TextOf(old.At(0, 0)) != "Y") throw Exception("票 " + ticketCode + " 已作废, 不能重打");
  const TNewNumbers n = NewNumbers(db, node);
  // Code, bar code, serial, print time and the valid mark are new; the other columns are taken
  // over unchanged. The ticket code alone selects the source row, since the look-up above has
  // already matched node and bar code.
  db.ExecParams(
      "INSERT INTO VKT_TICKET (TICKETCODE, NODECODE, BARCODE, SEATCODE, PRODUCTCODE, PARVALUE, SECTIONNAME, "
      "SECTIONENAME, SECTIONDES, SECTIONEDES, FLOORNAME, FLOORENAME, ROWNAME, SEATNAME, SEATDESC, HAPPENTIME, "
      "VIPMARK, GIFTMARK, DISCOUNTMARK, TICKETMARK, ORDERNO, CLIENTNAME, IDTYPENAME, IDNUM, TICKETSERIAL, SALETEL, "
      "ORDERHANDLERTIME, PRINTTIME, ORDERCODE, PRICEMARK, MEMBERMARK, ISVALID) "
      "SELECT ?, NODECODE, ?, SEATCODE, PRODUCTCODE, PARVALUE, SECTIONNAME, SECTIONENAME, SECTIONDES, SECTIONEDES, "
      "FLOORNAME, FLOORENAME, ROWNAME, SEATNAME, SEATDESC, HAPPENTIME, VIPMARK, GIFTMARK, DISCOUNTMARK, TICKETMARK, "
      "ORDERNO, CLIENTNAME, IDTYPENAME, IDNUM, ?, SALETEL, ORDERHANDLERTIME, ?, ORDERCODE, PRICEMARK, MEMBERMARK, 'Y' "
      "FROM VKT_TICKET WHERE TICKETCODE = ?",
      {n.Ticket, n.Barcode, n.Serial, printTime, ticketCode});
  // The old row is kept and points to its successor, so repeated reprints form a chain that can be
  // followed through REPLACEDBY.
  db.ExecParams("UPDATE VKT_TICKET SET ISVALID = 'N', REPLACEDBY = ? WHERE TICKETCODE = ?", {n.Ticket, ticketCode});
  // The seat is found by the old ticket code it holds, not by a seat code. A seat that holds
  // another ticket is left as it is.
  db.ExecParams("UPDATE VKT_SEAT SET TICKETCODE = ? WHERE TICKETCODE = ?", {n.Ticket, ticketCode});
  return n.Ticket;
}

// The order is looked up first so that -1 (no such order) can be told from 0 (the order exists but
// has nothing in the applied state).
int64_t MoveAppliedReprints(TAppDatabase& db, const std::string& orderCode, const std::string& status) {
  if (db.QueryParams("SELECT 1 FROM VKT_ORDER WHERE ORDERCODE = ? LIMIT 1", {orderCode}).RowCount == 0) return -1;
  // The condition on the old status leaves seats already allowed, cancelled or done untouched, and
  // makes a repeated call with another status than the applied one answer 0.
  return db
      .QueryParams("UPDATE VKT_REPRINT_STATUS SET STATUS = ? WHERE ORDERCODE = ? AND STATUS = ?",
                   {status, orderCode, std::string(kReprintApplied)})
      .Changes;
}

// ---- the services ----------------------------------------------------------

namespace {

// These names begin the error texts for bad arguments, as in "票数据包不是数据包" or "票数据包缺少字段 BARCODE", so
// changing one changes what a client sees.
const char* const kTicketPacket = "票数据包";
const char* const kRemarkPacket = "备注数据包";
const char* const kDataPacket = "写入的数据";

// The printed values of a ticket; the issued ticket's row lacks the two codes.
const char* const kTicketSelect =
    "SELECT NODECODE, BARCODE, PARVALUE, SECTIONNAME, SECTIONENAME, SECTIONDES, SECTIONEDES, FLOORNAME, FLOORENAME, "
    "ROWNAME, SEATNAME, SEATDESC, HAPPENTIME, VIPMARK, GIFTMARK, DISCOUNTMARK, TICKETMARK, ORDERNO, CLIENTNAME, "
    "IDTYPENAME, IDNUM, TICKETSERIAL, SALETEL, ORDERHANDLERTIME, PRINTTIME, ORDERCODE, PRICEMARK, MEMBERMARK, "
    "TICKETCODE FROM VKT_TICKET_SHOW WHERE TICKETCODE = ?";
// Keep this list in step with kTicketSelect: the tests derive the expected shape of this row by
// cutting the first and last column from the other one.
const char* const kReTicketSelect =
    "SELECT BARCODE, PARVALUE, SECTIONNAME, SECTIONENAME, SECTIONDES, SECTIONEDES, FLOORNAME, FLOORENAME, ROWNAME, "
    "SEATNAME, SEATDESC, HAPPENTIME, VIPMARK, GIFTMARK, DISCOUNTMARK, TICKETMARK, ORDERNO, CLIENTNAME, IDTYPENAME, "
    "IDNUM, TICKETSERIAL, SALETEL, ORDERHANDLERTIME, PRINTTIME, ORDERCODE, PRICEMARK, MEMBERMARK "
    "FROM VKT_TICKET_SHOW WHERE TICKETCODE = ?";

}  // namespace

Variant TTicketFaceShow_serv::GetTicketFace(const std::string&, const std::string&) { throw EAbstractError(); }

// Arguments are read into named locals, one statement at a time. Reading them inside the call
// would leave their order to the compiler, and context and product could be swapped. An operation
// name not handled here goes to the base class.
void TTicketFaceShow_stub::Execute(const std::string& interfaceName, const std::string& operationName) {
  if (operationName == "GetTicketFace") {
    auto servant = CreateServant<TTicketFaceShow_serv>();
    TkxDataBuffer& in = RequestBuffer();
    const std::string context = in.ReadString();
    const std::string product = in.ReadString();
    EndRequest();
    SendVariantReply(*this, servant->GetTicketFace(context, product));
  } else {
    TkxORBStub::Execute(interfaceName, operationName);
  }
}

// Runs one query for the faces and one for the elements of all faces, then hangs the elements
// under their face. A product without faces gives a packet with no rows but with its fields in
// place.
Variant TAppTicketFaceShow::GetTicketFace(const std::string& context, const std::string& product) {
  const TServiceContext c = ReadServiceContext(context);
  // Both queries bind the same node and product, so elements of another product cannot get in.
  const std::vector<TSqlParam> key{c.Node, product};
  TDataPacket faces = BuildResultModel(db_.QueryParams(
      "SELECT NODECODE, PRODUCTCODE, TICKETSTYLE, TICKETWIDTH, TICKETHEIGHT, SUBQUANTITY, SUBWIDTH, SUBATLEFT, "
      "PRINTNAME, PRINTORDER, BACKPIC FROM VKT_TICKETFACE WHERE NODECODE = ? AND PRODUCTCODE = ? ORDER BY TICKETSTYLE",
      key));
  // STYLELINK repeats TICKETSTYLE as the leading column to serve as the link to the face. The
  // nested rows come out without it, with 17 of the 18 selected columns, while TICKETSTYLE itself
  // stays visible to the client.
  TDataPacket elements = BuildResultModel(db_.QueryParams(
      "SELECT TICKETSTYLE AS STYLELINK, NODECODE, PRODUCTCODE, TICKETSTYLE, ELEMENTNO, ELEMENTTYPE, CAPTION, "
      "FONTNAME, FONTHEIGHT, FONTBOLD, FONTITALIC, FONTUNDERLINE, BORDER, ELM_LEFT, ELM_TOP, ELM_WIDTH, ELM_HEIGHT, "
      "EXTRASTRING FROM VKT_TICKETFACE_ELEMENT WHERE NODECODE = ? AND PRODUCTCODE = ? "
      "ORDER BY TICKETSTYLE, ELEMENTNO",
      key));
  // The 2 is the zero-based position of TICKETSTYLE in the face query and the 1 is the number of
  // leading link columns in the element query. Inserting a column ahead of either one shifts the
  // match.
  NestDetails(faces, {2}, std::move(elements), 1, "qryElement");
  return PacketAnswer(faces);
}

void TTPDBPipe2_serv::ExecSQL(const std::string&, const std::string&) { throw EAbstractError(); }
Variant TTPDBPipe2_serv::SetData(const std::string&, const Variant&, const std::string&) { throw EAbstractError(); }

void TTPDBPipe2_stub::Execute(const std::string& interfaceName, const std::string& operationName) {
  if (operationName == "ExecSQL") {
    auto servant = CreateServant<TTPDBPipe2_serv>();
    TkxDataBuffer& in = RequestBuffer();
    const std::string context = in.ReadString();
    const std::string statement = in.ReadString();
    EndRequest();
    servant->ExecSQL(context, statement);
    // ExecSQL has no result, but the wire form wants one variant in every reply, so a null one is
    // sent once the statement has run. If the statement raises, this line is not reached.
    SendVariantReply(*this, Variant::Null());
  } else if (operationName == "SetData") {
    auto servant = CreateServant<TTPDBPipe2_serv>();
    TkxDataBuffer& in = RequestBuffer();
    const std::string context = in.ReadString();
    Variant packet;
    in.ReadOleVariant(packet);
    // The table name follows the packet on the wire, so the variant must be read completely before
    // this string.
    const std::string table = in.ReadString();
    EndRequest();
    SendVariantReply(*this, servant->SetData(context, packet, table));
  } else {
    TkxORBStub::Execute(interfaceName, operationName);
  }
}

// Like the data pipe's GetData, these do not read the context.
void TAppDBPipe2::ExecSQL(const std::string&, const std::string& statement) { db_.Exec(statement); }

Variant TAppDBPipe2::SetData(const std::string&, const Variant& packet, const std::string& table) {
  const TDataPacket p = PacketArgument(packet, kDataPacket);
  // The cast fixes the reply to a 32-bit integer variant (varInteger), the type that clients are
  // told to expect for the row count.
  return Variant(static_cast<int32_t>(InsertPacketRows(db_, table, p)));
}

Variant TReprintTicketShow_serv::CreateNewTicket(const std::string&, const Variant&, const Variant&) {
  throw EAbstractError();
}

// Both packets travel as variants, the ticket first and the remark second. A client without a
// remark still has to send a null variant in its place.
void TReprintTicketShow_stub::Execute(const std::string& interfaceName, const std::string& operationName) {
  if (operationName == "CreateNewTicket") {
    auto servant = CreateServant<TReprintTicketShow_serv>();
    TkxDataBuffer& in = RequestBuffer();
    const std::string context = in.ReadString();
    Variant ticket, remark;
    in.ReadOleVariant(ticket);
    in.ReadOleVariant(remark);
    EndRequest();
    SendVariantReply(*this, servant->CreateNewTicket(context, ticket, remark));
  } else {
    TkxORBStub::Execute(interfaceName, operationName);
  }
}

// Both packets are checked and the three key fields read before the transaction opens, so a
// malformed request fails without starting a write.
Variant TAppReprintTicketShow::CreateNewTicket(const std::string& context, const Variant& ticket,
                                               const Variant& remark) {
  ReadServiceContext(context);
  if (!remark.IsEmptyOrNull()) PacketArgument(remark, kRemarkPacket);
  const TPacketRow row(PacketArgument(ticket, kTicketPacket), kTicketPacket);
  const std::string node = row.Text("NODECODE");
  const std::string code = row.Text("TICKETCODE");
  const std::string barcode = row.Text("BARCODE");
  TWriteTransaction transaction(db_);
  const std::string fresh = ReplaceTicket(db_, node, code, barcode, NowText());
  // Leaves without a commit. ReplaceTicket has written nothing in this case, so there is nothing
  // to keep.
  if (fresh.empty()) return Variant::Null();
  // The answer is built inside the transaction, before the commit. If reading the new row raises,
  // the commit is not reached and the old ticket is not left void without the client knowing its
  // successor.
  Variant answer = ResultAnswer(db_.QueryParams(kTicketSelect, {fresh}));
  transaction.Commit();
  return answer;
}

Variant TTicketOffice_serv::OutputTicket(const std::string&, const std::string&, const std::string&, const std::string&,
                                         const std::string&, const std::string&) {
  throw EAbstractError();
}

void TTicketOffice_stub::Execute(const std::string& interfaceName, const std::string& operationName) {
  if (operationName == "OutputTicket") {
    auto servant = CreateServant<TTicketOffice_serv>();
    TkxDataBuffer& in = RequestBuffer();
    // The slots follow the wire order: context, seat code, code, gift flag, sale class code,
    // product code. The loop reads them one after another, which fixes that order.
    std::string a[6];
    for (std::string& s : a) s = in.ReadString();
    EndRequest();
    SendVariantReply(*this, servant->OutputTicket(a[0], a[1], a[2], a[3], a[4], a[5]));
  } else {
    TkxORBStub::Execute(interfaceName, operationName);
  }
}

// The cheap checks on the flags and the seat number come first, then the seat's node and product,
// and last, inside the transaction, whether it already has a ticket.
Variant TAppTicketOffice::OutputTicket(const std::string& context, const std::string& seatCode, const std::string& code,
                                       const std::string& giftFlag, const std::string& saleClassCode,
                                       const std::string& productCode) {
  const TServiceContext c = ReadServiceContext(context);
  if (code != "1") throw Exception("出票方式 '" + code + "' 不支持, 应为 1");
  if (giftFlag != "Y" && giftFlag != "N") throw Exception("赠票标志 '" + giftFlag + "' 无效, 应为 Y 或 N");
  int64_t seat = 0;
  // Blanks around the number are accepted, so " 1003 " means seat 1003; text such as "abc" is
  // refused.
  if (!TryStrToInt64(Trim(seatCode), seat)) throw Exception("座位编号 '" + seatCode + "' 无效");
  // The node is part of the search, so a seat of another node is reported as not existing.
  const TSqlResult found =
      db_.QueryParams("SELECT PRODUCTCODE FROM VKT_SEAT WHERE SEATCODE = ? AND NODECODE = ?", {seat, c.Node});
  if (found.RowCount == 0) throw Exception("座位 " + IntToStr(seat) + " 不存在");
  if (found.TextOf(found.At(0, 0)) != productCode)
    throw Exception("座位 " + IntToStr(seat) + " 不属于演出 " + productCode);
  // The check for an existing ticket is left to IssueSeatTicket, which makes it within this
  // transaction together with the write that depends on it.
  TWriteTransaction transaction(db_);
  const std::string ticket = IssueSeatTicket(db_, seat, giftFlag == "Y", saleClassCode, NowText());
  Variant answer = ResultAnswer(db_.QueryParams(kReTicketSelect, {ticket}));
  transaction.Commit();
  return answer;
}

void Initialize_TicketServices() {
  RegisterORBStub("ITicketFaceShow", TkxORBStubClassOf<TTicketFaceShow_stub>());
  RegisterORBStub("ITPDBPipe2", TkxORBStubClassOf<TTPDBPipe2_stub>());
  RegisterORBStub("IReprintTicketShow", TkxORBStubClassOf<TReprintTicketShow_stub>());
  RegisterORBStub("ITicketOffice", TkxORBStubClassOf<TTicketOffice_stub>());
}

// Pairs each interface name with its working class. The names must agree with those in
// Initialize_TicketServices, or a registered stub would find no servant here.
TkxORBServantClass TicketServantClass(const std::string& interfaceName, TAppDatabase& db) {
  // The null pointer is never followed; it merely carries the class as a type into the generic
  // lambda, which strips the pointer again to get T.
  auto make = [&db](auto* tag) -> TkxORBServantClass {
    using T = std::remove_pointer_t<decltype(tag)>;
    // The factory keeps a reference to the database, not a copy, so the database must outlive the
    // returned class and the servants it makes. The explicit unique_ptr type turns the derived
    // pointer into the base type of the factory's result.
    return [&db] { return std::unique_ptr<TkxORBServant>(std::make_unique<T>(db)); };
  };
  if (SameText(interfaceName, "ITicketFaceShow")) return make(static_cast<TAppTicketFaceShow*>(nullptr));
  if (SameText(interfaceName, "ITPDBPipe2")) return make(static_cast<TAppDBPipe2*>(nullptr));
  if (SameText(interfaceName, "IReprintTicketShow")) return make(static_cast<TAppReprintTicketShow*>(nullptr));
  if (SameText(interfaceName, "ITicketOffice")) return make(static_cast<TAppTicketOffice*>(nullptr));
  return TkxORBServantClass();
}
