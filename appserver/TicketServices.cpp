#include "appserver/TicketServices.h"

#include <cstdio>
#include <vector>

#include "appserver/AppDatabase.h"
#include "appserver/ServiceSupport.h"

namespace {

std::string Digits(int64_t value, int width) {
  char b[32];
  std::snprintf(b, sizeof b, "%0*lld", width, static_cast<long long>(value));
  return b;
}

bool Exists(TAppDatabase& db, const char* sql, const std::string& value) {
  return db.QueryParams(sql, {value}).RowCount > 0;
}

// A ticket code and a bar code that no ticket has had, and the next serial.
struct TNewNumbers {
  std::string Ticket, Barcode;
  int64_t Serial = 0;
};

TNewNumbers NewNumbers(TAppDatabase& db, const std::string& node) {
  TNewNumbers n;
  // A code taken by a ticket that did not come from the counter is skipped.
  do n.Ticket = Digits(NextSequenceValue(db, "TICKETCODE"), 8);
  while (Exists(db, "SELECT 1 FROM VKT_TICKET WHERE TICKETCODE = ?", n.Ticket));
  do n.Barcode = node + Digits(NextSequenceValue(db, "BARCODE"), 10);
  while (Exists(db, "SELECT 1 FROM VKT_TICKET WHERE BARCODE = ?", n.Barcode));
  n.Serial = NextSequenceValue(db, "TICKETSERIAL");
  return n;
}

}  // namespace

int64_t NextSequenceValue(TAppDatabase& db, const std::string& name) {
  db.ExecParams("INSERT INTO VKT_SEQUENCE (NAME, VALUE) VALUES (?, 1) ON CONFLICT (NAME) DO UPDATE SET VALUE = VALUE + 1",
                {name});
  return db.QueryParams("SELECT VALUE FROM VKT_SEQUENCE WHERE NAME = ?", {name}).At(0, 0).Int;
}

std::string IssueSeatTicket(TAppDatabase& db, int64_t seatCode, bool gift, const std::string& saleClass,
                            const std::string& printTime) {
  const TSqlResult seat = db.QueryParams("SELECT NODECODE, IFNULL(TICKETCODE, '') FROM VKT_SEAT WHERE SEATCODE = ?",
                                         {seatCode});
  if (seat.RowCount == 0) throw Exception("座位 " + IntToStr(seatCode) + " 不存在");
  if (!seat.TextOf(seat.At(0, 1)).empty()) throw Exception("座位 " + IntToStr(seatCode) + " 已出票, 不能再出票");
  const TNewNumbers n = NewNumbers(db, std::string(seat.TextOf(seat.At(0, 0))));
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
  db.ExecParams("UPDATE VKT_SEAT SET TICKETCODE = ? WHERE SEATCODE = ?", {n.Ticket, seatCode});
  return n.Ticket;
}

std::string ReplaceTicket(TAppDatabase& db, const std::string& node, const std::string& ticketCode,
                          const std::string& barcode, const std::string& printTime) {
  const TSqlResult old = db.QueryParams(
      "SELECT ISVALID FROM VKT_TICKET WHERE NODECODE = ? AND TICKETCODE = ? AND BARCODE = ?", {node, ticketCode, barcode});
  if (old.RowCount == 0) return std::string();
  if (old.TextOf(old.At(0, 0)) != "Y") throw Exception("票 " + ticketCode + " 已作废, 不能重打");
  const TNewNumbers n = NewNumbers(db, node);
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
  db.ExecParams("UPDATE VKT_TICKET SET ISVALID = 'N', REPLACEDBY = ? WHERE TICKETCODE = ?", {n.Ticket, ticketCode});
  db.ExecParams("UPDATE VKT_SEAT SET TICKETCODE = ? WHERE TICKETCODE = ?", {n.Ticket, ticketCode});
  return n.Ticket;
}

int64_t MoveAppliedReprints(TAppDatabase& db, const std::string& orderCode, const std::string& status) {
  if (db.QueryParams("SELECT 1 FROM VKT_ORDER WHERE ORDERCODE = ? LIMIT 1", {orderCode}).RowCount == 0) return -1;
  return db.QueryParams("UPDATE VKT_REPRINT_STATUS SET STATUS = ? WHERE ORDERCODE = ? AND STATUS = ?",
                        {status, orderCode, std::string(kReprintApplied)})
      .Changes;
}
