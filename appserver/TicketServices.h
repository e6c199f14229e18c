// The services of the reprint run and the reprint application: stubs,
// servant bases and the server's working servants of ITicketFaceShow,
// ITPDBPipe2, IReprintTicketShow and ITicketOffice; and the ticket work
// behind them (issuing a seat's ticket, replacing a ticket, moving reprint
// applications on), which the demo data uses too.
//
// Wire form (after the interface and operation names; strings in the broker
// string encoding, a packet as a byte-array variant 0x2011, no packet as a
// null variant). Every reply carries one variant.
//   ITicketFaceShow.GetTicketFace        context, product code -> packet
//   ITPDBPipe2.ExecSQL                   context, statement -> null
//   ITPDBPipe2.SetData                   context, packet, table name -> Integer
//   IReprintTicketShow.CreateNewTicket   context, ticket packet, remark
//                                        packet (or null) -> packet or null
//   ITicketOffice.OutputTicket           context, seat code, code, gift flag,
//                                        sale class code, product code
//                                        (six strings) -> packet
//
// What the working servants read, answer and change (fixed statements with
// bound values; the node is the context's LoginNodeCode):
//   GetTicketFace: the product's faces (VKT_TICKETFACE) ordered by
//     TICKETSTYLE: NODECODE, PRODUCTCODE, TICKETSTYLE, TICKETWIDTH,
//     TICKETHEIGHT, SUBQUANTITY, SUBWIDTH, SUBATLEFT, PRINTNAME, PRINTORDER,
//     BACKPIC and the nested qryElement (VKT_TICKETFACE_ELEMENT: NODECODE,
//     PRODUCTCODE, TICKETSTYLE, ELEMENTNO, ELEMENTTYPE, CAPTION, FONTNAME,
//     FONTHEIGHT, FONTBOLD, FONTITALIC, FONTUNDERLINE, BORDER, ELM_LEFT,
//     ELM_TOP, ELM_WIDTH, ELM_HEIGHT, EXTRASTRING, ordered by ELEMENTNO).
//     Changes nothing.
//   ExecSQL and SetData do not read the context (as the data pipe's GetData).
//   ExecSQL: runs the statement text with the data pipe's guards (no attach,
//     no writable_schema, not the user table, the time limit).
//   SetData: inserts the current version of every row of the packet (rows
//     that are neither an older version nor deleted: with a change log the
//     rows appended since the set was emptied, without one all its rows)
//     into the table, all or none in one transaction; answers the number
//     inserted. An unknown table or a field that is no column of it is
//     refused ("表 X 不存在!", "字段 F 不是表 X 的列").
//   CreateNewTicket: the ticket packet's current (last) row names the old
//     ticket by NODECODE, TICKETCODE and BARCODE. In one transaction: a new
//     ticket with the old one's printed values, a new ticket code, bar code
//     and serial, PRINTTIME now; the old ticket becomes void; the seat holds
//     the new one. Answers the new ticket's row (TicketColumns below). No
//     ticket with that node, code and bar code: a null variant, nothing
//     changed. A void ticket (replaced already) is refused, nothing changed.
//     The remark packet is checked to be a packet (or null) and not read.
//   OutputTicket: code "1" (issue a printed ticket; other codes refused),
//     gift flag "Y" or "N" (GIFTMARK "赠票" for Y). The seat (an integer
//     seat code of the context's node and the product) must exist and have
//     no ticket. In one transaction: a new ticket with the values of the
//     seat, its section, floor, row, order, client and price level, TICKETMARK
//     the name of the sale class, linked to the seat. Answers its row
//     (ReTicketColumns below).
//
//   TicketColumns: NODECODE, BARCODE, PARVALUE, SECTIONNAME, SECTIONENAME,
//   SECTIONDES, SECTIONEDES, FLOORNAME, FLOORENAME, ROWNAME, SEATNAME,
//   SEATDESC, HAPPENTIME, VIPMARK, GIFTMARK, DISCOUNTMARK, TICKETMARK,
//   ORDERNO, CLIENTNAME, IDTYPENAME, IDNUM, TICKETSERIAL, SALETEL,
//   ORDERHANDLERTIME, PRINTTIME, ORDERCODE, PRICEMARK, MEMBERMARK,
//   TICKETCODE; ReTicketColumns the same without NODECODE and TICKETCODE.
//
// A ticket (VKT_TICKET) holds what is printed on it, taken from the seat,
// its section, floor and row, the performance, the order and its client
// when it is issued, so that a reprint prints the same ticket with a new
// ticket code and bar code. Ticket codes ("00000001", 8 digits), bar codes
// (the node code and 10 digits) and ticket serials come from VKT_SEQUENCE
// and are never given out twice: a replaced ticket stays in the table,
// marked void (ISVALID 'N', REPLACEDBY the new code).
#pragma once

#include <cstdint>
#include <string>

#include "ORB/kxORBServer.h"
#include "platform/rtl/Variants.h"

class TAppDatabase;

// ---- ITicketFaceShow -----------------------------------------------------

class TTicketFaceShow_serv : public TkxORBServant {
 public:
  // The bases raise EAbstractError.
  virtual Variant GetTicketFace(const std::string& context, const std::string& product);
};

class TTicketFaceShow_stub : public TkxORBStub {
 public:
  void Execute(const std::string& interfaceName, const std::string& operationName) override;
};

class TAppTicketFaceShow : public TTicketFaceShow_serv {
 public:
  explicit TAppTicketFaceShow(TAppDatabase& db) : db_(db) {}
  Variant GetTicketFace(const std::string& context, const std::string& product) override;

 private:
  TAppDatabase& db_;
};

// ---- ITPDBPipe2 ----------------------------------------------------------

class TTPDBPipe2_serv : public TkxORBServant {
 public:
  virtual void ExecSQL(const std::string& context, const std::string& statement);
  virtual Variant SetData(const std::string& context, const Variant& packet, const std::string& table);
};

class TTPDBPipe2_stub : public TkxORBStub {
 public:
  void Execute(const std::string& interfaceName, const std::string& operationName) override;
};

class TAppDBPipe2 : public TTPDBPipe2_serv {
 public:
  explicit TAppDBPipe2(TAppDatabase& db) : db_(db) {}
  void ExecSQL(const std::string& context, const std::string& statement) override;
  Variant SetData(const std::string& context, const Variant& packet, const std::string& table) override;

 private:
  TAppDatabase& db_;
};

// ---- IReprintTicketShow --------------------------------------------------

class TReprintTicketShow_serv : public TkxORBServant {
 public:
  virtual Variant CreateNewTicket(const std::string& context, const Variant& ticket, const Variant& remark);
};

class TReprintTicketShow_stub : public TkxORBStub {
 public:
  void Execute(const std::string& interfaceName, const std::string& operationName) override;
};

class TAppReprintTicketShow : public TReprintTicketShow_serv {
 public:
  explicit TAppReprintTicketShow(TAppDatabase& db) : db_(db) {}
  Variant CreateNewTicket(const std::string& context, const Variant& ticket, const Variant& remark) override;

 private:
  TAppDatabase& db_;
};

// ---- ITicketOffice -------------------------------------------------------

class TTicketOffice_serv : public TkxORBServant {
 public:
  virtual Variant OutputTicket(const std::string& context, const std::string& seatCode, const std::string& code,
                               const std::string& giftFlag, const std::string& saleClassCode,
                               const std::string& productCode);
};

class TTicketOffice_stub : public TkxORBStub {
 public:
  void Execute(const std::string& interfaceName, const std::string& operationName) override;
};

class TAppTicketOffice : public TTicketOffice_serv {
 public:
  explicit TAppTicketOffice(TAppDatabase& db) : db_(db) {}
  Variant OutputTicket(const std::string& context, const std::string& seatCode, const std::string& code,
                       const std::string& giftFlag, const std::string& saleClassCode,
                       const std::string& productCode) override;

 private:
  TAppDatabase& db_;
};

// Registers the four stubs under their interface names (server start-up).
void Initialize_TicketServices();

// The working servant class for `interfaceName` (one of the four, letter
// case of a to z ignored), or an empty one.
TkxORBServantClass TicketServantClass(const std::string& interfaceName, TAppDatabase& db);

// ---- the ticket work -----------------------------------------------------

// Issues the ticket of seat `seatCode` and links it to the seat: face value
// the price of the seat's price level in its order, GIFTMARK "赠票" for a
// gift, TICKETMARK the name of the sale class `saleClass` of the seat's
// performance (empty when unknown), PRINTTIME `printTime`. Answers the new
// ticket code. Raises when the seat is unknown ("座位 X 不存在") or has a
// ticket already ("座位 X 已出票, 不能再出票"). Runs in the caller's
// transaction.
std::string IssueSeatTicket(TAppDatabase& db, int64_t seatCode, bool gift, const std::string& saleClass,
                            const std::string& printTime);

// Replaces the valid ticket named by node, ticket code and bar code: a new
// ticket with the old one's printed values, a new ticket code, bar code and
// serial and PRINTTIME `printTime`; the old one becomes void and the seat
// holds the new one. Answers the new ticket code, or "" when no ticket has
// that node, code and bar code. Raises for a ticket that is void already
// ("票 X 已作废, 不能重打"). Runs in the caller's transaction.
std::string ReplaceTicket(TAppDatabase& db, const std::string& node, const std::string& ticketCode,
                          const std::string& barcode, const std::string& printTime);

// The next value of the counter `name` in VKT_SEQUENCE (starting at 1).
int64_t NextSequenceValue(TAppDatabase& db, const std::string& name);

// Reprint status values (VKT_REPRINT_STATUS.STATUS).
inline constexpr const char* kReprintApplied = "申请";
inline constexpr const char* kReprintAllowed = "允许";
inline constexpr const char* kReprintCancelled = "取消";
inline constexpr const char* kReprintDone = "完成";

// Moves every seat of order `orderCode` whose reprint status is "申请" to
// `status` ("允许" or "取消"), in one statement. Answers the seats moved, or
// -1 when no order (VKT_ORDER, any node) has that code.
int64_t MoveAppliedReprints(TAppDatabase& db, const std::string& orderCode, const std::string& status);
