/*
 * Runs SQL text against one SQLite connection and copies the rows out into a result that no longer
 * depends on the statement. Query takes a text of several statements, QueryParams exactly one with
 * bound values, and both hand row-producing statements to ReadRows. While SQLite prepares a
 * statement it calls back into Authorize, which refuses some actions and notes the columns read;
 * while it runs, the progress handler asks Overdue whether to stop. Both callbacks leave their
 * findings in members that Fail and ReadRows look at afterwards, so these are reset before each
 * prepare. BEGIN, COMMIT and the like pass only through Transaction.
 */
#include "appserver/AppDatabase.h"

#include <sqlite3.h>

#include <chrono>
#include <limits>
#include <mutex>

namespace {

// The steady clock does not jump when the system time is set, so a running deadline keeps its
// length.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A nonzero answer makes SQLite abandon the running statement with SQLITE_INTERRUPT, which reaches
// the caller through Fail.
int ProgressCallback(void* self) { return static_cast<TAppDatabase*>(self)->Overdue() ? 1 : 0; }

int AuthorizerCallback(void* self, int action, const char* a, const char* b, const char*, const char*) {
  return static_cast<TAppDatabase*>(self)->Authorize(action, a, b);
}

// Finalizes a statement when it goes out of scope.
struct TStatement {
  sqlite3_stmt* st = nullptr;
  // sqlite3_finalize does nothing on null, so a failed prepare or a text of blanks needs no
  // special case.
  ~TStatement() { sqlite3_finalize(st); }
};

}  // namespace

// Doubles each quote inside the name, so a"b becomes "a""b" and the name cannot end the identifier
// early.
std::string QuoteIdent(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

TAppDatabase::TAppDatabase(const std::string& path, bool create) : path_(path) {
  // Memory statistics take one process-wide lock on every allocation, which
  // makes the connections' threads wait for each other; they are not used.
  static std::once_flag configured;
  // sqlite3_config takes effect only before SQLite is initialised, and opening a database
  // initialises it, so this has to come before sqlite3_open_v2.
  std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  // NOMUTEX leaves out the connection's own lock: two threads must not run statements on the same
  // object at once.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and has to be closed;
    // the text is copied before the close frees it.
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw ESqlError(msg + ": " + path);
  }
  sqlite3_extended_result_codes(db_, 0);
  sqlite3_busy_timeout(db_, 10000);
  // The write-ahead log is cut back to this size whenever it starts over.
  sqlite3_exec(db_, "PRAGMA journal_size_limit = 33554432", nullptr, nullptr, nullptr);
  // Both callbacks keep the raw this pointer, so the object must stay at its address as long as
  // the connection is open.
  sqlite3_set_authorizer(db_, AuthorizerCallback, this);
  sqlite3_progress_handler(db_, 10000, ProgressCallback, this);
}

// sqlite3_interrupt alone is lost when no statement runs at that moment (a
// statement that starts later clears it), so the flag stays and the progress
// handler and Query look at it.
void TAppDatabase::Interrupt() noexcept {
  interrupted_.store(true);
  sqlite3_interrupt(db_);
}

bool TAppDatabase::Overdue() const noexcept {
  // A deadline of 0 means no limit. With a limit of 2000 ms set at 5000 the deadline is 7000, and
  // the first overdue moment is 7001.
  return interrupted_.load() || (deadline_ != 0 && SteadyMs() > deadline_);
}

TAppDatabase::~TAppDatabase() { sqlite3_close_v2(db_); }

void TAppDatabase::CheckInterrupted() const {
  if (interrupted_.load()) throw ESqlError("interrupted");
}

// Asks SQLite instead of keeping a flag, because some errors make SQLite roll a transaction back
// by itself.
bool TAppDatabase::InTransaction() const noexcept { return sqlite3_get_autocommit(db_) == 0; }

void TAppDatabase::Transaction(const char* sql) {
  // Authorize lets transaction statements through only while control_ is set. It is cleared before
  // the error check, so a throw cannot leave it on.
  control_ = true;
  char* err = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
  control_ = false;
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw ESqlError(msg);
  }
}

// The causes are tested from the most specific to the least: a refused statement or a stopped one
// would otherwise show only SQLite's generic text. Must be called while deadline_ is still set, or
// a time-out is not recognised.
void TAppDatabase::Fail() const {
  if (refused_) throw ESqlError(std::string(kTextNoTransactionControl) + " (" + refused_ + ")");
  if (interrupted_.load()) throw ESqlError("interrupted");
  if (Overdue()) throw ESqlError("查询超时 (超过 " + IntToStr(timeLimitMs_ / 1000) + " 秒)");
  throw ESqlError(sqlite3_errmsg(db_));
}

int TAppDatabase::Authorize(int action, const char* a, const char* b) {
  // The table name is in a for reads and writes but in b for actions such as CREATE INDEX, so both
  // are compared. refused_ stays null here, so Fail reports SQLite's own message.
  if (!internal_ && ((a && SameText(a, kProtectedTable)) || (b && SameText(b, kProtectedTable)))) return SQLITE_DENY;
  switch (action) {
    case SQLITE_PRAGMA:
      return (a && SameText(a, "writable_schema")) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      return SQLITE_DENY;
    case SQLITE_TRANSACTION:  // a: BEGIN, COMMIT or ROLLBACK
      if (control_) return SQLITE_OK;
      refused_ = a && SameText(a, "COMMIT") ? "COMMIT" : a && SameText(a, "ROLLBACK") ? "ROLLBACK" : "BEGIN";
      return SQLITE_DENY;
    case SQLITE_SAVEPOINT:  // a: BEGIN, RELEASE or ROLLBACK; b: the name
      if (control_) return SQLITE_OK;
      refused_ = a && SameText(a, "RELEASE") ? "RELEASE" : a && SameText(a, "ROLLBACK") ? "ROLLBACK TO" : "SAVEPOINT";
      return SQLITE_DENY;
    case SQLITE_READ:
      // Table and column of each column read, kept for ReadRows to find the types of expression
      // columns.
      if (a && b) reads_.emplace_back(a, b);
      return SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

void TAppDatabase::Exec(std::string_view sql) {
  TSqlResult ignored = Query(sql);
  (void)ignored;
}

std::string TAppDatabase::DeclaredType(const std::string& table, const std::string& column) {
  TStatement s;
  const std::string sql = "PRAGMA table_info(" + QuoteIdent(table) + ")";
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s.st, nullptr) != SQLITE_OK) return "";
  while (sqlite3_step(s.st) == SQLITE_ROW) {
    const char* name = reinterpret_cast<const char*>(sqlite3_column_text(s.st, 1));
    if (name && SameText(name, column)) {
      const char* type = reinterpret_cast<const char*>(sqlite3_column_text(s.st, 2));
      return type ? type : "";
    }
  }
  return "";
}

// Matches without regard to ASCII case and puts the name as the schema spells it into spelled,
// which is left alone when nothing is found.
bool TAppDatabase::HasTable(const std::string& name, std::string* spelled) {
  TStatement s;
  const char* sql = "SELECT name FROM sqlite_master WHERE type IN ('table','view') AND name = ?1 COLLATE NOCASE";
  if (sqlite3_prepare_v2(db_, sql, -1, &s.st, nullptr) != SQLITE_OK) Fail();
  sqlite3_bind_text(s.st, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(s.st) != SQLITE_ROW) return false;
  if (spelled) *spelled = reinterpret_cast<const char*>(sqlite3_column_text(s.st, 0));
  return true;
}

// Each statement is prepared only after the one before it has run, so a later one can use a table
// created earlier in the text. When one fails, the work of those before it is not undone here.
TSqlResult TAppDatabase::Query(std::string_view sql) {
  TSqlResult result;
  const char* p = sql.data();
  const char* end = sql.data() + sql.size();
  if (sql.size() > static_cast<size_t>(std::numeric_limits<int>::max())) throw ESqlError("SQL text too long");
  // SQLite ends a text at a NUL character and would leave the rest unread.
  if (sql.find('\0') != std::string_view::npos) throw ESqlError("SQL text contains a NUL character");
  // A short statement can finish before the progress handler is ever called, so the flag is also
  // checked up front.
  if (interrupted_.load()) throw ESqlError("interrupted");
  const int64_t changesBefore = sqlite3_total_changes64(db_);
  // One deadline covers the whole text, not each statement.
  deadline_ = timeLimitMs_ > 0 ? SteadyMs() + timeLimitMs_ : 0;
  struct TClearDeadline {
    int64_t& d;
    // Runs on a throw too, but only after Fail has picked its message. A deadline left behind
    // would stop later work outside Query, such as a COMMIT.
    ~TClearDeadline() { d = 0; }
  } clearDeadline{deadline_};

  while (p < end) {
    TStatement s;
    const char* tail = nullptr;
    reads_.clear();
    refused_ = nullptr;
    if (sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &s.st, &tail) != SQLITE_OK) Fail();
    // Moves on to the next statement, or to the end if there is no usable tail, so the loop always
    // advances.
    p = tail && tail > p ? tail : end;
    if (!s.st) continue;  // blanks or a comment

    if (sqlite3_column_count(s.st) == 0) {
      int rc;
      while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) Fail();
      // The result is left as it is: "SELECT 1; DELETE FROM t" still returns the row of the
      // SELECT.
      continue;
    }
    // This statement's rows replace those of an earlier one.
    ReadRows(s.st, result);
  }
  result.Changes = sqlite3_total_changes64(db_) - changesBefore;
  return result;
}

TSqlResult TAppDatabase::QueryParams(std::string_view sql, const std::vector<TSqlParam>& params) {
  TSqlResult result;
  if (sql.size() > static_cast<size_t>(std::numeric_limits<int>::max())) throw ESqlError("SQL text too long");
  if (sql.find('\0') != std::string_view::npos) throw ESqlError("SQL text contains a NUL character");
  if (interrupted_.load()) throw ESqlError("interrupted");
  const int64_t changesBefore = sqlite3_total_changes64(db_);
  deadline_ = timeLimitMs_ > 0 ? SteadyMs() + timeLimitMs_ : 0;
  struct TClearDeadline {
    int64_t& d;
    ~TClearDeadline() { d = 0; }
  } clearDeadline{deadline_};

  TStatement s;
  const char* tail = nullptr;
  reads_.clear();
  refused_ = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s.st, &tail) != SQLITE_OK) Fail();
  if (!s.st) throw ESqlError("no statement in the SQL text");
  // Only blanks and semicolons may follow: "SELECT ?1; " passes, while even a trailing comment is
  // refused.
  for (const char* t = tail; t && t < sql.data() + sql.size(); ++t)
    if (*t != ' ' && *t != '\t' && *t != '\r' && *t != '\n' && *t != ';')
      throw ESqlError("more than one statement in a parameterised SQL text");
  // SQLite counts up to the highest parameter number, so ?1 used twice needs one value and a lone
  // ?3 needs three.
  if (sqlite3_bind_parameter_count(s.st) != static_cast<int>(params.size()))
    throw ESqlError("the statement has " + IntToStr(sqlite3_bind_parameter_count(s.st)) + " parameters, " +
                    IntToStr(static_cast<int64_t>(params.size())) + " given");
  for (size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers parameters from 1.
    const int index = static_cast<int>(i + 1);
    const TSqlParam& p = params[i];
    int rc = SQLITE_OK;
    if (std::holds_alternative<int64_t>(p))
      rc = sqlite3_bind_int64(s.st, index, std::get<int64_t>(p));
    else if (std::holds_alternative<double>(p))
      rc = sqlite3_bind_double(s.st, index, std::get<double>(p));
    else if (std::holds_alternative<std::string>(p))
      rc = sqlite3_bind_text(s.st, index, std::get<std::string>(p).data(),
                             static_cast<int>(std::get<std::string>(p).size()), SQLITE_TRANSIENT);
    else
      rc = sqlite3_bind_null(s.st, index);
    if (rc != SQLITE_OK) Fail();
  }
  if (sqlite3_column_count(s.st) == 0) {
    int rc;
    while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) Fail();
  } else {
    ReadRows(s.st, result);
  }
  result.Changes = sqlite3_total_changes64(db_) - changesBefore;
  return result;
}

void TAppDatabase::ExecParams(std::string_view sql, const std::vector<TSqlParam>& params) {
  TSqlResult ignored = QueryParams(sql, params);
  (void)ignored;
}

// Cells are stored row after row: with 3 columns, row 2, column 1 (from 0) is Cells[7]. Text and
// blob bytes go end to end into Arena, and a cell holds only their offset and length.
void TAppDatabase::ReadRows(sqlite3_stmt* st, TSqlResult& result) {
  const int ncols = sqlite3_column_count(st);
  result.Columns.clear();
  result.Cells.clear();
  result.Arena.clear();
  result.RowCount = 0;
  // Set before any row is read, so a SELECT without rows still differs from a statement that
  // returns none by nature.
  result.HasColumns = true;

  // Declared types; an expression column looks for a column of its name
  // among those the statement reads.
  for (int c = 0; c < ncols; ++c) {
    TSqlColumn col;
    const char* name = sqlite3_column_name(st, c);
    col.Name = name ? name : "";
    const char* decl = sqlite3_column_decltype(st, c);
    if (decl) {
      col.DeclType = decl;
    } else {
      // For SELECT max(price) AS price, SQLite gives no declared type, but reads_ holds the
      // table's price column, whose type is then used. The first match with a type wins.
      for (const auto& [table, column] : reads_) {
        if (!SameText(column, col.Name)) continue;
        col.DeclType = DeclaredType(table, column);
        if (!col.DeclType.empty()) break;
      }
    }
    col.Type = ColumnTypeFromDecl(col.DeclType);
    result.Columns.push_back(std::move(col));
  }

  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    for (int c = 0; c < ncols; ++c) {
      TSqlValue v;
      // SQLite types each value, not the column, so cells of one column can differ in Kind.
      switch (sqlite3_column_type(st, c)) {
        case SQLITE_INTEGER:
          v.Kind = TSqlValue::Integer;
          v.Int = sqlite3_column_int64(st, c);
          break;
        case SQLITE_FLOAT:
          v.Kind = TSqlValue::Real;
          v.Dbl = sqlite3_column_double(st, c);
          break;
        case SQLITE_TEXT: {
          v.Kind = TSqlValue::Text;
          const unsigned char* t = sqlite3_column_text(st, c);
          // Asked after sqlite3_column_text, so it counts the UTF-8 bytes of that text. "ab"
          // followed by "cde" gives offsets 0 and 2, lengths 2 and 3.
          const int n = sqlite3_column_bytes(st, c);
          v.Offset = static_cast<uint32_t>(result.Arena.size());
          v.Length = static_cast<uint32_t>(n);
          result.Arena.append(reinterpret_cast<const char*>(t), static_cast<size_t>(n));
          break;
        }
        case SQLITE_BLOB: {
          v.Kind = TSqlValue::Blob;
          const void* b = sqlite3_column_blob(st, c);
          const int n = sqlite3_column_bytes(st, c);
          v.Offset = static_cast<uint32_t>(result.Arena.size());
          v.Length = static_cast<uint32_t>(n);
          // SQLite returns a null pointer for an empty blob, so nothing is appended then.
          if (n > 0) result.Arena.append(static_cast<const char*>(b), static_cast<size_t>(n));
          break;
        }
        // NULL leaves the cell as TSqlValue's defaults.
        default:
          break;
      }
      result.Cells.push_back(v);
    }
    ++result.RowCount;
    // Offsets are 32 bits wide; the total is checked after each whole row against half their
    // range, 2147483647 bytes.
    if (result.Arena.size() > std::numeric_limits<uint32_t>::max() / 2) throw ESqlError("result too large");
  }
  // A stop by the progress handler also ends the loop here, and Fail tells it apart from other
  // errors.
  if (rc != SQLITE_DONE) Fail();
}
