// The server's own tables, and the demo database.
//
// Server tables (created by every start when missing):
//   VKT_APP_USER    users that may log in: USERCODE, USERNAME, SALT and
//                   PWDHASH (hex SHA-256 of the salt followed by the password)
//   VKT_APP_MODULE  the modules each user may open: USERCODE, MODULECODE,
//                   MODULENAME
//
// Demo data (--demo; created once, reused when the file already holds it):
//   VKT_NODE                  the box-office sites ("01" and "02")
//   VKT_PRODUCT_ACTION        operations per node; VKT_PRODUCT_ACTION_SHOW its view
//   VKT_SALE_SORT             ticket-sale categories per node
//   VKT_REPORT                one row per booked quantity: NODECODE,
//                             ACCOUNTTIME, ACTIONKIND, SALESORT, AMOUNT, ...;
//                             VKT_REPORT_SHOW its view
//
// Box-office demo (the tables the reprint plug-in's SQL texts and the
// box-office services read; ChooserServices.h and TicketServices.h say what
// each service reads), made relative to the demo's today; DemoDatabase.cpp
// lists the rows of each case:
//   VKT_PLACE_CITY            cities per node: BJ 北京, SH 上海, GZ 广州
//   VKT_GROUP                 sale points G0101..G0105 (node 01), G0201
//   VKT_OBJECT_PROPERTY       group property flags; VKT_OBJECT_PROPERTY_SHOW
//                             its view: G0101 "1", G0102 "0", G0103 "01",
//                             G0104 " 1", G0105 none (only a row of type U)
//   VKT_USER, VKT_TERMINAL    users and terminals of the groups; U0001 and
//                             u0001 differ only in letter case
//   VKT_PLACE                 places TH001..TH005 in three cities, TH004 not
//                             valid
//   VKT_PRODUCTCLASS          product classes 01..05
//   VKT_PRODUCT               performances P0000001..P0000013 (node 01) and
//                             P0000201 (node 02), from yesterday to today + 61
//                             days, with each case of the chooser's group
//                             filter, on a Sunday and a Saturday, at a
//                             place that is not valid
//   VKT_SALECLASS, vkt_PayMode, VKT_MEMBER_IDENTTYPE
//                             sale classes 01..03 per performance, pay modes
//                             1..4, identity document types 1..3
//   VKT_SECTION               sections (VKT_SECTION_SHOW its view, BACKPIC
//                             the section picture); S001C has no floors
//   VKT_FLOOR, VKT_ROW        floors of the sections and rows of the floors
//   VKT_ORDER                 orders OD000001..OD000013, "" and OD020001
//                             (VKT_ORDER_SHOW its view): statuses A, C, R,
//                             seat count 0, the creators U0001, u0001 and
//                             others, fetch ways 1..4 and none, member ids
//                             NULL, -1 and numbers
//   VKT_ORDER_CLIENT          their clients (VKT_ORDER_CLIENT_SHOW its view)
//   VKT_SEAT                  their seats (VKT_SEAT_SHOW its view; states O,
//                             A, G, R, L, and E for seats of no order)
//   VKT_ORDER_DISCOUNT        price, discount, total and seat count per order
//                             and price level (VKT_ORDER_DISCOUNT_SHOW its
//                             view: ordercode, pricelevel, Price, Discount,
//                             TOTALPRICE, SeatAmount)
//   VKT_TICKET                the seats' tickets with what is printed on them
//                             (VKT_TICKET_SHOW its view); a replaced ticket
//                             stays, void
//   VKT_REPRINT_STATUS        SEATCODE, ORDERCODE, STATUS (申请, 允许, 取消,
//                             完成), TICKETCODE
//   VKT_TICKETFACE, VKT_TICKETFACE_ELEMENT
//                             ticket faces and their elements (TSLabel,
//                             TSField, TSImage, TSBar128, TSQRCode); the
//                             pictures they and the sections name are in
//                             appserver/demo-pictures
//   VKT_SEQUENCE              counters of ticket codes, bar codes, serials
//   VKT_SYS_PARAM             per node settings read by the order handler:
//                             MemberConnectQiv ("N" for node 01: members'
//                             sales reported as records; "Y" for 02: as text)
// Join and search keys are indexed: the order-detail, seat and section
// picture statements of the plug-in look every row up through an index.
// Time stamps are stored as text "yyyy-mm-dd hh:nn:ss", so comparing them
// with the date texts of a query ("2024-05-01") orders them by time.
#pragma once

#include <cstdint>
#include <string>

class TAppDatabase;

// The demo operator, whose context the shell sends: node 01, group G0101
// (property flag "1"), user U0001 of user level "N", terminal T0001.
inline constexpr const char* kDemoNode = "01";
inline constexpr const char* kDemoGroup = "G0101";
inline constexpr const char* kDemoUser = "U0001";
inline constexpr const char* kDemoUserLevel = "N";
inline constexpr const char* kDemoTerminal = "T0001";

// The demo operator's context text (the login context's 14-line form).
std::string DemoContextText();

// Creates the server's tables when missing.
void EnsureServerSchema(TAppDatabase& db);

// Creates the demo tables and views when missing and fills them: the report
// rows for the 90 days up to `today` ("yyyy-mm-dd"; empty: the local date)
// unless VKT_REPORT holds rows already, the box-office rows around `today`
// unless VKT_PRODUCT holds rows already. Answers the number of rows written
// (0 when all of it was reused).
int64_t EnsureDemoData(TAppDatabase& db, const std::string& today = std::string());

// Today's local date as "yyyy-mm-dd".
std::string LocalDateText();

// Adds `count` synthetic orders of performance P0000001 (node 01, section
// S001A) to a demo database, for benchmarks: order codes "S0000001" on
// (after the synthetic orders already there), created over the 7 days up to
// `today` (empty: the local date) by three users of two groups, each with a
// client, two seats (price levels A and B, no tickets) and their two price
// level rows. One transaction with prepared statements; 100,000 orders take
// a few seconds. Answers `count`. Raises when the demo data is missing or
// the codes would run out (9,999,999).
int64_t AddSyntheticOrders(TAppDatabase& db, int64_t count, const std::string& today = std::string());
