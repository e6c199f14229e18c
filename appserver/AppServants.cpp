/*
 * Implements the server's data pipe and login servants: SQL results go out as packets, edited
 * packets come back as INSERT, UPDATE and DELETE statements, and users are checked against salted
 * SHA-256 hashes. A written packet is decoded, its fields are matched to table columns by
 * Describe, and a TStatementRunner applies the rows inside one transaction. Login opens a session
 * in a shared table whose token GetModules and Logout then take. MakeServantResolver ties
 * interface names to factories for these servants, which work on the connection it was given.
 */
#include "appserver/AppServants.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "appserver/AppDatabase.h"
#include "appserver/ChooserServices.h"
#include "appserver/MemberServices.h"
#include "appserver/ResultPacket.h"
#include "appserver/ServiceSupport.h"
#include "appserver/TicketServices.h"
#include "platform/db/DataPacket.h"
#include "platform/rtl/DateUtils.h"

namespace {

const char* const kTextBadLogin = "用户名或密码错误!";
const char* const kTextNoSession = "未登录或登录已失效!";
const char* const kTextRowChanged = "记录已被修改或删除, 无法保存!";

// ---- SHA-256 ---------------------------------------------------------------

constexpr uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Needs n from 1 to 31, as a shift by 32 would be undefined; the callers here use 2 to 25.
uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Folds the 64 bytes at p into the running state h, in place, so blocks must be fed in message
// order.
void Sha256Block(uint32_t h[8], const uint8_t* p) {
  uint32_t w[64];
  // The words are read high byte first, whatever the byte order of the machine.
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t(p[4 * i]) << 24) | (uint32_t(p[4 * i + 1]) << 16) | (uint32_t(p[4 * i + 2]) << 8) | p[4 * i + 3];
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  // The eighth working variable is called k here; the round constants are kK.
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t S1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
    const uint32_t ch = (e & f) ^ (~e & g);
    const uint32_t t1 = k + S1 + ch + kK[i] + w[i];
    const uint32_t S0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
    const uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
    const uint32_t t2 = S0 + maj;
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The state from before the block is added back, which chains each block to those before it.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += k;
}

// Goes through all bytes instead of stopping at the first difference, so for equal lengths the
// time does not tell how much of the hash matched.
bool SameHash(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// SetUserPassword and Login must both build the hash here: a change in the order or the algorithm
// would make every stored password fail.
std::string PasswordHash(const std::string& salt, const std::string& password) { return Sha256Hex(salt + password); }

// ---- SetData ---------------------------------------------------------------

std::string TwoDigits(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

// With both flags the text looks like "2024-03-05 07:08:09", and ".250" is added only when there
// are milliseconds. A date alone gives "2024-03-05", a time alone "07:08:09".
std::string DateTimeText(TDateTime dt, bool withDate, bool withTime) {
  std::string s;
  if (withDate) s = FormatDateTime("yyyy-mm-dd", dt);
  if (withTime) {
    int h, n, sec, ms;
    DecodeTime(dt, h, n, sec, ms);
    if (!s.empty()) s += ' ';
    s += TwoDigits(h) + ":" + TwoDigits(n) + ":" + TwoDigits(sec);
    if (ms) {
      char b[8];
      std::snprintf(b, sizeof b, ".%03d", ms);
      s += b;
    }
  }
  return s;
}

// Binds one packet value to the parameter `index` (counted from 1). Dates and times are stored as
// text; `field` serves only the error message.
void BindValue(sqlite3_stmt* st, int index, const TDataPacketValue& v, const std::string& field) {
  if (v.IsNull()) {
    sqlite3_bind_null(st, index);
    return;
  }
  auto text = [&](const std::string& t) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because many of the texts
    // passed here are temporaries that are gone before the statement runs.
    sqlite3_bind_text(st, index, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
  };
  switch (v.Kind) {
    case dvkInt:
      sqlite3_bind_int64(st, index, v.Int);
      return;
    case dvkUInt:
      sqlite3_bind_int64(st, index, static_cast<int64_t>(v.UInt));
      return;
    case dvkBool:
      sqlite3_bind_int(st, index, v.Int != 0 ? 1 : 0);
      return;
    case dvkFloat:
      sqlite3_bind_double(st, index, v.Float);
      return;
    // A decimal is bound as its digits, so that it is not rounded through a double on the way.
    case dvkBCD:
      text(v.Str);
      return;
    case dvkString:
      text(v.Str);
      return;
    case dvkBytes:
      sqlite3_bind_blob(st, index, v.Str.data(), static_cast<int>(v.Str.size()), SQLITE_TRANSIENT);
      return;
    case dvkDate:
      text(DateTimeText(v.AsDateTime(), true, false));
      return;
    case dvkTime:
      text(DateTimeText(v.AsDateTime(), false, true));
      return;
    case dvkSQLTimeStamp: {
      const TSQLTimeStamp& t = v.SQL;
      char b[48];
      std::snprintf(b, sizeof b, "%04d-%02u-%02u %02u:%02u:%02u", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second);
      std::string s = b;
      if (t.Fraction) {
        std::snprintf(b, sizeof b, ".%03u", t.Fraction % 1000);
        s += b;
      }
      text(s);
      return;
    }
    case dvkTimeStamp:
      text(DateTimeText(v.AsDateTime(), true, true));
      return;
    // Raised while the packet's transaction is open, so one unwritable value undoes the rows
    // written before it.
    default:
      throw Exception("字段 " + field + " 的值无法写入数据库");
  }
}

// Column runs parallel to the packet's fields: index f means the same field in Column[f], in
// p.Fields[f] and as an entry of Key.
struct TTableInfo {
  std::string Name;                 // as the schema spells it
  std::vector<std::string> Column;  // per packet field: the column name
  std::vector<size_t> Key;          // packet fields that form the primary key
};

// Checks the whole packet against the table before anything is written: an unknown table, a nested
// field or a field without a column raises. Names are compared without letter case, and the
// schema's spelling goes into the SQL.
TTableInfo Describe(TAppDatabase& db, const std::string& table, const TDataPacket& p) {
  TTableInfo info;
  if (!db.HasTable(table, &info.Name)) throw Exception("表 " + table + " 不存在!");
  TSqlResult cols = db.Query("PRAGMA table_info(" + QuoteIdent(info.Name) + ")");
  for (const TDataPacketField& f : p.Fields) {
    if (f.IsNested()) throw Exception("字段 " + f.Name + " 是嵌套数据集, 无法写入表 " + info.Name);
    std::string found;
    bool key = false;
    for (size_t r = 0; r < cols.RowCount; ++r) {
      const std::string_view name = cols.TextOf(cols.At(r, 1));
      if (SameText(name, f.Name)) {
        found = std::string(name);
        key = cols.At(r, 5).Int > 0;
      }
    }
    if (found.empty()) throw Exception("字段 " + f.Name + " 不是表 " + info.Name + " 的列");
    // Taken before the push below, so the size is the index of the current field.
    if (key) info.Key.push_back(info.Column.size());
    info.Column.push_back(found);
  }
  // A key only counts when every key column of the table is in the packet.
  size_t keyColumns = 0;
  for (size_t r = 0; r < cols.RowCount; ++r)
    if (cols.At(r, 5).Int > 0) ++keyColumns;
  // With a key of (A, B) and only A in the packet, one of two key columns was found. A alone could
  // match several rows, so Key is emptied and MatchFields falls back to comparing all fields.
  if (info.Key.size() != keyColumns || keyColumns == 0) info.Key.clear();
  return info;
}

// Builds and runs the single-row statements of one packet. It keeps references to the packet and
// the table description, so both must outlive it. Each statement's text depends only on the table
// and its columns, so all rows share at most three prepared statements.
class TStatementRunner {
 public:
  TStatementRunner(TAppDatabase& db, const TDataPacket& p, const TTableInfo& t) : db_(db), p_(p), t_(t) {}

  void Insert(size_t row) {
    std::string cols, marks;
    for (size_t f = 0; f < t_.Column.size(); ++f) {
      if (f) {
        cols += ", ";
        marks += ", ";
      }
      cols += QuoteIdent(t_.Column[f]);
      marks += "?";
    }
    std::string sql = "INSERT INTO " + QuoteIdent(t_.Name) + " (" + cols + ") VALUES (" + marks + ")";
    // A packet without fields would give empty parentheses, which is not valid SQL.
    if (t_.Column.empty()) sql = "INSERT INTO " + QuoteIdent(t_.Name) + " DEFAULT VALUES";
    Run(sql, row, false, row, false);
  }

  // `original` is the row holding the values as the client first read them, since those are what
  // the table should still contain.
  void Delete(size_t original) { Run("DELETE FROM " + QuoteIdent(t_.Name) + Where(), original, false, original, true); }

  // Takes the new values from `row` and the match from `original`, so a changed key works too. For
  // a key ID and a column NAME the text sets both and matches ID, giving three parameters: new ID,
  // new NAME, old ID.
  void Update(size_t row, size_t original) {
    std::string set;
    for (size_t f = 0; f < t_.Column.size(); ++f) {
      if (f) set += ", ";
      set += QuoteIdent(t_.Column[f]) + " = ?";
    }
    if (set.empty()) return;
    Run("UPDATE " + QuoteIdent(t_.Name) + " SET " + set + Where(), row, true, original, true);
  }

 private:
  // Where writes its marks and Run binds its values in the order answered here, so the two must
  // keep using the same list.
  std::vector<size_t> MatchFields() const {
    if (!t_.Key.empty()) return t_.Key;
    std::vector<size_t> all;
    for (size_t f = 0; f < t_.Column.size(); ++f) all.push_back(f);
    return all;
  }

  // One row only: rowid of the first match.
  std::string Where() const {
    std::string w;
    for (size_t f : MatchFields()) {
      if (!w.empty()) w += " AND ";
      // IS instead of =, because a comparison of NULL with = is never true and a row with an empty
      // field would not be found.
      w += QuoteIdent(t_.Column[f]) + " IS ?";
    }
    if (w.empty()) w.assign(1, '1');
    // When all fields are compared, identical rows may exist; the inner LIMIT 1 changes just one
    // of them, which the row count check in Run relies on.
    std::string out(" WHERE rowid = (SELECT rowid FROM ");
    out.append(QuoteIdent(t_.Name)).append(" WHERE ").append(w).append(" LIMIT 1)");
    return out;
  }

  // Binds the values of `valueRow`, then the match fields of `matchRow`, and runs the statement to
  // its end. A call without `match` is an insert and binds its values even though `values` is
  // false.
  void Run(const std::string& sql, size_t valueRow, bool values, size_t matchRow, bool match) {
    // A long write is many short statements, each too short for the
    // progress handler: a stop is looked for between them.
    db_.CheckInterrupted();
    sqlite3* h = db_.Handle();
    // A reference into the map, so the prepare below stores the statement there for the following
    // rows. After a failed prepare the entry stays null, which sqlite3_finalize accepts.
    sqlite3_stmt*& st = statements_[sql];
    if (st == nullptr) {
      if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) throw ESqlError(sqlite3_errmsg(h));
    } else {
      // A statement that has been stepped must be reset before it can take new bindings.
      sqlite3_reset(st);
      sqlite3_clear_bindings(st);
    }
    // Counts on across both loops, because the marks of SET stand before those of WHERE in the
    // text.
    int index = 1;
    const bool insert = !match;
    if (values || insert)
      for (size_t f = 0; f < t_.Column.size(); ++f)
        BindValue(st, index++, p_.ResolvedValue(valueRow, f), p_.Fields[f].Name);
    if (match)
      for (size_t f : MatchFields()) BindValue(st, index++, p_.ResolvedValue(matchRow, f), p_.Fields[f].Name);
    const int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE) {
      // An interrupted step also ends with an error, so this comes first to report it as
      // "interrupted" rather than with SQLite's text.
      db_.CheckInterrupted();
      throw ESqlError(sqlite3_errmsg(h));
    }
    // Zero rows means that the original is no longer in the table as the client read it, for
    // instance because someone else changed or deleted it. The exception gives up the whole
    // packet.
    if (match && sqlite3_changes(h) != 1) throw Exception(kTextRowChanged);
  }

  // Prepared once per text, finalized with the runner.
  struct TStatements {
    std::map<std::string, sqlite3_stmt*> byText;
    sqlite3_stmt*& operator[](const std::string& sql) { return byText[sql]; }
    // The runner is a local of the write function, so its statements are finalized before
    // AllOrNothing commits.
    ~TStatements() {
      for (auto& [text, st] : byText) sqlite3_finalize(st);
    }
  };

  TAppDatabase& db_;
  const TDataPacket& p_;
  const TTableInfo& t_;
  TStatements statements_;
};

}  // namespace

// Answers 64 lowercase hex digits. Whole blocks are hashed in place; the remaining 0 to 63 bytes
// are padded in `tail`.
std::string Sha256Hex(std::string_view data) {
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  size_t n = data.size();
  size_t i = 0;
  for (; i + 64 <= n; i += 64) Sha256Block(h, p + i);
  uint8_t tail[128] = {};
  const size_t rest = n - i;
  std::memcpy(tail, p + i, rest);
  tail[rest] = 0x80;
  // The padding needs 9 bytes: the 0x80 mark and an 8-byte length. A rest of 55 just fits one
  // block (64), while 56 needs a second (65, so 128).
  const size_t total = rest + 9 <= 64 ? 64 : 128;
  const uint64_t bits = static_cast<uint64_t>(n) * 8;
  // The length in bits, high byte first, ends the last block: for 3 bytes it is 24, so the last
  // byte is 0x18 and the seven before it are 0.
  for (int k = 0; k < 8; ++k) tail[total - 1 - k] = static_cast<uint8_t>(bits >> (8 * k));
  Sha256Block(h, tail);
  if (total == 128) Sha256Block(h, tail + 64);
  std::string out;
  char b[12];
  for (uint32_t v : h) {
    std::snprintf(b, sizeof b, "%08x", v);
    out += b;
  }
  return out;
}

// Four random numbers of 8 hex digits each, with leading zeros kept, so the length is always 32.
// Serves both as session token and as password salt.
std::string RandomHex32() {
  std::random_device rd;
  std::string out;
  char b[12];
  for (int i = 0; i < 4; ++i) {
    std::snprintf(b, sizeof b, "%08X", static_cast<unsigned>(rd()));
    out += b;
  }
  return out;
}

// ---- sessions ----------------------------------------------------------------

std::string TSessionTable::Open(const std::string& user) {
  // Made before the lock is taken, so other threads do not wait for the random source.
  std::string token = RandomHex32();
  std::lock_guard<std::mutex> lock(mutex_);
  if (sessions_.size() >= kMaxSessions) {
    // When the table is full, the session with the smallest serial number gives way. Find does not
    // renew that number, so the age counts from login, not from the last use, and an active user
    // can be the one logged out.
    auto oldest = sessions_.begin();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
      if (it->second.first < oldest->second.first) oldest = it;
    sessions_.erase(oldest);
  }
  sessions_[token] = {++serial_, user};
  return token;
}

void TSessionTable::Close(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  sessions_.erase(token);
}

// `user` is left as it was when the token is unknown.
bool TSessionTable::Find(const std::string& token, std::string& user) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sessions_.find(token);
  if (it == sessions_.end()) return false;
  user = it->second.second;
  return true;
}

size_t TSessionTable::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessions_.size();
}

// ---- data pipe -----------------------------------------------------------------

Variant TAppDBPipe::GetData(const std::string&, const std::string& sql) {
  const TSqlResult result = db_.Query(sql);
  const std::string bytes = BuildResultPacket(result);
  // The size is known only once the packet is built, so the limit covers what is sent, not the
  // work of the query.
  if (bytes.size() > kMaxResultPacket)
    throw Exception("查询结果过大 (" + IntToStr(static_cast<int64_t>(bytes.size())) + " 字节), 请缩小查询范围!");
  return Variant::FromBytes(bytes.data(), bytes.size());
}

Variant TAppDBPipe::SetData(const std::string& a, const Variant& b) {
  std::string_view bytes;
  // Any value that is not an array leaves `bytes` empty, which ApplyPacketToTable takes as nothing
  // to write and answers with 0.
  if (b.IsArray()) bytes = VarArrayBytes(b);
  return Variant(static_cast<int32_t>(ApplyPacketToTable(db_, a, bytes)));
}

namespace {

// Runs `write` in a transaction of its own: once it answers, all of its
// changes are committed; when it fails, none is.
int64_t AllOrNothing(TAppDatabase& db, const std::function<int64_t()>& write) {
  // An exception from `write` skips Commit, so the transaction is left without being committed.
  TWriteTransaction transaction(db);
  const int64_t written = write();
  transaction.Commit();
  return written;
}

}  // namespace

// Answers the number of records applied. Decoding and Describe come before the transaction, so a
// malformed packet or a wrong column is refused before it starts. Of a delta with one original,
// its modified record, one inserted and one deleted record, the original is skipped and the answer
// is 3.
int64_t ApplyPacketToTable(TAppDatabase& db, const std::string& table, std::string_view bytes) {
  if (bytes.empty()) return 0;
  const TDataPacket p = DecodeDataPacket(bytes);
  const TTableInfo info = Describe(db, table, p);
  return AllOrNothing(db, [&]() -> int64_t {
    int64_t written = 0;
    TStatementRunner run(db, p, info);
    const std::vector<TChangeLogEntry> log = p.ChangeLog();
    // Without a delta or a change log the packet is a plain set of rows, and all its live rows are
    // inserted as new.
    const bool changes = p.IsDelta() || !log.empty();
    // For each row, the number of its earlier version. Record numbers count from 1, so 0 means
    // none and n stands for row n - 1. Log entries pointing outside the rows or at themselves are
    // dropped, which keeps the indexing below in range.
    std::vector<uint32_t> previous(p.Rows.size(), 0);
    for (const TChangeLogEntry& e : log)
      if (e.Record >= 1 && e.Record <= p.Rows.size() && e.Previous <= p.Rows.size() && e.Previous != e.Record)
        previous[e.Record - 1] = e.Previous;
    // The first version of a record: through the change log, or in a delta
    // the original just before a modified record.
    auto original = [&](size_t row) {
      size_t r = row;
      // Follows the versions back to the first: with previous[2] = 2 and previous[1] = 1, row 2
      // leads to row 1 and then to row 0. The guard ends the walk should the log form a circle.
      for (size_t guard = 0; previous[r] != 0 && guard < p.Rows.size(); ++guard) r = previous[r] - 1;
      if (r == row && p.IsDelta() && (p.Rows[row].Status & dprsModified) && row > 0 &&
          (p.Rows[row - 1].Status & dprsOriginal))
        r = row - 1;
      return r;
    };
    for (size_t r = 0; r < p.Rows.size(); ++r) {
      const uint8_t st = p.Rows[r].Status;
      if (!changes) {
        // Old versions, deleted records and unused ones are not part of the current data.
        if (st & (dprsOriginal | dprsDeleted | dprsUnused)) continue;
        run.Insert(r);
        ++written;
        continue;
      }
      // Originals are not written themselves; they only tell a modified or deleted record which
      // table row to match.
      if (st & (dprsOriginal | dprsUnused)) continue;
      if (st & dprsDeleted) {
        if (st & dprsInserted) continue;  // inserted and deleted again: nothing to do
        // A record may have been modified before it was deleted; the table still holds its first
        // version.
        run.Delete(original(r));
      } else if (st & dprsInserted) {
        run.Insert(r);
      } else if (st & dprsModified) {
        const size_t o = original(r);
        // Without an original, the new values would be used for the match, and the wrong row or
        // none could be found.
        if (o == r) throw Exception("修改的记录缺少原始记录");
        run.Update(r, o);
      } else {
        // An unmodified record needs no statement and is not counted.
        continue;
      }
      ++written;
    }
    return written;
  });
}

// Inserts the current rows of a packet that is already decoded. Unlike ApplyPacketToTable it
// ignores the change log, so a modified record is inserted as a new row and no existing row is
// updated or deleted.
int64_t InsertPacketRows(TAppDatabase& db, const std::string& table, const TDataPacket& p) {
  const TTableInfo info = Describe(db, table, p);
  return AllOrNothing(db, [&]() -> int64_t {
    int64_t written = 0;
    TStatementRunner run(db, p, info);
    for (size_t r = 0; r < p.Rows.size(); ++r) {
      if (p.Rows[r].Status & (dprsOriginal | dprsDeleted | dprsUnused)) continue;
      run.Insert(r);
      ++written;
    }
    return written;
  });
}

// ---- security -----------------------------------------------------------------

void SetUserPassword(TAppDatabase& db, const std::string& user, const std::string& name, const std::string& password) {
  // A fresh salt for each call, so equal passwords do not give equal hashes.
  const std::string salt = RandomHex32();
  // The table is closed to ordinary statements; without this the write would be refused.
  TAppDatabase::TInternal internal(db);
  // An existing row of the same user is replaced if USERCODE is unique in the table, so this
  // serves for new users and for changed passwords.
  db.Exec("INSERT OR REPLACE INTO VKT_APP_USER (USERCODE, USERNAME, SALT, PWDHASH) VALUES (" + QuotedStr(user) + ", " +
          QuotedStr(name) + ", " + QuotedStr(salt) + ", " + QuotedStr(PasswordHash(salt, password)) + ")");
}

Variant TAppSecurity::Login(const std::string& first, const std::string& second) {
  TSqlResult r;
  {
    // The inner block ends the exception for the user table right after this one query, also when
    // the query raises.
    TAppDatabase::TInternal internal(db_);
    r = db_.Query("SELECT SALT, PWDHASH FROM VKT_APP_USER WHERE USERCODE = " + QuotedStr(first));
  }
  // The same work and the same answer for an unknown user as for a wrong password.
  const std::string salt = r.RowCount == 1 ? std::string(r.TextOf(r.At(0, 0))) : std::string("-");
  // Stays empty for an unknown user.
  const std::string stored = r.RowCount == 1 ? std::string(r.TextOf(r.At(0, 1))) : std::string();
  const std::string given = PasswordHash(salt, second);
  if (r.RowCount != 1 || !SameHash(given, stored)) throw Exception(kTextBadLogin);
  // The answer is the session token, which the client passes to GetModules and Logout.
  return Variant(sessions_.Open(first));
}

// An unknown or already closed token is ignored.
void TAppSecurity::Logout(const std::string& one) { sessions_.Close(one); }

Variant TAppSecurity::GetModules(const std::string& one) {
  std::string user;
  // The user comes from the session, not from the request, so a client sees only the modules of
  // the login its token belongs to.
  if (!sessions_.Find(one, user)) throw Exception(kTextNoSession);
  const TSqlResult r = db_.Query(
      "SELECT MODULECODE, MODULENAME FROM VKT_APP_MODULE WHERE USERCODE = " + QuotedStr(user) + " ORDER BY MODULECODE");
  const std::string bytes = BuildResultPacket(r);
  return Variant::FromBytes(bytes.data(), bytes.size());
}

// Answers a function that finds the factory for an interface name, ignoring letter case for the
// two names handled here. `db` is captured by reference and must outlive the resolver and the
// factories it gives out. `sessions` is shared, so a login made through one servant is known to
// the others.
TkxServantResolver MakeServantResolver(TAppDatabase& db, std::shared_ptr<TSessionTable> sessions) {
  return [&db, sessions](const std::string& interfaceName) -> TkxORBServantClass {
    if (SameText(interfaceName, "ITPDBPipe"))
      return [&db] { return std::unique_ptr<TkxORBServant>(std::make_unique<TAppDBPipe>(db)); };
    if (SameText(interfaceName, "ITPSecurity"))
      return [&db, sessions] { return std::unique_ptr<TkxORBServant>(std::make_unique<TAppSecurity>(db, *sessions)); };
    // An empty factory counts as false, meaning the name is not one of that group, and the next
    // group is asked. The ticket services come last, so their answer stands as it is.
    if (TkxORBServantClass c = ChooserServantClass(interfaceName, db)) return c;
    if (TkxORBServantClass c = MemberServantClass(interfaceName, db)) return c;
    return TicketServantClass(interfaceName, db);
  };
}
