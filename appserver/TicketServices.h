// Tickets: issuing a seat's ticket, replacing a ticket by a new one, and
// moving reprint applications on; used by the ticket services and by the
// demo data.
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

class TAppDatabase;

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
