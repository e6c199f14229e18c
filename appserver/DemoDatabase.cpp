/*
 * Creates the server's tables and fills an empty database with demo data: ninety days of
 * settlement report rows, and a box office with performances, orders, seats, tickets and ticket
 * faces. EnsureDemoData tests the two halves separately and fills each empty one in a single write
 * transaction. Dates are counted from one given day, and the random report rows start from a fixed
 * seed. The constant tables refer to each other by code, so a code changed in one must be changed
 * in the others. AddSyntheticOrders adds bulk orders later and needs the demo performance
 * P0000001.
 */
#include "appserver/DemoDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

#include "appserver/AppDatabase.h"
#include "appserver/MemberServices.h"
#include "appserver/ServiceSupport.h"
#include "appserver/TicketServices.h"
#include "client/VKTContext.h"

namespace {

// IF NOT EXISTS lets this run on every start without touching tables that are there. It also means
// that a column changed here does not reach a database file made earlier.
const char* const kServerSchema = R"SQL(
CREATE TABLE IF NOT EXISTS VKT_APP_USER (
  USERCODE VARCHAR(16) NOT NULL PRIMARY KEY,
  USERNAME VARCHAR(32),
  SALT VARCHAR(32) NOT NULL,
  PWDHASH VARCHAR(64) NOT NULL
);
CREATE TABLE IF NOT EXISTS VKT_APP_MODULE (
  USERCODE VARCHAR(16) NOT NULL,
  MODULECODE VARCHAR(16) NOT NULL,
  MODULENAME VARCHAR(64),
  PRIMARY KEY (USERCODE, MODULECODE)
);
)SQL";

// The tables behind the settlement report. REPORTID is SQLite's row number under another name, so
// inserts leave it out and SQLite assigns it. The declared types matter beyond storage:
// NUMERIC(18,8) makes AMOUNT a BCD field with eight decimals in the packets. The view passes the
// columns through unchanged, so their declared types remain visible.
const char* const kDemoSchema = R"SQL(
CREATE TABLE IF NOT EXISTS VKT_NODE (
  NODECODE VARCHAR(2) NOT NULL PRIMARY KEY,
  CNAME VARCHAR(64) NOT NULL
);
CREATE TABLE IF NOT EXISTS VKT_PRODUCT_ACTION (
  NODECODE VARCHAR(2) NOT NULL,
  ACTIONCODE VARCHAR(8) NOT NULL,
  CNAME VARCHAR(64) NOT NULL,
  ISVALID SMALLINT NOT NULL DEFAULT 1,
  PRIMARY KEY (NODECODE, ACTIONCODE)
);
CREATE VIEW IF NOT EXISTS VKT_PRODUCT_ACTION_SHOW AS
  SELECT NODECODE, ACTIONCODE, CNAME, ISVALID FROM VKT_PRODUCT_ACTION;
CREATE TABLE IF NOT EXISTS VKT_SALE_SORT (
  NODECODE VARCHAR(2) NOT NULL,
  SORTCODE VARCHAR(2) NOT NULL,
  CNAME VARCHAR(64) NOT NULL,
  PRIMARY KEY (NODECODE, SORTCODE)
);
CREATE TABLE IF NOT EXISTS VKT_REPORT (
  REPORTID INTEGER PRIMARY KEY,
  NODECODE VARCHAR(2) NOT NULL,
  ACCOUNTTIME TIMESTAMP NOT NULL,
  ACTIONKIND VARCHAR(8) NOT NULL,
  SALESORT VARCHAR(2) NOT NULL,
  PRODUCTCODE VARCHAR(16),
  GROUPCODE VARCHAR(8),
  USERCODE VARCHAR(8),
  PRICE NUMERIC(12,2),
  AMOUNT NUMERIC(18,8) NOT NULL,
  MONEY NUMERIC(18,2)
);
CREATE INDEX IF NOT EXISTS VKT_REPORT_NODE_TIME ON VKT_REPORT (NODECODE, ACCOUNTTIME);
CREATE VIEW IF NOT EXISTS VKT_REPORT_SHOW AS
  SELECT REPORTID, NODECODE, ACCOUNTTIME, ACTIONKIND, SALESORT, PRODUCTCODE,
         GROUPCODE, USERCODE, PRICE, AMOUNT, MONEY
  FROM VKT_REPORT;
)SQL";

// The box-office tables and views that the plug-in's SQL texts and the
// services read. Names are spelt as the statements spell them (SQLite
// compares names without regard to case); declared types give the field
// types of the packets (ResultPacket.h).
const char* const kBoxOfficeSchema = R"SQL(
CREATE TABLE IF NOT EXISTS VKT_PLACE_CITY (
  NodeCode CHAR(2) NOT NULL,
  CityCode VARCHAR(8) NOT NULL,
  CName VARCHAR(20),
  PRIMARY KEY (NodeCode, CityCode)
);
CREATE TABLE IF NOT EXISTS VKT_GROUP (
  NODECODE CHAR(2) NOT NULL,
  GROUPCODE VARCHAR(5) NOT NULL,
  CNAME VARCHAR(64),
  ENAME VARCHAR(64),
  OWNERCODE VARCHAR(8),
  GROUPTYPE VARCHAR(2),
  PRIMARY KEY (NODECODE, GROUPCODE)
);
CREATE TABLE IF NOT EXISTS VKT_OBJECT_PROPERTY (
  OBJECTTYPE CHAR(1) NOT NULL,
  OBJECTCODE VARCHAR(20) NOT NULL,
  PROPERTYCODE VARCHAR(8) NOT NULL,
  ObjectProperty VARCHAR(8),
  REMARK VARCHAR(64),
  PRIMARY KEY (OBJECTTYPE, OBJECTCODE, PROPERTYCODE)
);
CREATE VIEW IF NOT EXISTS VKT_OBJECT_PROPERTY_SHOW AS
  SELECT OBJECTTYPE, OBJECTCODE, PROPERTYCODE, ObjectProperty, REMARK FROM VKT_OBJECT_PROPERTY;
CREATE TABLE IF NOT EXISTS VKT_USER (
  USERCODE VARCHAR(8) NOT NULL PRIMARY KEY,
  NODECODE CHAR(2) NOT NULL,
  GROUPCODE VARCHAR(5) NOT NULL,
  CNAME VARCHAR(20),
  ENAME VARCHAR(20),
  USERLEVEL VARCHAR(2)
);
CREATE INDEX IF NOT EXISTS VKT_USER_GROUP ON VKT_USER (NODECODE, GROUPCODE);
CREATE TABLE IF NOT EXISTS VKT_TERMINAL (
  NODECODE CHAR(2) NOT NULL,
  TERMINALCODE VARCHAR(6) NOT NULL,
  GROUPCODE VARCHAR(5) NOT NULL,
  CNAME VARCHAR(64),
  ENAME VARCHAR(64),
  PRIMARY KEY (NODECODE, TERMINALCODE)
);
CREATE INDEX IF NOT EXISTS VKT_TERMINAL_GROUP ON VKT_TERMINAL (NODECODE, GROUPCODE);
CREATE TABLE IF NOT EXISTS VKT_PLACE (
  NODECODE CHAR(2) NOT NULL,
  PLACECODE CHAR(8) NOT NULL,
  CNAME VARCHAR(64),
  ENAME VARCHAR(64),
  CITYCODE VARCHAR(8),
  PLACEGROUP VARCHAR(5),
  ISVALID SMALLINT NOT NULL DEFAULT 1,
  PRIMARY KEY (NODECODE, PLACECODE)
);
CREATE TABLE IF NOT EXISTS VKT_PRODUCTCLASS (
  NODECODE CHAR(2) NOT NULL,
  PRODUCTCLASSCODE VARCHAR(8) NOT NULL,
  CNAME CHAR(64),
  ENAME CHAR(64),
  PRIMARY KEY (NODECODE, PRODUCTCLASSCODE)
);
CREATE TABLE IF NOT EXISTS VKT_PRODUCT (
  NODECODE CHAR(2) NOT NULL,
  PRODUCTCODE CHAR(8) NOT NULL,
  PLACECODE CHAR(5),
  HAPPENTIME TIMESTAMP,
  CNAME VARCHAR(128),
  ENAME VARCHAR(128),
  ISREGIE CHAR(1),
  PLACEGROUP CHAR(5),
  CREATEGROUP CHAR(5),
  PRODUCTCLASSCODE VARCHAR(8),
  CHINESEURL VARCHAR(256),
  ENGLISHURL VARCHAR(256),
  PRODUCTINTRO VARCHAR(1024),
  USERREGTYPE VARCHAR(20),
  POINTEDENTREPRENEUR VARCHAR(5),
  PRODUCTOWNERGROUP VARCHAR(5),
  MAPCODE VARCHAR(8),
  ORDERNO VARCHAR(8),
  SALETEL VARCHAR(128),
  PRIMARY KEY (NODECODE, PRODUCTCODE)
);
CREATE INDEX IF NOT EXISTS VKT_PRODUCT_TIME ON VKT_PRODUCT (NODECODE, HAPPENTIME);
CREATE TABLE IF NOT EXISTS VKT_SECTION (
  NODECODE CHAR(2) NOT NULL,
  PRODUCTCODE CHAR(8) NOT NULL,
  SECTIONCODE CHAR(8) NOT NULL,
  CNAME VARCHAR(20),
  ENAME VARCHAR(16),
  DESCRIPTION VARCHAR(64),
  EDESCRIPTION VARCHAR(64),
  BACKPIC VARCHAR(20),
  EXTRASTRING VARCHAR(259),
  CELLROWS SMALLINT,
  CELLCOLUMNS SMALLINT,
  STYLE CHAR(1),
  PRIMARY KEY (NODECODE, PRODUCTCODE, SECTIONCODE)
);
CREATE INDEX IF NOT EXISTS VKT_SECTION_CODE ON VKT_SECTION (NODECODE, SECTIONCODE);
CREATE VIEW IF NOT EXISTS VKT_SECTION_SHOW AS
  SELECT NODECODE, PRODUCTCODE, SECTIONCODE, CNAME, ENAME, DESCRIPTION, EDESCRIPTION, BACKPIC, EXTRASTRING,
         CELLROWS, CELLCOLUMNS, STYLE
  FROM VKT_SECTION;
CREATE TABLE IF NOT EXISTS VKT_FLOOR (
  NODECODE CHAR(2) NOT NULL,
  PRODUCTCODE CHAR(8) NOT NULL,
  SECTIONCODE VARCHAR(8) NOT NULL,
  FLOORNO SMALLINT NOT NULL,
  NAME VARCHAR(16),
  ENAME VARCHAR(32),
  EXTRASTRING VARCHAR(255),
  PRIMARY KEY (NODECODE, PRODUCTCODE, SECTIONCODE, FLOORNO)
);
CREATE TABLE IF NOT EXISTS VKT_ROW (
  NODECODE CHAR(2) NOT NULL,
  PRODUCTCODE CHAR(8) NOT NULL,
  SECTIONCODE VARCHAR(8) NOT NULL,
  FLOORNO SMALLINT NOT NULL,
  ROWNO SMALLINT NOT NULL,
  NAME VARCHAR(16),
  ROWKIND CHAR(1),
  PRIMARY KEY (NODECODE, PRODUCTCODE, SECTIONCODE, FLOORNO, ROWNO)
);
CREATE TABLE IF NOT EXISTS VKT_SALECLASS (
  NODECODE CHAR(2) NOT NULL,
  PRODUCTCODE CHAR(8) NOT NULL,
  SALECLASSCODE VARCHAR(20) NOT NULL,
  CNAME VARCHAR(64),
  PRIMARY KEY (NODECODE, PRODUCTCODE, SALECLASSCODE)
);
CREATE TABLE IF NOT EXISTS vkt_PayMode (
  PAYMODECODE VARCHAR(1) NOT NULL PRIMARY KEY,
  CName VARCHAR(32)
);
CREATE TABLE IF NOT EXISTS VKT_MEMBER_IDENTTYPE (
  NODECODE CHAR(2) NOT NULL,
  IDENTTYPEID INTEGER NOT NULL,
  IDENTTYPENAME VARCHAR(64),
  CERTIFICATETYPE VARCHAR(8),
  PRIMARY KEY (NODECODE, IDENTTYPEID)
);
CREATE TABLE IF NOT EXISTS VKT_ORDER (
  NODECODE CHAR(2) NOT NULL,
  ORDERCODE VARCHAR(12) NOT NULL,
  CLIENTTYPE VARCHAR(20),
  PRODUCTCODE VARCHAR(20) NOT NULL,
  SECTIONCODE VARCHAR(8),
  ORDERSTATUS CHAR(1),
  SEATCOUNT INTEGER,
  RECEIVABLES FLOAT,
  CREATENODE CHAR(2),
  CREATEGROUP VARCHAR(20),
  CREATEUSER VARCHAR(5),
  CREATETIME TIMESTAMP,
  PAYEENODE VARCHAR(2),
  PAYEEGROUP VARCHAR(5),
  PAYEE VARCHAR(8),
  ORDERHANDLERTIME TIMESTAMP,
  ORDERHANDLERUSER VARCHAR(8),
  TERMINALCODE VARCHAR(5),
  ISSUITE CHAR(20) NOT NULL DEFAULT '否',
  SALECLASSCODE VARCHAR(20),
  PAYMODECODE VARCHAR(1),
  MEMBERID INTEGER,
  MEMBERCARDNO VARCHAR(20),
  ORDERFROM VARCHAR(20),
  INVOICEHEAD VARCHAR(64),
  ISGIFT CHAR(1),
  FETCHWAY VARCHAR(1),
  ORDERPASSWORD VARCHAR(64),
  ISFEEMEMBER CHAR(1),
  PRIMARY KEY (NODECODE, ORDERCODE)
);
CREATE INDEX IF NOT EXISTS VKT_ORDER_CODE ON VKT_ORDER (ORDERCODE);
CREATE INDEX IF NOT EXISTS VKT_ORDER_PRODUCT ON VKT_ORDER (NODECODE, PRODUCTCODE, CREATETIME);
CREATE VIEW IF NOT EXISTS VKT_ORDER_SHOW AS
  SELECT NODECODE, ORDERCODE, CLIENTTYPE, PRODUCTCODE, SECTIONCODE, ORDERSTATUS, SEATCOUNT, RECEIVABLES, CREATENODE,
         CREATEGROUP, CREATEUSER, CREATETIME, PAYEENODE, PAYEEGROUP, PAYEE, ORDERHANDLERTIME, ORDERHANDLERUSER,
         TERMINALCODE, ISSUITE, SALECLASSCODE, PAYMODECODE, MEMBERID, MEMBERCARDNO, ORDERFROM, INVOICEHEAD, ISGIFT,
         FETCHWAY, ORDERPASSWORD, ISFEEMEMBER
  FROM VKT_ORDER;
CREATE TABLE IF NOT EXISTS VKT_ORDER_CLIENT (
  NODECODE CHAR(2) NOT NULL,
  ORDERCODE VARCHAR(12) NOT NULL,
  CNAME VARCHAR(20),
  CELLPHONE VARCHAR(20),
  COMMENT VARCHAR(255),
  TEL VARCHAR(20),
  CADDRESS VARCHAR(128),
  IDENTTYPEID INTEGER,
  IDENTCODE VARCHAR(20),
  PRIMARY KEY (NODECODE, ORDERCODE)
);
CREATE VIEW IF NOT EXISTS VKT_ORDER_CLIENT_SHOW AS
  SELECT NODECODE, ORDERCODE, CNAME, CELLPHONE, COMMENT, TEL, CADDRESS, IDENTTYPEID, IDENTCODE
  FROM VKT_ORDER_CLIENT;
CREATE TABLE IF NOT EXISTS VKT_SEAT (
  SEATCODE INTEGER PRIMARY KEY,
  NODECODE CHAR(2) NOT NULL,
  PRODUCTCODE CHAR(8) NOT NULL,
  SECTIONCODE CHAR(8) NOT NULL,
  FLOORNO SMALLINT,
  ROWNO SMALLINT,
  SEATNO SMALLINT,
  PRICELEVEL CHAR(1),
  ISADDITION CHAR(1),
  ORDERCODE VARCHAR(16),
  STATUS CHAR(1),
  TICKETCODE VARCHAR(8),
  SEATDESC VARCHAR(64)
);
CREATE INDEX IF NOT EXISTS VKT_SEAT_ORDER ON VKT_SEAT (ORDERCODE);
CREATE INDEX IF NOT EXISTS VKT_SEAT_TICKET ON VKT_SEAT (TICKETCODE);
CREATE VIEW IF NOT EXISTS VKT_SEAT_SHOW AS
  SELECT SEATCODE, NODECODE, PRODUCTCODE, SECTIONCODE, FLOORNO, ROWNO, SEATNO, PRICELEVEL, ISADDITION, ORDERCODE,
         STATUS, TICKETCODE, SEATDESC
  FROM VKT_SEAT;
CREATE TABLE IF NOT EXISTS VKT_ORDER_DISCOUNT (
  NODECODE CHAR(2) NOT NULL,
  ORDERCODE VARCHAR(16) NOT NULL,
  PRICELEVEL CHAR(1) NOT NULL,
  PRICE FLOAT,
  DISCOUNT SMALLINT,
  TOTALPRICE FLOAT,
  SEATAMOUNT INTEGER,
  PRIMARY KEY (ORDERCODE, PRICELEVEL, NODECODE)
);
CREATE VIEW IF NOT EXISTS VKT_ORDER_DISCOUNT_SHOW AS
  SELECT NODECODE, ORDERCODE, PRICELEVEL, PRICE AS Price, DISCOUNT AS Discount, TOTALPRICE,
         SEATAMOUNT AS SeatAmount
  FROM VKT_ORDER_DISCOUNT;
CREATE TABLE IF NOT EXISTS VKT_TICKET (
  TICKETCODE VARCHAR(8) NOT NULL PRIMARY KEY,
  NODECODE VARCHAR(2) NOT NULL,
  BARCODE VARCHAR(24) NOT NULL UNIQUE,
  SEATCODE INTEGER,
  PRODUCTCODE CHAR(8),
  PARVALUE FLOAT,
  SECTIONNAME VARCHAR(16),
  SECTIONENAME VARCHAR(16),
  SECTIONDES VARCHAR(64),
  SECTIONEDES VARCHAR(64),
  FLOORNAME VARCHAR(16),
  FLOORENAME VARCHAR(32),
  ROWNAME VARCHAR(16),
  SEATNAME VARCHAR(16),
  SEATDESC VARCHAR(64),
  HAPPENTIME TIMESTAMP,
  VIPMARK VARCHAR(64),
  GIFTMARK VARCHAR(16),
  DISCOUNTMARK VARCHAR(16),
  TICKETMARK VARCHAR(64),
  ORDERNO VARCHAR(8),
  CLIENTNAME VARCHAR(20),
  IDTYPENAME VARCHAR(64),
  IDNUM VARCHAR(20),
  TICKETSERIAL INTEGER,
  SALETEL VARCHAR(128),
  ORDERHANDLERTIME TIMESTAMP,
  PRINTTIME TIMESTAMP,
  ORDERCODE VARCHAR(8),
  PRICEMARK VARCHAR(16),
  MEMBERMARK VARCHAR(16),
  ISVALID CHAR(1) NOT NULL DEFAULT 'Y',
  REPLACEDBY VARCHAR(8)
);
CREATE INDEX IF NOT EXISTS VKT_TICKET_SEAT ON VKT_TICKET (SEATCODE);
CREATE VIEW IF NOT EXISTS VKT_TICKET_SHOW AS
  SELECT TICKETCODE, NODECODE, BARCODE, SEATCODE, PRODUCTCODE, PARVALUE, SECTIONNAME, SECTIONENAME, SECTIONDES,
         SECTIONEDES, FLOORNAME, FLOORENAME, ROWNAME, SEATNAME, SEATDESC, HAPPENTIME, VIPMARK, GIFTMARK,
         DISCOUNTMARK, TICKETMARK, ORDERNO, CLIENTNAME, IDTYPENAME, IDNUM, TICKETSERIAL, SALETEL,
         ORDERHANDLERTIME, PRINTTIME, ORDERCODE, PRICEMARK, MEMBERMARK, ISVALID, REPLACEDBY
  FROM VKT_TICKET;
CREATE TABLE IF NOT EXISTS VKT_REPRINT_STATUS (
  SEATCODE INTEGER NOT NULL,
  ORDERCODE VARCHAR(16) NOT NULL,
  STATUS VARCHAR(20),
  TICKETCODE VARCHAR(20),
  PRIMARY KEY (SEATCODE, ORDERCODE)
);
CREATE INDEX IF NOT EXISTS VKT_REPRINT_STATUS_ORDER ON VKT_REPRINT_STATUS (ORDERCODE);
CREATE TABLE IF NOT EXISTS VKT_TICKETFACE (
  NODECODE CHAR(2) NOT NULL,
  PRODUCTCODE VARCHAR(8) NOT NULL,
  TICKETSTYLE CHAR(1) NOT NULL,
  TICKETWIDTH SMALLINT,
  TICKETHEIGHT SMALLINT,
  SUBQUANTITY SMALLINT,
  SUBWIDTH SMALLINT,
  SUBATLEFT CHAR(1),
  PRINTNAME VARCHAR(16),
  PRINTORDER VARCHAR(8),
  BACKPIC VARCHAR(16),
  PRIMARY KEY (NODECODE, PRODUCTCODE, TICKETSTYLE)
);
CREATE TABLE IF NOT EXISTS VKT_TICKETFACE_ELEMENT (
  NODECODE CHAR(2) NOT NULL,
  PRODUCTCODE VARCHAR(8) NOT NULL,
  TICKETSTYLE CHAR(1) NOT NULL,
  ELEMENTNO SMALLINT NOT NULL,
  ELEMENTTYPE VARCHAR(8),
  CAPTION VARCHAR(255),
  FONTNAME VARCHAR(16),
  FONTHEIGHT SMALLINT,
  FONTBOLD CHAR(1),
  FONTITALIC CHAR(1),
  FONTUNDERLINE CHAR(1),
  BORDER SMALLINT,
  ELM_LEFT SMALLINT,
  ELM_TOP SMALLINT,
  ELM_WIDTH SMALLINT,
  ELM_HEIGHT SMALLINT,
  EXTRASTRING VARCHAR(255),
  PRIMARY KEY (NODECODE, PRODUCTCODE, TICKETSTYLE, ELEMENTNO)
);
CREATE TABLE IF NOT EXISTS VKT_SEQUENCE (
  NAME VARCHAR(16) NOT NULL PRIMARY KEY,
  VALUE INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS VKT_SYS_PARAM (
  NODECODE VARCHAR(2) NOT NULL,
  PARAMNAME VARCHAR(32) NOT NULL,
  PARAMVALUE VARCHAR(64),
  PRIMARY KEY (NODECODE, PARAMNAME)
);
)SQL";

// The pointers refer to string literals, so rows can be copied freely and own nothing.
struct TNamed {
  const char* code;
  const char* name;
};

// FillReportRows addresses the two nodes by position and gives the first one more rows.
const TNamed kNodes[] = {{"01", "中心售票站"}, {"02", "东城分售票站"}};

// The positions carry meaning in FillReportRows: entry 1, the refund, turns the money negative,
// and entry 4, the gift ticket, sets it to zero. The weights below are matched by position as
// well, so a new entry needs a weight and must not move these two.
const TNamed kActions[] = {
    {"01", "售票"}, {"02", "退票"}, {"03", "换票"}, {"04", "重打票"}, {"05", "赠票"}, {"06", "预订出票"},
};
// Relative frequency of each operation in the demo rows.
const int kActionWeight[] = {60, 8, 6, 4, 7, 15};

// Entry 1, the group sale, may have up to 40 tickets in a report row instead of 8. Its position
// must therefore stay when the list changes.
const TNamed kSorts[] = {
    {"01", "散客售票"}, {"02", "团体售票"}, {"03", "会员售票"},
    {"04", "电话预订"}, {"05", "网络售票"}, {"06", "工作票"},
};
// Matched to kSorts by position. The sum happens to be 100, so the weights read as percent, but
// Pick works with any sum above zero.
const int kSortWeight[] = {45, 15, 12, 8, 15, 5};

// Each price is equally likely in the report rows. The box-office demo has its own prices in
// kDemoPrices.
const int kPrices[] = {80, 120, 180, 280, 380, 580, 880};

// Draws an index with a chance in proportion to its weight, using one random number. The weights
// must not be negative and need a sum above zero, or the range of the draw would be empty.
int Pick(std::mt19937& rng, const int* weights, int count) {
  int total = 0;
  for (int i = 0; i < count; ++i) total += weights[i];
  int r = std::uniform_int_distribution<int>(0, total - 1)(rng);
  for (int i = 0; i < count; ++i) {
    if (r < weights[i]) return i;
    // Taking the passed weight off moves the number into the next entry's range. With the action
    // weights a draw of 65 is not below 60, becomes 5, and is below 8, so entry 1 is chosen.
    r -= weights[i];
  }
  // The draw is below the total, so the loop has returned before this for valid weights.
  return count - 1;
}

// Days from 1970-01-01 of a "yyyy-mm-dd" text.
bool ParseDay(const std::string& text, std::chrono::sys_days& day) {
  int y = 0, m = 0, d = 0;
  // Reads the three numbers and ignores text after them, so a date followed by a time is accepted
  // too.
  if (std::sscanf(text.c_str(), "%d-%d-%d", &y, &m, &d) != 3) return false;
  const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                        std::chrono::day(static_cast<unsigned>(d))};
  // Refuses dates the calendar does not have, such as 2024-02-30. The result is written only on
  // success, so the caller's value is untouched otherwise.
  if (!ymd.ok()) return false;
  day = std::chrono::sys_days(ymd);
  return true;
}

std::string DayText(std::chrono::sys_days day) {
  const std::chrono::year_month_day ymd(day);
  char buf[16];
  // Leading zeros give each date the same length, so that comparing the texts in SQL compares the
  // dates.
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

// Owns one prepared statement for inserts that run many times. Parameters are numbered from 1 and
// keep their values after Run, so a caller must bind again whatever differs in the next row. It
// must not be copied, since both copies would finalize the same statement.
struct TStmt {
  sqlite3_stmt* st = nullptr;
  TStmt(sqlite3* db, const char* sql) {
    // When preparing fails, SQLite sets the statement to null. The destructor does not run after a
    // throwing constructor, and there is then nothing to release.
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) throw ESqlError(sqlite3_errmsg(db));
  }
  ~TStmt() { sqlite3_finalize(st); }
  void Text(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once. Callers bind temporaries and reuse
    // their buffers, which would otherwise be gone or changed when the statement runs.
    sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void Int(int i, int64_t v) { sqlite3_bind_int64(st, i, v); }
  void Real(int i, double v) { sqlite3_bind_double(st, i, v); }
  void Run(sqlite3* db) {
    // SQLITE_DONE is the only good result, so this suits statements that return no rows. A broken
    // key or constraint ends up here as an exception.
    if (sqlite3_step(st) != SQLITE_DONE) throw ESqlError(sqlite3_errmsg(db));
    // Makes the statement ready for the next row; the bound values stay.
    sqlite3_reset(st);
  }
};

}  // namespace

std::string LocalDateText() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // The day is that of the server's time zone, so it changes at local midnight and not at midnight
  // UTC.
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

std::string DemoContextText() {
  // Builds the text that the services take as their first argument. Login node and working node
  // are the same, and so are owner and working domain, so the operator works at home and not on
  // behalf of another node.
  TVKTContext c;
  c.SetLoginNodeCode(kDemoNode);
  c.SetLoginGroupCode(kDemoGroup);
  c.SetLoginUserCode(kDemoUser);
  c.SetLoginUserLevel(kDemoUserLevel);
  c.SetLoginOwnerCode("KWTF");
  c.SetWorkingNodeCode(kDemoNode);
  c.SetWorkingDomainCode("KWTF");
  c.SetTerminalCode(kDemoTerminal);
  c.SetTerminalIdentify("DEMO-TERMINAL-1");
  // The user name and the group name repeat the entries of kDemoUsers and kDemoGroups. The context
  // carries them as plain text, so they must be changed in both places.
  c.SetLoginUserName("张明");
  c.SetLoginGroupName("中心售票处");
  c.SetLoginUserId(1);
  c.SetLoginTerminal(1);
  return c.AsString();
}

void EnsureServerSchema(TAppDatabase& db) {
  // The guard lives to the end of the function and so covers the tables created here as well as
  // those of the member sales.
  TAppDatabase::TInternal internal(db);
  db.Exec(kServerSchema);
  EnsureMemberSaleSchema(db);
}

namespace {

// The settlement report's rows: for each of the 90 days up to `last`.
int64_t FillReportRows(TAppDatabase& db, std::chrono::sys_days last) {
  // The prepared statements below work on the raw handle of the same connection, so their rows
  // belong to the transaction opened next.
  sqlite3* h = db.Handle();
  TWriteTransaction transaction(db);
  {
    // The fill runs when VKT_REPORT is empty, which says nothing about these three tables. Rows
    // left in them would collide with the primary keys of the inserts that follow.
    db.Exec("DELETE FROM VKT_NODE; DELETE FROM VKT_PRODUCT_ACTION; DELETE FROM VKT_SALE_SORT;");
    TStmt node(h, "INSERT INTO VKT_NODE (NODECODE, CNAME) VALUES (?1, ?2)");
    TStmt action(h, "INSERT INTO VKT_PRODUCT_ACTION (NODECODE, ACTIONCODE, CNAME, ISVALID) VALUES (?1, ?2, ?3, 1)");
    TStmt sort(h, "INSERT INTO VKT_SALE_SORT (NODECODE, SORTCODE, CNAME) VALUES (?1, ?2, ?3)");
    // Actions and sale sorts are keyed by node, so each node gets its own full copy of both lists.
    for (const TNamed& n : kNodes) {
      node.Text(1, n.code);
      node.Text(2, n.name);
      node.Run(h);
      for (const TNamed& a : kActions) {
        action.Text(1, n.code);
        action.Text(2, a.code);
        action.Text(3, a.name);
        action.Run(h);
      }
      for (const TNamed& s : kSorts) {
        sort.Text(1, n.code);
        sort.Text(2, s.code);
        sort.Text(3, s.name);
        sort.Run(h);
      }
    }

    TStmt row(h,
              "INSERT INTO VKT_REPORT (NODECODE, ACCOUNTTIME, ACTIONKIND, SALESORT, PRODUCTCODE, GROUPCODE, "
              "USERCODE, PRICE, AMOUNT, MONEY) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    // The fixed seed repeats the same sequence of draws each time, so with the same standard
    // library the same last day gives the same rows. An added, removed or moved draw changes all
    // the rows after it.
    std::mt19937 rng(20240501u);
    int64_t written = 0;
    const int nActions = static_cast<int>(std::size(kActions));
    const int nSorts = static_cast<int>(std::size(kSorts));
    // Runs from 89 days back to the last day itself, which makes 90 days. For 2024-05-15 the first
    // day is 2024-02-16.
    for (int back = 89; back >= 0; --back) {
      const std::string day = DayText(last - std::chrono::days(back));
      for (int n = 0; n < 2; ++n) {
        // Node 01 gets 6 to 14 rows a day and node 02 gets 3 to 8, so each day has rows for both
        // nodes.
        const int perDay = std::uniform_int_distribution<int>(n == 0 ? 6 : 3, n == 0 ? 14 : 8)(rng);
        for (int i = 0; i < perDay; ++i) {
          const int a = Pick(rng, kActionWeight, nActions);
          const int s = Pick(rng, kSortWeight, nSorts);
          // Hours from 9 to 21 keep the rows between 09:00:00 and 21:59:59, so none lies close to
          // midnight and all belong clearly to their day.
          const int hour = std::uniform_int_distribution<int>(9, 21)(rng);
          const int minute = std::uniform_int_distribution<int>(0, 59)(rng);
          const int second = std::uniform_int_distribution<int>(0, 59)(rng);
          char time[16];
          std::snprintf(time, sizeof time, " %02d:%02d:%02d", hour, minute, second);
          // Entry 1 of the sale sorts is the group sale, which may have up to 40 tickets; the
          // others have at most 8.
          const int amount = std::uniform_int_distribution<int>(1, s == 1 ? 40 : 8)(rng);
          const int price =
              kPrices[std::uniform_int_distribution<int>(0, static_cast<int>(std::size(kPrices)) - 1)(rng)];
          char product[16], group[16], user[16];
          // The report has product codes of its own, P0001 to P0012, which are shorter than those
          // in VKT_PRODUCT and match no row there. Each draw has its own statement, which fixes
          // the order in which the numbers are used.
          std::snprintf(product, sizeof product, "P%04d", std::uniform_int_distribution<int>(1, 12)(rng));
          // The group is the node code and a number from 1 to 4, such as 0103 for the third group
          // of node 01.
          std::snprintf(group, sizeof group, "%s%02d", kNodes[n].code, std::uniform_int_distribution<int>(1, 4)(rng));
          std::snprintf(user, sizeof user, "%04d", std::uniform_int_distribution<int>(1, 9)(rng));
          row.Text(1, kNodes[n].code);
          row.Text(2, day + time);
          row.Text(3, kActions[a].code);
          row.Text(4, kSorts[s].code);
          row.Text(5, product);
          row.Text(6, group);
          row.Text(7, user);
          row.Int(8, price);
          row.Int(9, amount);
          // A refund counts negative and a gift ticket counts nothing. Three tickets at 180 give
          // 540 when sold, -540 when refunded and 0 as a gift. The amount column stays positive in
          // all three cases, so a total of tickets that should allow for refunds needs the action
          // kind too.
          row.Int(10, static_cast<int64_t>(amount) * price * (a == 1 ? -1 : 1) * (a == 4 ? 0 : 1));
          row.Run(h);
          ++written;
        }
      }
    }
    // The report becomes visible in one step. An exception before this line leaves without a
    // commit, and the next call finds the report table still empty.
    transaction.Commit();
    return written;
  }
}

// ---- box-office demo -------------------------------------------------------

// Writes rows through fixed statements with bound values and counts them.
class TDemoWriter {
 public:
  // Keeps a reference to the database, which must outlive the writer.
  explicit TDemoWriter(TAppDatabase& db) : db_(db) {}
  // The question marks are bound in the order of the values. Each call counts as one row, so a
  // statement must insert exactly one for the total to be right.
  void Row(const char* sql, std::vector<TSqlParam> values) {
    db_.ExecParams(sql, values);
    ++rows_;
  }
  // Rows written by other code.
  void Count(int64_t rows) { rows_ += rows; }
  int64_t Rows() const { return rows_; }
  TAppDatabase& Db() { return db_; }

 private:
  TAppDatabase& db_;
  // The total that EnsureDemoData finally reports. Rows written by the ticket functions have to be
  // added through Count, since they do not pass through Row.
  int64_t rows_ = 0;
};

// "yyyy-mm-dd hh:nn:00" of the day `offset` days after `today`.
std::string At(std::chrono::sys_days today, int offset, const char* hhnn) {
  // The time must be given as "hh:nn", because it is pasted into the text unchecked. With today
  // 2024-05-15, offset -1 and "10:15" the result is "2024-05-14 10:15:00".
  return DayText(today + std::chrono::days(offset)) + " " + hhnn + ":00";
}

// Days from `today` to the next given weekday (1..7 days ahead).
int DaysToNext(std::chrono::sys_days today, std::chrono::weekday wd) {
  // Starts with tomorrow, so today does not count even when it has the wanted weekday. From
  // Wednesday 2024-05-15 the next Saturday is 3 days ahead and the next Sunday 4; on a Saturday
  // the next Saturday is 7 ahead.
  for (int i = 1; i <= 7; ++i)
    if (std::chrono::weekday(today + std::chrono::days(i)) == wd) return i;
  // Seven days in a row contain each weekday once, so the loop has found it before this.
  return 7;
}

struct TDemoGroup {
  const char *node, *code, *cname, *ename;
};
// The codes are used again by the users, terminals, places, performances and orders below. Group
// G0101 is the one the demo operator logs in with.
const TDemoGroup kDemoGroups[] = {
    {"01", "G0101", "中心售票处", "Central Box Office"}, {"01", "G0102", "东城售票点", "East Town Outlet"},
    {"01", "G0103", "网络售票组", "Online Sales"},       {"01", "G0104", "电话订票组", "Phone Bookings"},
    {"01", "G0105", "团体售票组", "Group Sales"},        {"02", "G0201", "东城分站售票处", "East Branch Office"},
};

// The group property flag rows: "1" for the demo group only; the others show
// the values that do not count ("0", "01", " 1"), a group without a row
// (G0105) and a row of another object type for that group.
struct TDemoProperty {
  const char *type, *code, *value;
};
const TDemoProperty kDemoProperties[] = {
    {"G", "G0101", "1"}, {"G", "G0102", "0"}, {"G", "G0103", "01"}, {"G", "G0104", " 1"}, {"U", "G0105", "1"},
};

struct TDemoUser {
  const char *code, *node, *group, *cname, *ename, *level;
};
// U0001 and u0001 are two users: SQLite compares text keys byte by byte unless told otherwise, so
// both fit under the primary key. They belong to different groups, which makes a comparison that
// ignores letter case show up in the results. One user also has the level in a small letter.
const TDemoUser kDemoUsers[] = {
    {"U0001", "01", "G0101", "张明", "Zhang Ming", "N"}, {"U0002", "01", "G0101", "李华", "Li Hua", "N"},
    {"U0003", "01", "G0101", "王芳", "Wang Fang", "S"},  {"u0001", "01", "G0102", "赵一", "Zhao Yi", "N"},
    {"U0004", "01", "G0102", "陈静", "Chen Jing", "N"},  {"U0005", "01", "G0103", "刘洋", "Liu Yang", "N"},
    {"U0006", "01", "G0104", "周杰", "Zhou Jie", "n"},   {"U0201", "02", "G0201", "孙丽", "Sun Li", "N"},
};

struct TDemoTerminal {
  const char *node, *code, *group, *cname, *ename;
};
// Terminal codes are unique within a node. An order should name a terminal of the group that took
// it, as the demo orders do.
const TDemoTerminal kDemoTerminals[] = {
    {"01", "T0001", "G0101", "一号窗口", "Window 1"},     {"01", "T0002", "G0101", "二号窗口", "Window 2"},
    {"01", "T0003", "G0102", "东城一号窗口", "East 1"},   {"01", "T0004", "G0103", "网络终端", "Web terminal"},
    {"02", "T0201", "G0201", "分站一号窗口", "Branch 1"},
};

struct TDemoCity {
  const char *node, *code, *name;
};
// Cities are kept per node, so the same city appears once for each node that uses it.
const TDemoCity kDemoCities[] = {
    {"01", "BJ", "北京"},
    {"01", "SH", "上海"},
    {"01", "GZ", "广州"},
    {"02", "BJ", "北京"},
};

struct TDemoPlace {
  const char *node, *code, *cname, *ename, *city, *group;
  int valid;
};
// TH004 is the one place that is not valid. It still has a performance, P0000009, so lists of
// places and lists of performances can be seen to differ.
const TDemoPlace kDemoPlaces[] = {
    {"01", "TH001", "国家大剧院", "National Grand Theatre", "BJ", "G0101", 1},
    {"01", "TH002", "保利剧院", "Poly Theatre", "BJ", "G0102", 1},
    {"01", "TH003", "上海大剧院", "Shanghai Grand Theatre", "SH", "G0103", 1},
    {"01", "TH004", "上海音乐厅", "Shanghai Concert Hall", "SH", "G0103", 0},
    {"01", "TH005", "广州大剧院", "Guangzhou Opera House", "GZ", "G0104", 1},
    {"02", "TH201", "东城剧场", "East Town Theatre", "BJ", "G0201", 1},
};

// Uses the city struct because the three columns are the same: node, code and name. The English
// names stand in a separate list in the same order.
const TDemoCity kDemoClasses[] = {
    {"01", "01", "话剧"}, {"01", "02", "音乐会"}, {"01", "03", "歌剧"},
    {"01", "04", "舞蹈"}, {"01", "05", "儿童剧"}, {"02", "01", "话剧"},
};
// Matched to kDemoClasses by position, and FillChooserRows reads as many entries as that list has.
// The last one is the drama class of node 02.
const char* const kDemoClassEnglish[] = {"Drama", "Concert", "Opera", "Dance", "Children's Theatre", "Drama"};

// A performance. `day`: days after today, or kSunday / kSaturday for the
// next such day.
constexpr int kSunday = 1000;
// The two markers lie far outside the real offsets, which run from -1 to 61, so they cannot be
// taken for a number of days.
constexpr int kSaturday = 1001;
// The entries are filled by position. Several neighbouring members have the same type, so the
// compiler would not notice two swapped values.
struct TDemoProduct {
  const char* node;
  const char* code;
  int day;
  const char* time;
  const char *place, *cls, *cname, *ename;
  const char *regie, *createGroup, *pointed, *ownerGroup, *map, *orderNo;
};
// Cases of the performance chooser's record filter (login group G0101):
// P0000001 N by the group; P0000002 Y by the group; P0000003 Y by another
// group (hidden); P0000004 N by another group, pointed to the login group;
// P0000005 N by another group, pointed elsewhere (hidden with the flag "1");
// P0000006 "y" by another group (hidden with the flag "1": y is not Y).
// P0000007 is on a Sunday, P0000008 on a Saturday; P0000009's place is not
// valid (not in the place list); P0000010 is on the 60th day, P0000011 on
// the 61st, P0000012 yesterday and P0000013 this morning.
const TDemoProduct kDemoProducts[] = {
    {"01", "P0000001", 3, "19:30", "TH001", "01", "话剧《茶馆》", "Teahouse", "N", "G0101", "", "G0101", "M001", "A01"},
    {"01", "P0000002", 5, "19:30", "TH003", "02", "新年交响音乐会", "New Year Concert", "Y", "G0101", "", "G0103",
     "M003", "B01"},
    {"01", "P0000003", 8, "14:00", "TH002", "04", "舞剧《朱鹮》", "Crested Ibis", "Y", "G0102", "", "G0102", "M002",
     "C01"},
    {"01", "P0000004", 10, "19:30", "TH005", "03", "歌剧《图兰朵》", "Turandot", "N", "G0102", "G0101", "G0104", "M005",
     "D01"},
    {"01", "P0000005", 12, "19:00", "TH001", "02", "室内乐之夜", "Chamber Music Night", "N", "G0103", "G0104", "G0103",
     "M001", "E01"},
    {"01", "P0000006", 15, "10:30", "TH002", "05", "儿童剧《马兰花》", "The Magic Flower", "y", "G0102", "", "G0102",
     "M002", "F01"},
    {"01", "P0000007", kSunday, "19:30", "TH003", "01", "话剧《雷雨》", "Thunderstorm", "N", "G0101", "", "G0101",
     "M003", "G01"},
    {"01", "P0000008", kSaturday, "14:30", "TH005", "04", "芭蕾舞《天鹅湖》", "Swan Lake", "N", "G0101", "", "G0104",
     "M005", "H01"},
    {"01", "P0000009", 20, "19:30", "TH004", "02", "钢琴独奏音乐会", "Piano Recital", "N", "G0101", "", "G0103", "M004",
     "I01"},
    {"01", "P0000010", 60, "20:00", "TH001", "03", "歌剧《卡门》", "Carmen", "N", "G0101", "", "G0101", "M001", "J01"},
    {"01", "P0000011", 61, "19:30", "TH002", "01", "话剧《日出》", "Sunrise", "N", "G0101", "", "G0102", "M002", "K01"},
    {"01", "P0000012", -1, "19:30", "TH001", "02", "民乐音乐会", "Folk Music Concert", "N", "G0101", "", "G0101",
     "M001", "L01"},
    {"01", "P0000013", 0, "10:00", "TH003", "05", "童话剧《白雪公主》", "Snow White", "N", "G0101", "", "G0103", "M003",
     "M01"},
    {"02", "P0000201", 4, "19:30", "TH201", "01", "话剧《家》", "The Family", "N", "G0201", "", "G0201", "M201", "N01"},
};

// Finds the group of a performance's place, so that the performance row repeats what the place row
// says. The comparison goes through std::string because comparing the pointers would compare
// addresses. An unknown place gives an empty group.
const char* PlaceGroupOf(const char* node, const char* place) {
  for (const TDemoPlace& p : kDemoPlaces)
    if (std::string(p.node) == node && std::string(p.code) == place) return p.group;
  return "";
}

// Writes the rows that the lists and choosers read. The inserts are plain ones, so a row already
// present stops the whole fill with a key error; EnsureDemoData calls this only while there are no
// performances.
void FillChooserRows(TDemoWriter& w, std::chrono::sys_days today) {
  for (const TDemoCity& c : kDemoCities)
    w.Row("INSERT INTO VKT_PLACE_CITY (NodeCode, CityCode, CName) VALUES (?, ?, ?)", {c.node, c.code, c.name});
  for (const TDemoGroup& g : kDemoGroups)
    w.Row("INSERT INTO VKT_GROUP (NODECODE, GROUPCODE, CNAME, ENAME, OWNERCODE, GROUPTYPE) VALUES (?, ?, ?, ?, ?, ?)",
          {g.node, g.code, g.cname, g.ename, "KWTF", "1"});
  for (const TDemoProperty& p : kDemoProperties)
    w.Row(
        "INSERT INTO VKT_OBJECT_PROPERTY (OBJECTTYPE, OBJECTCODE, PROPERTYCODE, ObjectProperty, REMARK) "
        "VALUES (?, ?, '01', ?, '专卖演出可见')",
        {p.type, p.code, p.value});
  for (const TDemoUser& u : kDemoUsers)
    w.Row("INSERT INTO VKT_USER (USERCODE, NODECODE, GROUPCODE, CNAME, ENAME, USERLEVEL) VALUES (?, ?, ?, ?, ?, ?)",
          {u.code, u.node, u.group, u.cname, u.ename, u.level});
  for (const TDemoTerminal& t : kDemoTerminals)
    w.Row("INSERT INTO VKT_TERMINAL (NODECODE, TERMINALCODE, GROUPCODE, CNAME, ENAME) VALUES (?, ?, ?, ?, ?)",
          {t.node, t.code, t.group, t.cname, t.ename});
  for (const TDemoPlace& p : kDemoPlaces)
    w.Row(
        "INSERT INTO VKT_PLACE (NODECODE, PLACECODE, CNAME, ENAME, CITYCODE, PLACEGROUP, ISVALID) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {p.node, p.code, p.cname, p.ename, p.city, p.group, int64_t{p.valid}});
  // The index is needed to read the Chinese and English names from their two parallel lists.
  for (size_t i = 0; i < std::size(kDemoClasses); ++i)
    w.Row("INSERT INTO VKT_PRODUCTCLASS (NODECODE, PRODUCTCLASSCODE, CNAME, ENAME) VALUES (?, ?, ?, ?)",
          {kDemoClasses[i].node, kDemoClasses[i].code, kDemoClasses[i].name, kDemoClassEnglish[i]});
  for (const TDemoProduct& p : kDemoProducts) {
    // Replaces the weekday markers by a real offset. For Wednesday 2024-05-15 P0000008 gets 3 days
    // and P0000007 gets 4; other performances keep the offset from the table, which may be 0 or
    // negative.
    const int day = p.day == kSunday     ? DaysToNext(today, std::chrono::Sunday)
                    : p.day == kSaturday ? DaysToNext(today, std::chrono::Saturday)
                                         : p.day;
    // A std::string, so that the code can be joined to the texts below.
    const std::string code = p.code;
    w.Row(
        "INSERT INTO VKT_PRODUCT (NODECODE, PRODUCTCODE, PLACECODE, HAPPENTIME, CNAME, ENAME, ISREGIE, PLACEGROUP, "
        "CREATEGROUP, PRODUCTCLASSCODE, CHINESEURL, ENGLISHURL, PRODUCTINTRO, USERREGTYPE, POINTEDENTREPRENEUR, "
        "PRODUCTOWNERGROUP, MAPCODE, ORDERNO, SALETEL) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?)",
        {p.node, code, p.place, At(today, day, p.time), p.cname, p.ename, p.regie, PlaceGroupOf(p.node, p.place),
         p.createGroup, p.cls, "https://tickets.example/zh/" + code, "https://tickets.example/en/" + code,
         std::string(p.cname) + "，" + p.ename + "。演出时长约两小时，请提前三十分钟入场。", "N", p.pointed,
         p.ownerGroup, p.map, p.orderNo, "订票热线 010-66550000"});
  }
}

// Sections with their floors; each floor has `rows` rows. A section without
// floors: none.
struct TDemoFloor {
  // Floor numbers are given and not counted, and they need not start at 1: the balcony of P0000001
  // is floor 3. Seats refer to a floor by this number.
  int no;
  const char *name, *ename;
  int rows;
};
struct TDemoSection {
  const char *product, *code, *cname, *ename, *description, *edescription, *backpic;
  std::vector<TDemoFloor> floors;
};
// The insert statements put all of these sections in node 01, so their performances must belong to
// that node. S001C has no floors at all, which gives a section whose nested list is empty.
const TDemoSection kDemoSections[] = {
    {"P0000001",
     "S001A",
     "池座",
     "Stalls",
     "一层池座, 舞台正前方",
     "Stalls, in front of the stage",
     "sec-stalls.png",
     {{1, "一楼前区", "Front stalls", 3}, {2, "一楼后区", "Rear stalls", 2}}},
    {"P0000001", "S001B", "楼座", "Balcony", "二层楼座", "Balcony", "sec-balcony.png", {{3, "二楼", "Balcony", 2}}},
    {"P0000001", "S001C", "包厢", "Boxes", "侧面包厢, 不分楼层", "Side boxes", "sec-box.png", {}},
    {"P0000002", "S002A", "音乐厅", "Hall", "音乐厅一层", "Concert hall", "sec-hall.png", {{1, "一楼", "Ground", 2}}},
    {"P0000004", "S004A", "池座", "Stalls", "歌剧院池座", "Opera stalls", "sec-stalls.png", {{1, "一楼", "Ground", 2}}},
    {"P0000007", "S007A", "池座", "Stalls", "大剧场池座", "Stalls", "sec-stalls.png", {{1, "一楼", "Ground", 2}}},
};

// Prices of the price levels per performance.
struct TDemoPrice {
  const char* product;
  const char* level;
  double price;
};
// Each price level that a demo seat uses needs an entry for its performance. The price 120.5 is
// there so that not all amounts are whole numbers.
const TDemoPrice kDemoPrices[] = {
    {"P0000001", "A", 380},   {"P0000001", "B", 180}, {"P0000002", "A", 280},
    {"P0000002", "B", 120.5}, {"P0000004", "A", 580}, {"P0000007", "A", 220},
};

// Answers 0 for a level without a price, so a forgotten entry shows up as an order that costs
// nothing and not as an error.
double PriceOf(const std::string& product, const std::string& level) {
  for (const TDemoPrice& p : kDemoPrices)
    if (product == p.product && level == p.level) return p.price;
  return 0;
}

// A seat of an order: section, floor, row, number, price level ("" none),
// state, whether it has a ticket, its reprint status (nullptr: none).
struct TDemoSeat {
  // The section is repeated for each seat and should be the one of the order. Floor and row must
  // exist in kDemoSections for the seat to have a named floor and row.
  const char* section;
  int floor, row, no;
  const char *level, *status;
  bool ticket;
  const char* reprint;
};

struct TDemoClient {
  const char *name, *cellphone, *comment, *tel, *address;
  // 0 means no identity document and is stored as NULL. The other numbers are the identity types
  // that FillOrderRows writes.
  int identType;
  const char* identCode;
};

// Stands for NULL in the order table. It cannot be -1, because OD000003 has -1 as a real member id
// and the two cases must stay apart.
constexpr int64_t kNoMember = INT64_MIN;
struct TDemoOrder {
  const char *node, *code, *product, *section, *status, *group, *user;
  int day;
  const char *time, *terminal, *saleClass, *payMode;
  int64_t member;
  const char* fetchWay;
  // Usually -1, which stores the number of seats listed. Other values are stored as given, so an
  // order can state a count that differs from its seats.
  int seatCount;                    // -1: the number of seats
  int discountB;                    // discount of price level B, percent
  std::vector<TDemoClient> client;  // none or one
  std::vector<TDemoSeat> seats;
};

// Orders of the demo performances (created `day` days after today):
//   OD000001  the demo operator's order with allowed reprints: seats with
//             tickets, one without (state A), a gift seat (G), one applied
//             for, one without status; member 10001
//   OD000002  reprint statuses 申请, 取消, 完成 (its ticket replaced once) and
//             none; no member (NULL)
//   OD000003  seat count 0, no seats, member id -1
//   OD000004  seats that all lack a price level
//   OD000005  status C (cancelled)
//   OD000006  by "u0001" (differs from U0001 only in letter case)
//   OD000007  by another user of the demo group; a locked seat (L)
//   OD000008  by a user of another group, terminal T0003
//   ""        an empty order code
//   OD000009  created ten days ago (outside the chooser's first range)
//   OD000010  status R, created today
//   OD000011/12  performance P0000002 (no face of style 1)
//   OD000013  performance P0000004
//   OD020001  node 02
// Fetch ways 1, 2, 3, 4 and none are spread over them.
const std::vector<TDemoOrder>& DemoOrders() {
  // Built on the first call and shared by later ones; callers get a reference to the constant
  // list. The values are given by position, so the order of the members in TDemoOrder must not
  // change without this list.
  static const std::vector<TDemoOrder> orders = {
      {"01",
       "OD000001",
       "P0000001",
       "S001A",
       "A",
       "G0101",
       "U0001",
       -1,
       "10:15",
       "T0001",
       "03",
       "2",
       10001,
       "1",
       -1,
       80,
       {{"刘德明", "13800138001", "请在演出前一小时取票", "010-61234567", "北京市东城区东长安街1号", 1,
         "110101198001011234"}},
       {{"S001A", 1, 1, 1, "A", "O", true, "允许"},
        {"S001A", 1, 1, 2, "A", "O", true, "允许"},
        {"S001A", 1, 1, 3, "A", "A", false, "允许"},
        {"S001A", 1, 1, 4, "B", "G", true, "允许"},
        {"S001A", 1, 1, 5, "B", "O", true, "申请"},
        {"S001A", 1, 1, 6, "B", "O", true, nullptr}}},
      {"01",
       "OD000002",
       "P0000001",
       "S001A",
       "A",
       "G0101",
       "U0001",
       -2,
       "15:40",
       "T0002",
       "01",
       "1",
       kNoMember,
       "2",
       -1,
       100,
       {{"王建国", "13900139002", "", "010-62345678", "北京市海淀区中关村大街27号", 2, "E12345678"}},
       {{"S001A", 1, 2, 1, "A", "O", true, "申请"},
        {"S001A", 1, 2, 2, "A", "O", true, "取消"},
        {"S001A", 1, 2, 3, "A", "O", true, "完成"},
        {"S001A", 1, 2, 4, "A", "O", true, nullptr}}},
      {"01",
       "OD000003",
       "P0000001",
       "S001A",
       "A",
       "G0101",
       "U0001",
       -3,
       "09:05",
       "T0001",
       "01",
       "1",
       -1,
       "3",
       0,
       100,
       {{"陈小红", "13700137003", "配送至东城网点", "", "", 0, ""}},
       {}},
      {"01",
       "OD000004",
       "P0000001",
       "S001B",
       "A",
       "G0101",
       "U0001",
       -3,
       "11:30",
       "T0001",
       "01",
       "4",
       kNoMember,
       "4",
       -1,
       100,
       {{"张伟", "13600136004", "", "", "", 0, ""}},
       {{"S001B", 3, 1, 1, "", "A", false, nullptr}, {"S001B", 3, 1, 2, "", "A", false, nullptr}}},
      {"01",
       "OD000005",
       "P0000001",
       "S001B",
       "C",
       "G0101",
       "U0001",
       -4,
       "14:00",
       "T0001",
       "01",
       "1",
       kNoMember,
       "",
       -1,
       100,
       {},
       {{"S001B", 3, 2, 1, "B", "R", false, nullptr}}},
      {"01",
       "OD000006",
       "P0000001",
       "S001A",
       "A",
       "G0102",
       "u0001",
       -2,
       "16:20",
       "T0003",
       "03",
       "2",
       10002,
       "1",
       -1,
       100,
       {{"李娜", "13500135006", "", "", "", 1, "310101199002023456"}},
       {{"S001A", 2, 1, 1, "A", "O", true, nullptr}, {"S001A", 2, 1, 2, "A", "O", true, "允许"}}},
      {"01",
       "OD000007",
       "P0000001",
       "S001B",
       "A",
       "G0101",
       "U0002",
       -1,
       "11:45",
       "T0002",
       "01",
       "1",
       kNoMember,
       "2",
       -1,
       100,
       {},
       {{"S001B", 3, 1, 3, "B", "O", true, nullptr}, {"S001B", 3, 1, 4, "B", "L", false, nullptr}}},
      {"01",
       "OD000008",
       "P0000001",
       "S001A",
       "A",
       "G0102",
       "U0004",
       -5,
       "10:00",
       "T0003",
       "01",
       "1",
       10003,
       "3",
       -1,
       100,
       {{"赵敏", "13400134008", "", "", "", 1, "440101198503034567"}},
       {{"S001A", 2, 2, 1, "B", "A", false, nullptr}}},
      {"01",
       "",
       "P0000001",
       "S001A",
       "A",
       "G0101",
       "U0001",
       -2,
       "12:00",
       "T0001",
       "01",
       "1",
       kNoMember,
       "1",
       1,
       100,
       {},
       {}},
      {"01",
       "OD000009",
       "P0000001",
       "S001A",
       "A",
       "G0101",
       "U0001",
       -10,
       "09:30",
       "T0001",
       "01",
       "1",
       kNoMember,
       "1",
       -1,
       100,
       {},
       {{"S001A", 2, 2, 2, "B", "O", true, nullptr}}},
      {"01",
       "OD000010",
       "P0000001",
       "S001A",
       "R",
       "G0101",
       "U0001",
       0,
       "09:00",
       "T0001",
       "01",
       "1",
       kNoMember,
       "1",
       -1,
       100,
       {},
       {{"S001A", 2, 2, 3, "B", "R", false, nullptr}}},
      {"01",
       "OD000011",
       "P0000002",
       "S002A",
       "A",
       "G0101",
       "U0001",
       -1,
       "13:10",
       "T0001",
       "03",
       "2",
       10001,
       "1",
       -1,
       100,
       {{"刘德明", "13800138001", "", "", "", 1, "110101198001011234"}},
       {{"S002A", 1, 1, 1, "A", "O", true, "允许"}, {"S002A", 1, 1, 2, "B", "O", true, nullptr}}},
      {"01",
       "OD000012",
       "P0000002",
       "S002A",
       "A",
       "G0101",
       "U0003",
       -2,
       "17:00",
       "T0002",
       "01",
       "1",
       kNoMember,
       "2",
       -1,
       100,
       {},
       {{"S002A", 1, 2, 1, "A", "O", true, nullptr}}},
      {"01",
       "OD000013",
       "P0000004",
       "S004A",
       "A",
       "G0101",
       "U0001",
       -1,
       "18:30",
       "T0001",
       "03",
       "2",
       10001,
       "1",
       -1,
       100,
       {{"刘德明", "13800138001", "", "", "", 1, "110101198001011234"}},
       {{"S004A", 1, 1, 1, "A", "O", true, "允许"}}},
      {"02",
       "OD020001",
       "P0000201",
       "",
       "A",
       "G0201",
       "U0201",
       -1,
       "10:30",
       "T0201",
       "01",
       "1",
       kNoMember,
       "1",
       0,
       100,
       {},
       {}},
  };
  return orders;
}

void FillOrderRows(TDemoWriter& w, std::chrono::sys_days today) {
  // These sections belong to node 01, so the node is fixed in the statement. The cell grid of 20
  // by 30 is the same for all of them.
  for (const TDemoSection& sec : kDemoSections) {
    w.Row(
        "INSERT INTO VKT_SECTION (NODECODE, PRODUCTCODE, SECTIONCODE, CNAME, ENAME, DESCRIPTION, EDESCRIPTION, "
        "BACKPIC, EXTRASTRING, CELLROWS, CELLCOLUMNS, STYLE) VALUES ('01', ?, ?, ?, ?, ?, ?, ?, '', 20, 30, 'N')",
        {sec.product, sec.code, sec.cname, sec.ename, sec.description, sec.edescription, sec.backpic});
    for (const TDemoFloor& f : sec.floors) {
      w.Row(
          "INSERT INTO VKT_FLOOR (NODECODE, PRODUCTCODE, SECTIONCODE, FLOORNO, NAME, ENAME, EXTRASTRING) "
          "VALUES ('01', ?, ?, ?, ?, ?, '')",
          {sec.product, sec.code, int64_t{f.no}, f.name, f.ename});
      // Rows are numbered from 1 on each floor. The first one gets the kind V and the others N, so
      // a floor with more than one row shows both kinds.
      for (int r = 1; r <= f.rows; ++r)
        w.Row(
            "INSERT INTO VKT_ROW (NODECODE, PRODUCTCODE, SECTIONCODE, FLOORNO, ROWNO, NAME, ROWKIND) "
            "VALUES ('01', ?, ?, ?, ?, ?, ?)",
            {sec.product, sec.code, int64_t{f.no}, int64_t{r}, std::to_string(r) + "排", r == 1 ? "V" : "N"});
    }
  }
  for (const TDemoProduct& p : kDemoProducts) {
    // Each performance gets the same three sale classes, whose codes are those that the orders use
    // as saleClass.
    const char* classes[][2] = {{"01", "散客票"}, {"02", "团体票"}, {"03", "会员票"}};
    for (const auto& c : classes)
      w.Row("INSERT INTO VKT_SALECLASS (NODECODE, PRODUCTCODE, SALECLASSCODE, CNAME) VALUES (?, ?, ?, ?)",
            {p.node, p.code, c[0], c[1]});
  }
  const char* payModes[][2] = {{"1", "现金"}, {"2", "银行卡"}, {"3", "网上支付"}, {"4", "挂账"}};
  for (const auto& m : payModes) w.Row("INSERT INTO vkt_PayMode (PAYMODECODE, CName) VALUES (?, ?)", {m[0], m[1]});
  const char* identTypes[][3] = {{"1", "身份证", "ID"}, {"2", "护照", "PP"}, {"3", "军官证", "MO"}};
  // The identity types are kept per node, so both nodes get the same three. The id is the digit's
  // value, which works for one-digit codes only.
  for (const char* node : {"01", "02"})
    for (const auto& i : identTypes)
      w.Row(
          "INSERT INTO VKT_MEMBER_IDENTTYPE (NODECODE, IDENTTYPEID, IDENTTYPENAME, CERTIFICATETYPE) "
          "VALUES (?, ?, ?, ?)",
          {node, int64_t{i[0][0] - '0'}, i[1], i[2]});

  TAppDatabase& db = w.Db();
  // The counter is raised before use, so the first seat gets the code 1001. It runs on over all
  // orders and then over the free seats at the end, which keeps the seat codes unique.
  int64_t seatCode = 1000;
  for (const TDemoOrder& o : DemoOrders()) {
    const std::string created = At(today, o.day, o.time);
    // Per price level: seats and total.
    std::vector<std::pair<std::string, int>> levels;
    for (const TDemoSeat& s : o.seats) {
      // Seats without a price level add nothing to the money and get no discount row. OD000004 has
      // only such seats, so its receivables are 0 and it has no rows in VKT_ORDER_DISCOUNT.
      if (!*s.level) continue;
      // A linear search keeps the levels in the order in which the seats name them, and there are
      // at most two per order.
      auto it = std::find_if(levels.begin(), levels.end(), [&](const auto& l) { return l.first == s.level; });
      if (it == levels.end())
        levels.emplace_back(s.level, 1);
      else
        ++it->second;
    }
    // Only level B can have a discount; the others count in full. OD000001 has three A seats at
    // 380, which is 1140, and three B seats at 180 with 80 percent, which is 432, so it comes to
    // 1572.
    double receivables = 0;
    for (const auto& [level, count] : levels)
      receivables += PriceOf(o.product, level) * count * (level == "B" ? o.discountB : 100) / 100.0;
    // Turns the marker into a real NULL. The member id -1 of OD000003 is stored as a number.
    const TSqlParam member = o.member == kNoMember ? TSqlParam(nullptr) : TSqlParam(o.member);
    // Some columns follow from others. Creator and payee are the same user, the handling time is
    // set just for status A, and an order without a member or with a negative id counts as a
    // walk-in customer without a card number.
    w.Row(
        "INSERT INTO VKT_ORDER (NODECODE, ORDERCODE, CLIENTTYPE, PRODUCTCODE, SECTIONCODE, ORDERSTATUS, SEATCOUNT, "
        "RECEIVABLES, CREATENODE, CREATEGROUP, CREATEUSER, CREATETIME, PAYEENODE, PAYEEGROUP, PAYEE, "
        "ORDERHANDLERTIME, ORDERHANDLERUSER, TERMINALCODE, ISSUITE, SALECLASSCODE, PAYMODECODE, MEMBERID, "
        "MEMBERCARDNO, ORDERFROM, INVOICEHEAD, ISGIFT, FETCHWAY, ISFEEMEMBER) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '否', ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {o.node,
         o.code,
         o.member == kNoMember || o.member < 0 ? "散客" : "会员",
         o.product,
         o.section,
         o.status,
         int64_t{o.seatCount < 0 ? static_cast<int>(o.seats.size()) : o.seatCount},
         receivables,
         o.node,
         o.group,
         o.user,
         created,
         o.node,
         o.group,
         o.user,
         *o.status == 'A' ? TSqlParam(created) : TSqlParam(nullptr),
         o.user,
         o.terminal,
         o.saleClass,
         o.payMode,
         member,
         o.member == kNoMember || o.member < 0 ? std::string() : "VIP" + std::to_string(o.member),
         "售票窗口",
         o.client.empty() ? "" : o.client[0].name,
         o.saleClass == std::string("02") ? "Y" : "N",
         o.fetchWay,
         o.member > 0 ? "Y" : "N"});
    // Runs once or not at all, since an order has at most one client. Orders without one have no
    // row in VKT_ORDER_CLIENT.
    for (const TDemoClient& c : o.client)
      w.Row(
          "INSERT INTO VKT_ORDER_CLIENT (NODECODE, ORDERCODE, CNAME, CELLPHONE, COMMENT, TEL, CADDRESS, IDENTTYPEID, "
          "IDENTCODE) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {o.node, o.code, c.name, c.cellphone, c.comment, c.tel, c.address,
           c.identType ? TSqlParam(int64_t{c.identType}) : TSqlParam(nullptr), c.identCode});
    // One row per price level in use. The total is price times seats times percent: 180 * 3 * 80 /
    // 100 = 432 for level B of OD000001. These totals add up to the receivables above, so both
    // formulas must be changed together.
    for (const auto& [level, count] : levels) {
      const double price = PriceOf(o.product, level);
      const int discount = level == "B" ? o.discountB : 100;
      w.Row(
          "INSERT INTO VKT_ORDER_DISCOUNT (NODECODE, ORDERCODE, PRICELEVEL, PRICE, DISCOUNT, TOTALPRICE, SEATAMOUNT) "
          "VALUES (?, ?, ?, ?, ?, ?, ?)",
          {o.node, o.code, level, price, int64_t{discount}, price * count * discount / 100.0, int64_t{count}});
    }
    for (const TDemoSeat& s : o.seats) {
      const int64_t code = ++seatCode;
      // The seat is written without a ticket at first. IssueSeatTicket gets nothing but the seat
      // code to find it by, so the row must exist before the call.
      w.Row(
          "INSERT INTO VKT_SEAT (SEATCODE, NODECODE, PRODUCTCODE, SECTIONCODE, FLOORNO, ROWNO, SEATNO, PRICELEVEL, "
          "ISADDITION, ORDERCODE, STATUS, TICKETCODE, SEATDESC) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'N', ?, ?, NULL, ?)",
          {code, o.node, o.product, s.section, int64_t{s.floor}, int64_t{s.row}, int64_t{s.no}, s.level, o.code,
           s.status, std::to_string(s.row) + "排" + std::to_string(s.no) + "号"});
      if (s.ticket) {
        // State G marks a gift seat and is passed on as such. The order's creation time serves as
        // the ticket's time.
        std::string ticket = IssueSeatTicket(db, code, *s.status == 'G', o.saleClass, created);
        // The ticket function writes through the database and not through the writer, so its rows
        // are added to the count by hand.
        w.Count(2);
        if (s.reprint && std::string(s.reprint) == kReprintDone) {
          // A finished reprint: the seat holds the replacing ticket.
          const TSqlResult t = db.QueryParams("SELECT BARCODE FROM VKT_TICKET WHERE TICKETCODE = ?", {ticket});
          const std::string old = ticket;
          ticket = ReplaceTicket(db, o.node, old, std::string(t.TextOf(t.At(0, 0))), At(today, 0, "08:30"));
          w.Count(3);
          ticket = old;  // the status row names the ticket the application was made for
        }
        // A status row is written only for seats that have a status. A seat with nullptr gets
        // none, which is a different case from a status with some other text.
        if (s.reprint)
          w.Row("INSERT INTO VKT_REPRINT_STATUS (SEATCODE, ORDERCODE, STATUS, TICKETCODE) VALUES (?, ?, ?, ?)",
                {code, o.code, s.reprint, ticket});
      } else if (s.reprint) {
        // The third seat of OD000001 has an allowed reprint although no ticket was issued for it.
        // Its status row therefore carries an empty ticket code.
        w.Row("INSERT INTO VKT_REPRINT_STATUS (SEATCODE, ORDERCODE, STATUS, TICKETCODE) VALUES (?, ?, ?, '')",
              {code, o.code, s.reprint});
      }
    }
  }
  // Seats of no order yet.
  for (int no = 1; no <= 4; ++no)
    w.Row(
        "INSERT INTO VKT_SEAT (SEATCODE, NODECODE, PRODUCTCODE, SECTIONCODE, FLOORNO, ROWNO, SEATNO, PRICELEVEL, "
        "ISADDITION, ORDERCODE, STATUS, TICKETCODE, SEATDESC) VALUES (?, '01', 'P0000001', 'S001A', 1, 3, ?, 'B', "
        "'N', NULL, 'E', NULL, ?)",
        {++seatCode, int64_t{no}, "3排" + std::to_string(no) + "号"});
}

// Ticket faces: 4 x 2 inches with a stub of 1 inch at the right, each with
// elements of every kind the ticket-face control draws (positions and sizes
// in 0.01 inch, font heights in points). "文泉驿微米黑" is the WenQuanYi Micro
// Hei family under its Chinese name, which fits FONTNAME's 16 bytes.
struct TDemoFace {
  const char *product, *style, *title, *font, *backpic;
};
// Codes and styles form the key together with the node, so a performance may have several faces
// but one per style. The title takes the place of the empty caption in kDemoElements.
const TDemoFace kDemoFaces[] = {
    {"P0000001", "1", "中心售票站 入场券", "文泉驿微米黑", "face-bg.png"},
    {"P0000001", "2", "中心售票站 赠票", "Noto Sans CJK SC", ""},
    // No face of style 1: the first face is of style 2.
    {"P0000002", "2", "新年音乐会 入场券", "Noto Sans CJK SC", "face-bg.png"},
    {"P0000002", "3", "新年音乐会 团体票", "Noto Sans CJK SC", ""},
    {"P0000004", "1", "歌剧 入场券", "Noto Sans CJK SC", "face-bg.png"},
    {"P0000007", "1", "话剧 入场券", "文泉驿微米黑", ""},
};

struct TDemoElement {
  const char *type, *caption;
  // Also decides whether the element gets a font name. Bar codes and images have 0 here and keep
  // their own caption.
  int height;  // font height in points; 0: no text
  const char *bold, *italic, *underline;
  int border, left, top, width, elmHeight;
  const char* extra;
};
// The list is shared by all faces. The main part is 300 wide and the stub begins there, so the
// elements of the stub start at 305 and end at 395, inside the total width of 400.
const TDemoElement kDemoElements[] = {
    {"TSImage", "", 0, "N", "N", "N", 0, 10, 10, 60, 40, "0|logo.png"},
    {"TSLabel", "", 14, "Y", "N", "N", 0, 80, 8, 210, 26, ""},  // the face's title
    {"TSField", "FULLSEATNAME", 11, "Y", "N", "N", 0, 80, 40, 210, 22, ""},
    {"TSField", "HAPPENTIME", 10, "N", "N", "N", 0, 80, 64, 150, 18, ""},
    {"TSField", "DAYOFWEEK", 10, "N", "N", "N", 0, 230, 64, 60, 18, ""},
    {"TSLabel", "票价:", 10, "N", "N", "N", 0, 10, 96, 50, 20, ""},
    {"TSField", "PARVALUE", 12, "Y", "N", "N", 1, 60, 94, 80, 24, ""},
    {"TSField", "GIFTMARK", 10, "N", "Y", "N", 0, 150, 96, 60, 20, ""},
    {"TSBar128", "BARCODE", 0, "N", "N", "N", 0, 10, 130, 200, 50, ""},
    {"TSQRCode", "QRCODE", 0, "N", "N", "N", 0, 220, 95, 80, 80, ""},
    {"TSField", "TICKETSERIAL", 8, "N", "N", "N", 0, 220, 180, 80, 14, ""},
    {"TSField", "SECTIONNAME", 10, "Y", "N", "N", 0, 305, 20, 90, 20, ""},
    {"TSField", "SEATNAME", 10, "N", "N", "N", 0, 305, 45, 90, 20, ""},
    {"TSField", "ORDERCODE", 9, "N", "N", "Y", 0, 305, 70, 90, 18, ""},
    {"TSLabel", "副券", 9, "N", "N", "N", 1, 305, 170, 90, 20, ""},
};

void FillFaceRows(TDemoWriter& w) {
  for (const TDemoFace& f : kDemoFaces) {
    // The style is given twice because it is stored as the face's style and also as its print
    // order. Width 400 and stub width 100 leave the 300 that the element positions are made for.
    w.Row(
        "INSERT INTO VKT_TICKETFACE (NODECODE, PRODUCTCODE, TICKETSTYLE, TICKETWIDTH, TICKETHEIGHT, SUBQUANTITY, "
        "SUBWIDTH, SUBATLEFT, PRINTNAME, PRINTORDER, BACKPIC) VALUES ('01', ?, ?, 400, 200, 1, 100, 'N', "
        "'TICKET1', ?, ?)",
        {f.product, f.style, f.style, f.backpic});
    // Element numbers start at 1 for each face, since they are part of a key that also holds the
    // performance and the style.
    int no = 0;
    for (const TDemoElement& e : kDemoElements) {
      // An element without a caption but with a font height is the title label and gets the title
      // of the face. The image has neither, so its caption stays empty. The bar codes keep their
      // caption and get no font.
      const bool text = e.height > 0;
      w.Row(
          "INSERT INTO VKT_TICKETFACE_ELEMENT (NODECODE, PRODUCTCODE, TICKETSTYLE, ELEMENTNO, ELEMENTTYPE, CAPTION, "
          "FONTNAME, FONTHEIGHT, FONTBOLD, FONTITALIC, FONTUNDERLINE, BORDER, ELM_LEFT, ELM_TOP, ELM_WIDTH, "
          "ELM_HEIGHT, EXTRASTRING) VALUES ('01', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {f.product, f.style, int64_t{++no}, e.type, *e.caption || !text ? e.caption : f.title, text ? f.font : "",
           int64_t{e.height}, e.bold, e.italic, e.underline, int64_t{e.border}, int64_t{e.left}, int64_t{e.top},
           int64_t{e.width}, int64_t{e.elmHeight}, e.extra});
    }
  }
}

// Writes the whole box office in one transaction, so performances without their orders or faces
// are not left behind. That matters because EnsureDemoData takes any row in VKT_PRODUCT as a sign
// that this half is complete.
int64_t FillBoxOffice(TAppDatabase& db, std::chrono::sys_days today) {
  // The writer only counts and passes statements on; committing is left to the transaction object.
  TDemoWriter w(db);
  TWriteTransaction transaction(db);
  FillChooserRows(w, today);
  FillOrderRows(w, today);
  FillFaceRows(w);
  // The member-system connect mode of each node: node 01 reports members'
  // sales in the record form, node 02 in the text form ("Y").
  w.Row("INSERT INTO VKT_SYS_PARAM (NODECODE, PARAMNAME, PARAMVALUE) VALUES ('01', 'MemberConnectQiv', 'N')", {});
  w.Row("INSERT INTO VKT_SYS_PARAM (NODECODE, PARAMNAME, PARAMVALUE) VALUES ('02', 'MemberConnectQiv', 'Y')", {});
  transaction.Commit();
  return w.Rows();
}

}  // namespace

// Safe to call again: a half that has rows is left as it is. The result is the number of rows
// written, 0 when both halves were there. An empty date means the local day of the server.
int64_t EnsureDemoData(TAppDatabase& db, const std::string& today) {
  // The tables must exist before the counts below can read them.
  db.Exec(kDemoSchema);
  db.Exec(kBoxOfficeSchema);
  // Two separate tests, so a database that has report rows but no box office gets just the missing
  // half.
  const bool report = db.Query("SELECT COUNT(*) FROM VKT_REPORT").At(0, 0).Int == 0;
  const bool boxOffice = db.Query("SELECT COUNT(*) FROM VKT_PRODUCT").At(0, 0).Int == 0;
  // Returns before the date is read, so a wrong date goes unreported when there is nothing to
  // fill.
  if (!report && !boxOffice) return 0;

  std::chrono::sys_days last{};
  if (!ParseDay(today.empty() ? LocalDateText() : today, last)) throw Exception("无效的日期: " + today);
  int64_t written = 0;
  // Each half commits by itself. If the second one fails, the report stays, and a later call fills
  // only the box office.
  if (report) written += FillReportRows(db, last);
  if (boxOffice) written += FillBoxOffice(db, last);
  return written;
}

// Adds many simple orders to P0000001, each with a client, two seats and two discount rows but no
// tickets. The numbering continues after earlier calls, so repeated calls add up. The answer is
// the number of orders, not of rows.
int64_t AddSyntheticOrders(TAppDatabase& db, int64_t count, const std::string& today) {
  if (count <= 0) return 0;
  std::chrono::sys_days last{};
  if (!ParseDay(today.empty() ? LocalDateText() : today, last)) throw Exception("无效的日期: " + today);
  sqlite3* h = db.Handle();
  // The highest order number and seat code are read inside the transaction that also uses them.
  TWriteTransaction transaction(db);
  // Orders for a performance that is not there would be found by no search, so the demo data must
  // be filled first.
  if (db.Query("SELECT COUNT(*) FROM VKT_PRODUCT WHERE NODECODE = '01' AND PRODUCTCODE = 'P0000001'").At(0, 0).Int == 0)
    throw Exception("演示数据库缺少演出 P0000001");
  // The pattern takes codes made of S and a digit, which leaves out the demo orders starting with
  // OD. The number after the S is compared as a number; without such orders the result is 0 and
  // numbering starts at 1. After 1000 orders the next code is S0001001.
  const TSqlResult top = db.Query(
      "SELECT IFNULL(MAX(CAST(substr(ORDERCODE, 2) AS INTEGER)), 0) FROM VKT_ORDER WHERE ORDERCODE GLOB 'S[0-9]*'");
  const int64_t first = top.At(0, 0).Int + 1;
  // An eighth digit would make the code longer than the others, and codes would no longer sort by
  // their number. The test comes before the first insert, so no order is written in that case.
  if (first + count - 1 > 9999999) throw Exception("合成订单太多: 订单号只有 7 位数字");
  // New seats continue after the highest code of all performances, because the seat code alone is
  // the key.
  int64_t seat = db.Query("SELECT IFNULL(MAX(SEATCODE), 0) FROM VKT_SEAT").At(0, 0).Int;

  // Seat count 2 and receivables 560 are fixed here and must fit the loop below, which writes one
  // seat at 380 and one at 180. Numbered parameters may appear more than once: group, user and
  // time are each bound once and fill both the creating and the paying side.
  TStmt order(h,
              "INSERT INTO VKT_ORDER (NODECODE, ORDERCODE, CLIENTTYPE, PRODUCTCODE, SECTIONCODE, ORDERSTATUS, "
              "SEATCOUNT, RECEIVABLES, CREATENODE, CREATEGROUP, CREATEUSER, CREATETIME, PAYEENODE, PAYEEGROUP, PAYEE, "
              "ORDERHANDLERTIME, ORDERHANDLERUSER, TERMINALCODE, ISSUITE, SALECLASSCODE, PAYMODECODE, MEMBERID, "
              "ORDERFROM, FETCHWAY, ISFEEMEMBER) VALUES ('01', ?1, '散客', 'P0000001', 'S001A', 'A', 2, 560, '01', "
              "?2, ?3, ?4, '01', ?2, ?3, ?4, ?3, ?5, '否', '01', '1', NULL, '网络', ?6, 'N')");
  TStmt client(h,
               "INSERT INTO VKT_ORDER_CLIENT (NODECODE, ORDERCODE, CNAME, CELLPHONE, COMMENT, TEL, CADDRESS, "
               "IDENTTYPEID, IDENTCODE) VALUES ('01', ?1, ?2, ?3, '', '', '', 1, ?4)");
  TStmt seatRow(h,
                "INSERT INTO VKT_SEAT (SEATCODE, NODECODE, PRODUCTCODE, SECTIONCODE, FLOORNO, ROWNO, SEATNO, "
                "PRICELEVEL, ISADDITION, ORDERCODE, STATUS, TICKETCODE, SEATDESC) VALUES (?1, '01', 'P0000001', "
                "'S001A', ?2, ?3, ?4, ?5, 'N', ?6, 'A', NULL, '')");
  // One seat per level without a reduction, so price and total are the same value, bound once as
  // ?3.
  TStmt discount(h,
                 "INSERT INTO VKT_ORDER_DISCOUNT (NODECODE, ORDERCODE, PRICELEVEL, PRICE, DISCOUNT, TOTALPRICE, "
                 "SEATAMOUNT) VALUES ('01', ?1, ?2, ?3, 100, ?3, 1)");
  // User, group and terminal of one entry belong together and exist in the demo tables, so that
  // joins on them find their names.
  const char* users[][3] = {{"U0001", "G0101", "T0001"}, {"U0002", "G0101", "T0002"}, {"U0004", "G0102", "T0003"}};
  char code[32], buf[32];
  for (int64_t i = 0; i < count; ++i) {
    const int64_t n = first + i;
    std::snprintf(code, sizeof code, "S%07lld", static_cast<long long>(n));
    const auto* u = users[n % 3];
    // Spreads the orders over the minutes of one week, 10080 in all, and starts again after that.
    // The quotient by 1440 gives the days back and the rest the time of day. Number 1500 is 1 day
    // back at 01:00:00.
    const int minute = static_cast<int>(n % (7 * 24 * 60));
    std::snprintf(buf, sizeof buf, " %02d:%02d:%02d", (minute / 60) % 24, minute % 60, static_cast<int>(n % 60));
    const std::string created = DayText(last - std::chrono::days(minute / (24 * 60))) + buf;
    order.Text(1, code);
    order.Text(2, u[1]);
    order.Text(3, u[0]);
    order.Text(4, created);
    order.Text(5, u[2]);
    // Gives the fetch ways 1, 2 and 3 in turn.
    order.Text(6, std::to_string(1 + n % 3));
    order.Run(h);
    client.Text(1, code);
    client.Text(2, "客户" + std::to_string(n));
    // The remainder keeps the number at eight digits, so the text has a fixed length. The buffer
    // can be used again for the next value because binding copies the text.
    std::snprintf(buf, sizeof buf, "139%08lld", static_cast<long long>(n % 100000000));
    client.Text(3, buf);
    std::snprintf(buf, sizeof buf, "1101011990%08lld", static_cast<long long>(n % 100000000));
    client.Text(4, buf);
    client.Run(h);
    // The first seat has level A and the second level B, each with its own discount row, as the
    // two-part key of order and level requires.
    for (int k = 0; k < 2; ++k) {
      const char* level = k == 0 ? "A" : "B";
      seatRow.Int(1, ++seat);
      seatRow.Int(2, 1 + (n / 600) % 2);
      seatRow.Int(3, 1 + (n / 30) % 20);
      // Order n takes two neighbouring seats: 1500 gives seats 1 and 2 in row 11 of floor 1.
      // Thirty orders fill a row of 60, 600 fill the 20 rows of a floor, and after 1200 the places
      // repeat. The seat code stays unique even then.
      seatRow.Int(4, 1 + (2 * n + k) % 60);
      seatRow.Text(5, level);
      seatRow.Text(6, code);
      seatRow.Run(h);
      discount.Text(1, code);
      discount.Text(2, level);
      // The same prices as kDemoPrices has for levels A and B of P0000001. A change there must be
      // repeated here and in the fixed receivables.
      discount.Real(3, k == 0 ? 380 : 180);
      discount.Run(h);
    }
  }
  // All orders of the call become visible together. An exception on the way leaves without this
  // commit, so the next call starts from the old highest number.
  transaction.Commit();
  return count;
}
