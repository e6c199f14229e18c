/*
 * Answers read-only queries for five interfaces, each split into a stub, a base servant whose
 * methods raise, and a working servant over the database. A stub's Execute picks the operation by
 * name, reads the arguments, ends the request, and sends back what its servant returns. The
 * working servants take the node from the context text, gather conditions and bound values side by
 * side in TSqlConditions, and turn the query result into one packet. Initialize_ChooserServices
 * ties interface names to stubs, and ChooserServantClass ties the same names to the working
 * servants, so a new interface needs an entry in both.
 */
#include "appserver/ChooserServices.h"

#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "appserver/AppDatabase.h"
#include "appserver/ResultPacket.h"
#include "appserver/ServiceSupport.h"

namespace {

// Each name goes to both PacketArgument and TPacketRow, so a refused condition is named alike
// whichever step refuses it.
const char* const kProductCondition = "演出查询条件";
const char* const kSaleCondition = "订单查询条件";
const char* const kSeatCondition = "座位查询条件";

// Raises "<what>缺少字段 X" for the first of `names` the row lacks.
void RequireFields(const TPacketRow& row, std::initializer_list<const char*> names) {
  // This tests only that the field exists. A field that is there but holds no value passes, and
  // the callers then leave its condition out.
  for (const char* n : names)
    if (!row.Has(n)) throw Exception(row.What() + "缺少字段 " + n);
}

// The value of a text condition when one is given (not empty).
std::optional<std::string> Given(const TPacketRow& row, const char* name) {
  // An empty text means "do not narrow by this field", so callers can test and bind the value in
  // one if statement. It must not be used for a field that is required to match, such as the
  // product code.
  std::string v = row.Text(name);
  if (v.empty()) return std::nullopt;
  return v;
}

// VKT_USER is joined twice, as u for the creator and as e for the payee. Both are left joins, so
// an order without a matching user row still appears, with a null name. Conditions passed to
// Orders must use the alias o, because a bare CNAME or similar would be ambiguous here.
const char* const kOrderSelect =
    "SELECT o.NODECODE, o.ORDERCODE, o.CLIENTTYPE, o.PRODUCTCODE, o.SECTIONCODE, o.ORDERSTATUS, o.SEATCOUNT, "
    "o.RECEIVABLES, o.CREATENODE, o.CREATEGROUP, o.CREATEUSER, u.CNAME AS USERNAME, o.CREATETIME, o.PAYEENODE, "
    "o.PAYEEGROUP, o.PAYEE, e.CNAME AS PAYEENAME, o.ORDERHANDLERTIME, o.TERMINALCODE, o.ISSUITE, "
    "o.SALECLASSCODE, o.PAYMODECODE, o.MEMBERID "
    "FROM VKT_ORDER o "
    "LEFT JOIN VKT_USER u ON u.USERCODE = o.CREATEUSER "
    "LEFT JOIN VKT_USER e ON e.USERCODE = o.PAYEE";

// Both order searches and the empty answer go through here, so they share the same fields and
// order. The values in Params must stand in the order of the question marks in the Where text.
Variant Orders(TAppDatabase& db, const TSqlConditions& where) {
  return ResultAnswer(
      db.QueryParams(std::string(kOrderSelect) + where.Where() + " ORDER BY o.ORDERCODE", where.Params()));
}

}  // namespace

// ---- IProductShow ------------------------------------------------------

Variant TProductShow_serv::GetValidPlaceBrief(const std::string&, bool) { throw EAbstractError(); }
Variant TProductShow_serv::GetProductClassBrief(const std::string&) { throw EAbstractError(); }

// The arguments have no names in the request, so they must be read in exactly the order the caller
// wrote them, and all of them before EndRequest. An unknown operation name is left to the base
// class.
void TProductShow_stub::Execute(const std::string& interfaceName, const std::string& operationName) {
  if (operationName == "GetValidPlaceBrief") {
    auto servant = CreateServant<TProductShow_serv>();
    TkxDataBuffer& in = RequestBuffer();
    const std::string context = in.ReadString();
    const bool valid = in.ReadBoolean();
    EndRequest();
    SendVariantReply(*this, servant->GetValidPlaceBrief(context, valid));
  } else if (operationName == "GetProductClassBrief") {
    auto servant = CreateServant<TProductShow_serv>();
    const std::string context = RequestBuffer().ReadString();
    EndRequest();
    SendVariantReply(*this, servant->GetProductClassBrief(context));
  } else {
    TkxORBStub::Execute(interfaceName, operationName);
  }
}

Variant TAppProductShow::GetValidPlaceBrief(const std::string& context, bool valid) {
  const TServiceContext c = ReadServiceContext(context);
  TSqlConditions where;
  where.Add("NODECODE = ?", {c.Node});
  // With false the condition is left out altogether, so valid and invalid places both come back.
  // The text has no question mark, hence the empty value list.
  if (valid) where.Add("ISVALID = 1", {});
  return ResultAnswer(
      db_.QueryParams("SELECT PLACECODE, CNAME, ENAME, CITYCODE FROM VKT_PLACE" + where.Where() + " ORDER BY PLACECODE",
                      where.Params()));
}

Variant TAppProductShow::GetProductClassBrief(const std::string& context) {
  const TServiceContext c = ReadServiceContext(context);
  return ResultAnswer(db_.QueryParams(
      "SELECT PRODUCTCLASSCODE, CNAME, ENAME FROM VKT_PRODUCTCLASS WHERE NODECODE = ? ORDER BY PRODUCTCLASSCODE",
      {c.Node}));
}

// ---- ISaleSearchShow ---------------------------------------------------

Variant TSaleSearchShow_serv::SearchProduct(const std::string&, const Variant&) { throw EAbstractError(); }

void TSaleSearchShow_stub::Execute(const std::string& interfaceName, const std::string& operationName) {
  if (operationName == "SearchProduct") {
    auto servant = CreateServant<TSaleSearchShow_serv>();
    TkxDataBuffer& in = RequestBuffer();
    const std::string context = in.ReadString();
    // The packet stays an opaque variant in the stub. The servant unpacks and checks it, after the
    // request has been ended.
    Variant condition;
    in.ReadOleVariant(condition);
    EndRequest();
    SendVariantReply(*this, servant->SearchProduct(context, condition));
  } else {
    TkxORBStub::Execute(interfaceName, operationName);
  }
}

// The node condition is added every time and the others only when their field holds a value, so a
// condition row with all fields empty lists every performance of the node.
Variant TAppSaleSearchShow::SearchProduct(const std::string& context, const Variant& condition) {
  const TServiceContext c = ReadServiceContext(context);
  const TPacketRow row(PacketArgument(condition, kProductCondition), kProductCondition);
  RequireFields(row, {"FROMDATE", "TODATE", "PLACECODE", "PRODUCTCLASSCODE", "TRADESHOW", "CITYCODE"});
  TSqlConditions where;
  where.Add("p.NODECODE = ?", {c.Node});
  // Whole days: from the first day's start to the start of the day after the last.
  if (const auto from = row.Stamp("FROMDATE")) where.Add("p.HAPPENTIME >= ?", {DayText(*from)});
  // The upper bound is exclusive. With TODATE on the 3rd at 10:00, the bound is the start of the
  // 4th, so a performance at 23:30 on the 3rd is found and one at 00:00 on the 4th is not.
  if (const auto to = row.Stamp("TODATE")) where.Add("p.HAPPENTIME < ?", {NextDayText(*to)});
  if (const auto place = Given(row, "PLACECODE")) where.Add("p.PLACECODE = ?", {*place});
  if (const auto cls = Given(row, "PRODUCTCLASSCODE")) where.Add("p.PRODUCTCLASSCODE = ?", {*cls});
  // The city belongs to the place, not to the performance, which is why the query joins VKT_PLACE.
  // Without a city, the left join keeps performances whose place has no row; with one, they drop
  // out because their CITYCODE is null.
  if (const auto city = Given(row, "CITYCODE")) where.Add("l.CITYCODE = ?", {*city});
  return ResultAnswer(db_.QueryParams(
      "SELECT p.PRODUCTCODE, p.PLACECODE, p.HAPPENTIME, p.CNAME, p.ENAME, p.ISREGIE, p.PLACEGROUP, p.CREATEGROUP, "
      "p.PRODUCTCLASSCODE, p.CHINESEURL, p.ENGLISHURL, p.PRODUCTINTRO, p.USERREGTYPE, p.POINTEDENTREPRENEUR, "
      "p.PRODUCTOWNERGROUP FROM VKT_PRODUCT p "
      "LEFT JOIN VKT_PLACE l ON l.NODECODE = p.NODECODE AND l.PLACECODE = p.PLACECODE" +
          where.Where() + " ORDER BY p.HAPPENTIME, p.PRODUCTCODE",
      where.Params()));
}

// ---- IPrivilegeShow ----------------------------------------------------

Variant TPrivilegeShow_serv::GetAllGroupBrief(const std::string&) { throw EAbstractError(); }
Variant TPrivilegeShow_serv::GetUserBrief(const std::string&, const std::string&) { throw EAbstractError(); }
Variant TPrivilegeShow_serv::GetTerminalBrief(const std::string&, const std::string&) { throw EAbstractError(); }

void TPrivilegeShow_stub::Execute(const std::string& interfaceName, const std::string& operationName) {
  // GetUserBrief and GetTerminalBrief take the same two strings, so they share one branch and this
  // flag picks the servant method at the end.
  const bool users = operationName == "GetUserBrief";
  if (operationName == "GetAllGroupBrief") {
    auto servant = CreateServant<TPrivilegeShow_serv>();
    const std::string context = RequestBuffer().ReadString();
    EndRequest();
    SendVariantReply(*this, servant->GetAllGroupBrief(context));
  } else if (users || operationName == "GetTerminalBrief") {
    auto servant = CreateServant<TPrivilegeShow_serv>();
    TkxDataBuffer& in = RequestBuffer();
    const std::string context = in.ReadString();
    const std::string group = in.ReadString();
    EndRequest();
    SendVariantReply(*this, users ? servant->GetUserBrief(context, group) : servant->GetTerminalBrief(context, group));
  } else {
    TkxORBStub::Execute(interfaceName, operationName);
  }
}

Variant TAppPrivilegeShow::GetAllGroupBrief(const std::string& context) {
  const TServiceContext c = ReadServiceContext(context);
  return ResultAnswer(
      db_.QueryParams("SELECT GROUPCODE, CNAME, ENAME FROM VKT_GROUP WHERE NODECODE = ? ORDER BY GROUPCODE", {c.Node}));
}

// The code column is renamed to CODE here and in GetTerminalBrief, so both lists have the same
// three fields and a client can treat them alike.
Variant TAppPrivilegeShow::GetUserBrief(const std::string& context, const std::string& group) {
  const TServiceContext c = ReadServiceContext(context);
  return ResultAnswer(db_.QueryParams(
      "SELECT USERCODE AS CODE, CNAME, ENAME FROM VKT_USER WHERE NODECODE = ? AND GROUPCODE = ? ORDER BY USERCODE",
      {c.Node, group}));
}

Variant TAppPrivilegeShow::GetTerminalBrief(const std::string& context, const std::string& group) {
  const TServiceContext c = ReadServiceContext(context);
  return ResultAnswer(db_.QueryParams(
      "SELECT TERMINALCODE AS CODE, CNAME, ENAME FROM VKT_TERMINAL WHERE NODECODE = ? AND GROUPCODE = ? "
      "ORDER BY TERMINALCODE",
      {c.Node, group}));
}

// ---- IMapSeatShow ------------------------------------------------------

Variant TMapSeatShow_serv::GetSection(const std::string&, const std::string&, const std::string&) {
  throw EAbstractError();
}

void TMapSeatShow_stub::Execute(const std::string& interfaceName, const std::string& operationName) {
  if (operationName == "GetSection") {
    auto servant = CreateServant<TMapSeatShow_serv>();
    TkxDataBuffer& in = RequestBuffer();
    const std::string context = in.ReadString();
    const std::string product = in.ReadString();
    const std::string section = in.ReadString();
    EndRequest();
    SendVariantReply(*this, servant->GetSection(context, product, section));
  } else {
    TkxORBStub::Execute(interfaceName, operationName);
  }
}

// Reads the section, its floors and its rows as three flat results, then nests them from the
// inside out into one packet.
Variant TAppMapSeatShow::GetSection(const std::string& context, const std::string& product,
                                    const std::string& section) {
  const TServiceContext c = ReadServiceContext(context);
  // All three statements name node, product and section in this order, so they can share the one
  // list of values.
  const std::vector<TSqlParam> key{c.Node, product, section};
  TDataPacket sections = BuildResultModel(db_.QueryParams(
      "SELECT SECTIONCODE, CNAME, DESCRIPTION, BACKPIC, EXTRASTRING, CELLROWS, CELLCOLUMNS, STYLE FROM VKT_SECTION "
      "WHERE NODECODE = ? AND PRODUCTCODE = ? AND SECTIONCODE = ?",
      key));
  TDataPacket floors =
      BuildResultModel(db_.QueryParams("SELECT SECTIONCODE, FLOORNO, NAME, EXTRASTRING FROM VKT_FLOOR "
                                       "WHERE NODECODE = ? AND PRODUCTCODE = ? AND SECTIONCODE = ? ORDER BY FLOORNO",
                                       key));
  // FLOORLINK comes first because the nesting below matches it by position to the floor's FLOORNO.
  // It serves as the link and is not among the fields a client should expect in qryRow.
  TDataPacket rows = BuildResultModel(
      db_.QueryParams("SELECT FLOORNO AS FLOORLINK, ROWNO, NAME, ROWKIND FROM VKT_ROW "
                      "WHERE NODECODE = ? AND PRODUCTCODE = ? AND SECTIONCODE = ? ORDER BY FLOORNO, ROWNO",
                      key));
  // The 1 in braces is the zero-based position of FLOORNO in the floors' select list, and the
  // second 1 takes the first column of the rows as the link. A floor with FLOORNO 2 thus receives
  // the rows whose FLOORLINK is 2. Changing either select list means adjusting these numbers. This
  // step must precede the next one, which moves the floors away.
  NestDetails(floors, {1}, std::move(rows), 1, "qryRow");
  // One section at most: every floor of the key belongs to it.
  NestDetails(sections, {}, std::move(floors), 0, "qryFloor");
  return PacketAnswer(sections);
}

// ---- IBackGroundReclaim ------------------------------------------------

Variant TBackGroundReclaim_serv::GetOrderBySaleInfo(const std::string&, const Variant&) { throw EAbstractError(); }
Variant TBackGroundReclaim_serv::GetOrderBySeatInfo(const std::string&, const Variant&) { throw EAbstractError(); }

void TBackGroundReclaim_stub::Execute(const std::string& interfaceName, const std::string& operationName) {
  // Both operations send a context and a condition packet, so the reading is shared and only the
  // servant call differs.
  const bool sale = operationName == "GetOrderBySaleInfo";
  if (sale || operationName == "GetOrderBySeatInfo") {
    auto servant = CreateServant<TBackGroundReclaim_serv>();
    TkxDataBuffer& in = RequestBuffer();
    const std::string context = in.ReadString();
    Variant condition;
    in.ReadOleVariant(condition);
    EndRequest();
    SendVariantReply(*this, sale ? servant->GetOrderBySaleInfo(context, condition)
                                 : servant->GetOrderBySeatInfo(context, condition));
  } else {
    TkxORBStub::Execute(interfaceName, operationName);
  }
}

namespace {

// A condition with no record yet (the chooser's conditions are empty until
// their first reset) finds no orders, as an empty product code does.
Variant NoOrders(TAppDatabase& db) {
  TSqlConditions none;
  // A condition that is never true still runs the normal order query, so the client gets a packet
  // with all the order fields and no rows.
  none.Add("0 = 1", {});
  return Orders(db, none);
}

}  // namespace

Variant TAppBackGroundReclaim::GetOrderBySaleInfo(const std::string& context, const Variant& condition) {
  const TServiceContext c = ReadServiceContext(context);
  TDataPacket packet = PacketArgument(condition, kSaleCondition);
  // The row test has to come before the packet is moved into TPacketRow, since the packet must not
  // be used after that.
  if (CurrentRowIndex(packet) < 0) return NoOrders(db_);
  const TPacketRow row(std::move(packet), kSaleCondition);
  RequireFields(row, {"PRODUCTCODE", "USERCODE", "TERMINALCODE", "GROUPCODE", "SEATCOUNT", "BHAPPENTIME", "EHAPPENTIME",
                      "ORDERCODE"});
  TSqlConditions where;
  where.Add("o.NODECODE = ?", {c.Node});
  where.Add("o.PRODUCTCODE = ?", {row.Text("PRODUCTCODE")});
  // Unlike the whole-day bounds of SearchProduct, these compare the time of day as well. With
  // EHAPPENTIME at 18:30:00, an order created at 18:30:00 is found and one at 18:30:01 is not.
  if (const auto from = row.Stamp("BHAPPENTIME")) where.Add("o.CREATETIME >= ?", {StampText(*from)});
  if (const auto to = row.Stamp("EHAPPENTIME")) where.Add("o.CREATETIME <= ?", {StampText(*to)});
  if (const auto user = Given(row, "USERCODE")) where.Add("o.CREATEUSER = ?", {*user});
  if (const auto terminal = Given(row, "TERMINALCODE")) where.Add("o.TERMINALCODE = ?", {*terminal});
  if (const auto group = Given(row, "GROUPCODE")) where.Add("o.CREATEGROUP = ?", {*group});
  // The test asks whether a number was given, not whether it is nonzero, so a seat count of 0 does
  // narrow the search.
  if (const auto seats = row.Integer("SEATCOUNT")) where.Add("o.SEATCOUNT = ?", {*seats});
  if (const auto order = Given(row, "ORDERCODE")) where.Add("o.ORDERCODE = ?", {*order});
  return Orders(db_, where);
}

// Finds orders through their seats. The seat conditions go into a subquery of their own, so an
// order with several matching seats is still listed once.
Variant TAppBackGroundReclaim::GetOrderBySeatInfo(const std::string& context, const Variant& condition) {
  const TServiceContext c = ReadServiceContext(context);
  TDataPacket packet = PacketArgument(condition, kSeatCondition);
  if (CurrentRowIndex(packet) < 0) return NoOrders(db_);
  const TPacketRow row(std::move(packet), kSeatCondition);
  RequireFields(row, {"ProductCode", "SECTIONCODE", "FLOORNO", "ROWNO", "SEATNO", "BARCODE", "MapCode"});
  // These two conditions tie the subquery to the outer order and take no values. They are added
  // unconditionally, so even with no seat field given, an order must hold at least one seat to be
  // listed.
  TSqlConditions seat;
  seat.Add("s.NODECODE = o.NODECODE", {});
  seat.Add("s.ORDERCODE = o.ORDERCODE", {});
  if (const auto section = Given(row, "SECTIONCODE")) seat.Add("s.SECTIONCODE = ?", {*section});
  if (const auto floor = row.Integer("FLOORNO")) seat.Add("s.FLOORNO = ?", {*floor});
  if (const auto rowNo = row.Integer("ROWNO")) seat.Add("s.ROWNO = ?", {*rowNo});
  if (const auto seatNo = row.Integer("SEATNO")) seat.Add("s.SEATNO = ?", {*seatNo});
  // The ticket is left-joined, so seats without one count as long as no bar code is given. A given
  // bar code rules them out, as their BARCODE is null.
  if (const auto barcode = Given(row, "BARCODE")) seat.Add("t.BARCODE = ?", {*barcode});

  // The values must follow the question marks of the finished text, so the seat conditions,
  // completed above, are added last. With MapCode M1, section A and row 5, the bound values are
  // node, product, M1, A, 5.
  TSqlConditions where;
  where.Add("o.NODECODE = ?", {c.Node});
  where.Add("o.PRODUCTCODE = ?", {row.Text("ProductCode")});
  // The map is a property of the product, so a MapCode that differs from the product's own leaves
  // no orders at all, whatever the seat conditions say.
  if (const auto map = Given(row, "MapCode"))
    where.Add(
        "EXISTS (SELECT 1 FROM VKT_PRODUCT p WHERE p.NODECODE = o.NODECODE AND p.PRODUCTCODE = o.PRODUCTCODE "
        "AND p.MAPCODE = ?)",
        {*map});
  where.Add(
      "EXISTS (SELECT 1 FROM VKT_SEAT s LEFT JOIN VKT_TICKET t ON t.TICKETCODE = s.TICKETCODE" + seat.Where() + ")",
      seat.Params());
  return Orders(db_, where);
}

// ---- registration ------------------------------------------------------

void Initialize_ChooserServices() {
  // These names must agree with the ones compared in ChooserServantClass, or an interface would
  // have a stub but no working servant.
  RegisterORBStub("IProductShow", TkxORBStubClassOf<TProductShow_stub>());
  RegisterORBStub("ISaleSearchShow", TkxORBStubClassOf<TSaleSearchShow_stub>());
  RegisterORBStub("IPrivilegeShow", TkxORBStubClassOf<TPrivilegeShow_stub>());
  RegisterORBStub("IMapSeatShow", TkxORBStubClassOf<TMapSeatShow_stub>());
  RegisterORBStub("IBackGroundReclaim", TkxORBStubClassOf<TBackGroundReclaim_stub>());
}

// The result is a factory that builds a new servant on each call. It holds only a reference to the
// database, as do the servants, so the database must outlive them all.
TkxORBServantClass ChooserServantClass(const std::string& interfaceName, TAppDatabase& db) {
  // The tag pointer is null and never read; it only carries the servant type into the generic
  // lambda, where T is recovered from it.
  auto make = [&db](auto* tag) -> TkxORBServantClass {
    using T = std::remove_pointer_t<decltype(tag)>;
    return [&db] { return std::unique_ptr<TkxORBServant>(std::make_unique<T>(db)); };
  };
  if (SameText(interfaceName, "IProductShow")) return make(static_cast<TAppProductShow*>(nullptr));
  if (SameText(interfaceName, "ISaleSearchShow")) return make(static_cast<TAppSaleSearchShow*>(nullptr));
  if (SameText(interfaceName, "IPrivilegeShow")) return make(static_cast<TAppPrivilegeShow*>(nullptr));
  if (SameText(interfaceName, "IMapSeatShow")) return make(static_cast<TAppMapSeatShow*>(nullptr));
  if (SameText(interfaceName, "IBackGroundReclaim")) return make(static_cast<TAppBackGroundReclaim*>(nullptr));
  // An empty class tells the caller that the name is not one of these five, so the caller must
  // test the result before calling it.
  return TkxORBServantClass();
}
