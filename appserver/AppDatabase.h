// One connection to the server's SQLite database and the SQL runner of the
// data pipe.
//
// Every broker connection of the server opens its own TAppDatabase on its
// own thread; SQLite does the locking between them (write-ahead log, busy
// time-out).
//
// Query runs every statement of an SQL text in order and keeps the rows of
// the last one that has result columns, with each column's declared type.
// A result column that is an expression has no declared type; when its name
// equals a column that the statement reads from a table or view, that
// column's declared type is taken (so "SUM(r.AMOUNT) AS AMOUNT" keeps the
// type of AMOUNT). Failures raise ESqlError with SQLite's own message.
//
// The SQL texts come from clients, so statements may not attach or detach
// database files (a path in them must not reach the server's file system),
// may not switch on writable_schema, may not touch the server's user table
// (kProtectedTable) at all, and may not control transactions (BEGIN, COMMIT,
// END, ROLLBACK, SAVEPOINT, RELEASE: kTextNoTransactionControl), so that
// every statement of a client commits on its own and no request leaves a
// transaction open on its connection. The server's own code lifts the
// user-table rule with TAppDatabase::TInternal and controls its
// transactions with TAppDatabase::Transaction.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "appserver/ColumnTypes.h"
#include "platform/rtl/SysUtils.h"

struct sqlite3;
struct sqlite3_stmt;

// An SQLite failure; the message is SQLite's text.
class ESqlError : public Exception {
 public:
  using Exception::Exception;
};

// One cell of a result: the SQLite storage class and its value. Text and
// blob bytes live in TSqlResult::Arena.
struct TSqlValue {
  enum : uint8_t { Null, Integer, Real, Text, Blob };
  uint8_t Kind = Null;
  int64_t Int = 0;
  double Dbl = 0;
  uint32_t Offset = 0;
  uint32_t Length = 0;
};

struct TSqlColumn {
  std::string Name;
  std::string DeclType;  // as declared ("" for an expression without a match)
  TColumnType Type;      // ColumnTypeFromDecl(DeclType)
};

struct TSqlResult {
  std::vector<TSqlColumn> Columns;
  std::vector<TSqlValue> Cells;  // row after row, Columns.size() cells each
  std::string Arena;
  size_t RowCount = 0;
  bool HasColumns = false;  // false when no statement of the text had result columns
  int64_t Changes = 0;      // rows changed by all statements of the text

  const TSqlValue& At(size_t row, size_t col) const { return Cells[row * Columns.size() + col]; }
  std::string_view TextOf(const TSqlValue& v) const { return std::string_view(Arena).substr(v.Offset, v.Length); }
};

// A value bound to a parameter of a statement: NULL, an integer, a real
// or a text (UTF-8).
using TSqlParam = std::variant<std::nullptr_t, int64_t, double, std::string>;

// The table of users and password hashes.
inline constexpr const char* kProtectedTable = "VKT_APP_USER";

// The failure of a client text that controls a transaction; the statement's
// keyword follows in parentheses: "... (BEGIN)".
inline constexpr const char* kTextNoTransactionControl = "SQL 文本不能控制事务, 每条语句各自提交";

class TAppDatabase {
 public:
  // While one exists, the protected table is open to this connection.
  class TInternal {
   public:
    explicit TInternal(TAppDatabase& db) : db_(db), was_(db.internal_) { db_.internal_ = true; }
    ~TInternal() { db_.internal_ = was_; }
    TInternal(const TInternal&) = delete;
    TInternal& operator=(const TInternal&) = delete;

   private:
    TAppDatabase& db_;
    bool was_;
  };

  // Opens (create: also creates) the database file. Raises ESqlError.
  explicit TAppDatabase(const std::string& path, bool create = false);
  ~TAppDatabase();
  TAppDatabase(const TAppDatabase&) = delete;
  TAppDatabase& operator=(const TAppDatabase&) = delete;

  sqlite3* Handle() const noexcept { return db_; }
  const std::string& Path() const noexcept { return path_; }

  // Runs the statements of `sql`; rows are dropped.
  void Exec(std::string_view sql);
  // Runs the statements of `sql` and keeps the rows of the last one with
  // result columns.
  TSqlResult Query(std::string_view sql);

  // Runs the one statement of `sql` with `params` bound to ?1, ?2, ... in
  // order and keeps its rows, as Query does (the same guards and time
  // limit). The servants' fixed statements go through here, so that no
  // value of a request ever becomes SQL text. Raises ESqlError, also for a
  // text with more than one statement or a parameter count that differs.
  TSqlResult QueryParams(std::string_view sql, const std::vector<TSqlParam>& params);
  void ExecParams(std::string_view sql, const std::vector<TSqlParam>& params);

  // Runs one of the server's own transaction statements ("BEGIN IMMEDIATE",
  // "COMMIT", "ROLLBACK", "SAVEPOINT name", "RELEASE name", "ROLLBACK TO
  // name"), which client texts may not contain. Raises ESqlError.
  void Transaction(const char* sql);
  // Whether a transaction is open on this connection.
  bool InTransaction() const noexcept;

  // Declared type of `column` in `table` (a table or view); "" when unknown.
  std::string DeclaredType(const std::string& table, const std::string& column);

  // Whether a table or view of that name exists (letter case ignored); the
  // name as the schema spells it in `spelled`.
  bool HasTable(const std::string& name, std::string* spelled = nullptr);

  // Called by SQLite's authorizer while a statement is prepared.
  int Authorize(int action, const char* a, const char* b);

  // Longest time one Query may run, in milliseconds (0: no limit). A query
  // that runs longer fails with "查询超时" and the limit.
  void SetTimeLimit(int milliseconds) noexcept { timeLimitMs_ = milliseconds < 0 ? 0 : milliseconds; }
  int TimeLimit() const noexcept { return timeLimitMs_; }
  // Makes a running query fail soon ("interrupted"), and every query after
  // it, also one whose statement has not started yet (the connection is
  // being closed); safe from any thread.
  void Interrupt() noexcept;
  // Called by SQLite's progress handler: true stops the statement.
  bool Overdue() const noexcept;
  // Raises ESqlError "interrupted" once Interrupt has been called; long
  // writes made of many short statements call it between them.
  void CheckInterrupted() const;

 private:
  [[noreturn]] void Fail() const;
  // Result columns of a prepared statement, then its rows, into `result`.
  void ReadRows(sqlite3_stmt* st, TSqlResult& result);

  sqlite3* db_ = nullptr;
  std::string path_;
  std::vector<std::pair<std::string, std::string>> reads_;  // (table, column)
  bool internal_ = false;
  bool control_ = false;           // Transaction is running
  const char* refused_ = nullptr;  // the transaction keyword the authorizer refused
  int timeLimitMs_ = 0;
  int64_t deadline_ = 0;  // steady-clock milliseconds; 0 = none
  std::atomic<bool> interrupted_{false};
};

// Quotes an identifier for SQL text: "name" with each quote doubled.
std::string QuoteIdent(std::string_view name);
