#include "appserver/DemoDatabase.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

#include "appserver/AppDatabase.h"

namespace {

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

struct TNamed {
  const char* code;
  const char* name;
};

const TNamed kNodes[] = {{"01", "中心售票站"}, {"02", "东城分售票站"}};

const TNamed kActions[] = {
    {"01", "售票"}, {"02", "退票"}, {"03", "换票"}, {"04", "重打票"}, {"05", "赠票"}, {"06", "预订出票"},
};
// Relative frequency of each operation in the demo rows.
const int kActionWeight[] = {60, 8, 6, 4, 7, 15};

const TNamed kSorts[] = {
    {"01", "散客售票"}, {"02", "团体售票"}, {"03", "会员售票"}, {"04", "电话预订"}, {"05", "网络售票"}, {"06", "工作票"},
};
const int kSortWeight[] = {45, 15, 12, 8, 15, 5};

const int kPrices[] = {80, 120, 180, 280, 380, 580, 880};

int Pick(std::mt19937& rng, const int* weights, int count) {
  int total = 0;
  for (int i = 0; i < count; ++i) total += weights[i];
  int r = std::uniform_int_distribution<int>(0, total - 1)(rng);
  for (int i = 0; i < count; ++i) {
    if (r < weights[i]) return i;
    r -= weights[i];
  }
  return count - 1;
}

// Days from 1970-01-01 of a "yyyy-mm-dd" text.
bool ParseDay(const std::string& text, std::chrono::sys_days& day) {
  int y = 0, m = 0, d = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%d", &y, &m, &d) != 3) return false;
  const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                        std::chrono::day(static_cast<unsigned>(d))};
  if (!ymd.ok()) return false;
  day = std::chrono::sys_days(ymd);
  return true;
}

std::string DayText(std::chrono::sys_days day) {
  const std::chrono::year_month_day ymd(day);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

struct TStmt {
  sqlite3_stmt* st = nullptr;
  TStmt(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) throw ESqlError(sqlite3_errmsg(db));
  }
  ~TStmt() { sqlite3_finalize(st); }
  void Text(int i, const std::string& v) { sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT); }
  void Int(int i, int64_t v) { sqlite3_bind_int64(st, i, v); }
  void Run(sqlite3* db) {
    if (sqlite3_step(st) != SQLITE_DONE) throw ESqlError(sqlite3_errmsg(db));
    sqlite3_reset(st);
  }
};

}  // namespace

std::string LocalDateText() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

void EnsureServerSchema(TAppDatabase& db) {
  TAppDatabase::TInternal internal(db);
  db.Exec(kServerSchema);
}

int64_t EnsureDemoData(TAppDatabase& db, const std::string& today) {
  db.Exec(kDemoSchema);
  TSqlResult existing = db.Query("SELECT COUNT(*) FROM VKT_REPORT");
  if (existing.RowCount == 1 && existing.At(0, 0).Int > 0) return 0;

  std::chrono::sys_days last{};
  if (!ParseDay(today.empty() ? LocalDateText() : today, last)) throw Exception("无效的日期: " + today);

  sqlite3* h = db.Handle();
  db.Exec("BEGIN IMMEDIATE");
  try {
    db.Exec("DELETE FROM VKT_NODE; DELETE FROM VKT_PRODUCT_ACTION; DELETE FROM VKT_SALE_SORT;");
    TStmt node(h, "INSERT INTO VKT_NODE (NODECODE, CNAME) VALUES (?1, ?2)");
    TStmt action(h, "INSERT INTO VKT_PRODUCT_ACTION (NODECODE, ACTIONCODE, CNAME, ISVALID) VALUES (?1, ?2, ?3, 1)");
    TStmt sort(h, "INSERT INTO VKT_SALE_SORT (NODECODE, SORTCODE, CNAME) VALUES (?1, ?2, ?3)");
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
    std::mt19937 rng(20240501u);
    int64_t written = 0;
    const int nActions = static_cast<int>(std::size(kActions));
    const int nSorts = static_cast<int>(std::size(kSorts));
    for (int back = 89; back >= 0; --back) {
      const std::string day = DayText(last - std::chrono::days(back));
      for (int n = 0; n < 2; ++n) {
        const int perDay = std::uniform_int_distribution<int>(n == 0 ? 6 : 3, n == 0 ? 14 : 8)(rng);
        for (int i = 0; i < perDay; ++i) {
          const int a = Pick(rng, kActionWeight, nActions);
          const int s = Pick(rng, kSortWeight, nSorts);
          const int hour = std::uniform_int_distribution<int>(9, 21)(rng);
          const int minute = std::uniform_int_distribution<int>(0, 59)(rng);
          const int second = std::uniform_int_distribution<int>(0, 59)(rng);
          char time[16];
          std::snprintf(time, sizeof time, " %02d:%02d:%02d", hour, minute, second);
          const int amount = std::uniform_int_distribution<int>(1, s == 1 ? 40 : 8)(rng);
          const int price = kPrices[std::uniform_int_distribution<int>(0, static_cast<int>(std::size(kPrices)) - 1)(rng)];
          char product[16], group[16], user[16];
          std::snprintf(product, sizeof product, "P%04d", std::uniform_int_distribution<int>(1, 12)(rng));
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
          row.Int(10, static_cast<int64_t>(amount) * price * (a == 1 ? -1 : 1) * (a == 4 ? 0 : 1));
          row.Run(h);
          ++written;
        }
      }
    }
    db.Exec("COMMIT");
    return written;
  } catch (...) {
    sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}
