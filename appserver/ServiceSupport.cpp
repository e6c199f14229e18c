/*
 * Turns the arguments of service calls into checked values and query results into replies, and
 * runs write transactions. On the way in, a byte-array variant is decoded to a packet, whose
 * current row is then read by field name, with an exception for a missing field or an unsuitable
 * value. On the way out, a result or a packet with nested details is encoded to a byte array again
 * and sent through the stub. Writers on the same database path share one mutex of the process,
 * taken before SQLite's own lock and given back after the commit or rollback.
 */
#include "appserver/ServiceSupport.h"

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>

#include "appserver/ResultPacket.h"
#include "client/VKTContext.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/SysUtils.h"

TServiceContext ReadServiceContext(const std::string& text) {
  TVKTContext context;
  context.SetAsString(text);
  TServiceContext c;
  c.Node = context.LoginNodeCode();
  c.Group = context.LoginGroupCode();
  c.User = context.LoginUserCode();
  c.Level = context.LoginUserLevel();
  c.Terminal = context.TerminalCode();
  return c;
}

TDataPacket PacketArgument(const Variant& value, const std::string& what) {
  // The mask strips the array flag and leaves the element type, so arrays of anything but bytes
  // are refused before their contents are touched.
  if (!value.IsArray() || (value.VarType() & varTypeMask) != varByte) throw Exception(what + "不是数据包");
  try {
    return DecodeDataPacket(VarArrayBytes(value));
  } catch (const EDataPacketError& e) {
    throw Exception(what + "无法读取: " + e.Message());
  }
}

int CurrentRowIndex(const TDataPacket& packet) {
  // The index is tested before it is decremented, so row 0 is still visited and an empty packet
  // skips the loop without wrapping around.
  for (size_t i = packet.Rows.size(); i-- > 0;) {
    const uint8_t st = packet.Rows[i].Status;
    if (st & (dprsOriginal | dprsDeleted | dprsUnused)) continue;
    return static_cast<int>(i);
  }
  return -1;
}

TPacketRow::TPacketRow(TDataPacket packet, std::string what) : packet_(std::move(packet)), what_(std::move(what)) {
  // Reads the member, because the parameter has been moved from by now.
  const int row = CurrentRowIndex(packet_);
  if (row < 0) throw Exception(what_ + "没有记录");
  row_ = static_cast<size_t>(row);
}

const TDataPacketValue& TPacketRow::Value(std::string_view name) const {
  const int f = packet_.FieldIndex(name);
  // A missing field is an error, while NULL is left to the callers: Text gives an empty string,
  // Stamp and Integer give no value.
  if (f < 0) throw Exception(what_ + "缺少字段 " + std::string(name));
  return packet_.ResolvedValue(row_, static_cast<size_t>(f));
}

std::string TPacketRow::Text(std::string_view name) const {
  const TDataPacketValue& v = Value(name);
  if (v.IsNull()) return std::string();
  switch (v.Kind) {
    case dvkString:
    case dvkBytes:
    case dvkBCD:
      return v.Str;
    case dvkInt:
      return IntToStr(v.Int);
    case dvkUInt:
      return std::to_string(v.UInt);
    case dvkFloat:
      return FloatToStr(v.Float);
    default:
      throw Exception(what_ + "的字段 " + std::string(name) + " 不是文本");
  }
}

std::optional<TSQLTimeStamp> TPacketRow::Stamp(std::string_view name) const {
  const TDataPacketValue& v = Value(name);
  if (v.IsNull()) return std::nullopt;
  TSQLTimeStamp ts;
  if (v.Kind == dvkSQLTimeStamp) {
    ts = v.SQL;
    // The fraction is cut, not rounded: 10:00:59.900 becomes 10:00:59.
    ts.Fraction = 0;
    // The month is checked before DaysInMonth uses it. 2024-02-29 passes and 2023-02-29 is
    // refused.
    if (ts.Year < 1 || ts.Month < 1 || ts.Month > 12 || ts.Day < 1 || ts.Day > DaysInMonth(ts.Year, ts.Month) ||
        ts.Hour > 23 || ts.Minute > 59 || ts.Second > 59)
      throw Exception(what_ + "的字段 " + std::string(name) + " 不是有效的日期时间");
    return ts;
  }
  if (v.Kind != dvkDate && v.Kind != dvkTimeStamp && v.Kind != dvkTime)
    throw Exception(what_ + "的字段 " + std::string(name) + " 不是日期时间");
  const TDateTime dt = v.AsDateTime();
  // NaN and infinity have no calendar day, so they must be stopped before decoding.
  if (!std::isfinite(dt)) throw Exception(what_ + "的字段 " + std::string(name) + " 不是有效的日期时间");
  int y, m, d, h, n, s, ms;
  DecodeDate(dt, y, m, d);
  DecodeTime(dt, h, n, s, ms);
  ts.Year = static_cast<int16_t>(y);
  ts.Month = static_cast<uint16_t>(m);
  ts.Day = static_cast<uint16_t>(d);
  ts.Hour = static_cast<uint16_t>(h);
  ts.Minute = static_cast<uint16_t>(n);
  ts.Second = static_cast<uint16_t>(s);
  return ts;
}

std::optional<int64_t> TPacketRow::Integer(std::string_view name) const {
  const TDataPacketValue& v = Value(name);
  if (v.IsNull()) return std::nullopt;
  switch (v.Kind) {
    case dvkInt:
      return v.Int;
    case dvkUInt:
      // A larger value would turn negative in the cast; it goes to the exception at the end
      // instead.
      if (v.UInt <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(v.UInt);
      break;
    case dvkFloat:
      // Only whole numbers pass: 3.0 gives 3, 3.5 is refused. The bound lies just below 2^63,
      // about 9.22e18, so the cast cannot overflow.
      if (std::isfinite(v.Float) && v.Float == std::floor(v.Float) && std::fabs(v.Float) < 9e18)
        return static_cast<int64_t>(v.Float);
      break;
    case dvkString:
    case dvkBCD: {
      const std::string t = Trim(v.Str);
      if (t.empty()) return std::nullopt;
      int64_t out = 0;
      if (TryStrToInt64(t, out)) return out;
      throw Exception(what_ + "的字段 " + std::string(name) + " 的值 '" + v.Str + "' 不是整数");
    }
    default:
      break;
  }
  throw Exception(what_ + "的字段 " + std::string(name) + " 不是整数");
}

void SendVariantReply(TkxORBStub& stub, const Variant& result) {
  stub.BeginReply().WriteOleVariant(result);
  stub.SendReply();
}

std::string StampText(const TSQLTimeStamp& ts) {
  // Six 16-bit numbers need at most 36 characters with their separators, so the buffer is large
  // enough even for odd values.
  char b[40];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u %02u:%02u:%02u", ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second);
  return b;
}

// The first ten characters are the day as long as the year has four digits.
std::string DayText(const TSQLTimeStamp& ts) { return StampText(ts).substr(0, 10); }

std::string NextDayText(const TSQLTimeStamp& ts) {
  int y, m, d;
  // Going through a day number carries over month and year ends: 2024-02-29 gives 2024-03-01.
  CivilFromDays(DaysFromCivil(ts.Year, ts.Month, ts.Day) + 1, y, m, d);
  char b[24];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, m, d);
  return b;
}

std::string NowText() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // Fills a local structure, where localtime would use one shared between threads.
  localtime_r(&now, &tm);
  char buf[24];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

Variant PacketAnswer(const TDataPacket& packet) {
  const std::string bytes = EncodeDataPacket(packet);
  // The length is passed along because packet bytes may contain zeros.
  return Variant::FromBytes(bytes.data(), bytes.size());
}

Variant ResultAnswer(const TSqlResult& result) { return PacketAnswer(BuildResultModel(result)); }

void NestDetails(TDataPacket& master, const std::vector<size_t>& masterFields, TDataPacket detail, size_t links,
                 const std::string& name) {
  TDataPacketField nested;
  nested.Name = name;
  nested.Type = dptNestedWord;
  nested.Children.assign(detail.Fields.begin() + static_cast<std::ptrdiff_t>(links), detail.Fields.end());
  nested.Size = static_cast<uint16_t>(nested.Children.size());
  master.Fields.push_back(std::move(nested));
  for (TDataPacketRow& m : master.Rows) {
    TDataPacketRows rows;
    for (const TDataPacketRow& d : detail.Rows) {
      bool match = true;
      // Stops at the first unequal link. With links = 0 every detail row matches every master row.
      // masterFields must have at least `links` entries.
      for (size_t k = 0; k < links && match; ++k) match = d.Values[k] == m.Values[masterFields[k]];
      if (!match) continue;
      TDataPacketRow r;
      r.Values.assign(d.Values.begin() + static_cast<std::ptrdiff_t>(links), d.Values.end());
      rows.push_back(std::move(r));
    }
    // Added even when no detail row matched, so that each master row keeps one value per field.
    m.Values.push_back(TDataPacketValue::FromDetails(std::move(rows)));
  }
}

void TSqlConditions::Add(std::string condition, std::vector<TSqlParam> values) {
  texts_.push_back(std::move(condition));
  // Values are appended in the order of their conditions, which is the order in which the "?"
  // marks are bound.
  for (TSqlParam& v : values) params_.push_back(std::move(v));
}

std::string TSqlConditions::Where() const {
  std::string w;
  for (const std::string& t : texts_) {
    // Conditions are joined without parentheses, so one with an OR at its top level must bring its
    // own.
    w += w.empty() ? " WHERE " : " AND ";
    w += t;
  }
  return w;
}

namespace {

// The queue of a database file's writers in this process.
std::timed_mutex& WriterTurn(const std::string& path) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<std::timed_mutex>> turns;
  // Guards the map alone and is released on return, so waiting for one database does not hold up
  // the others.
  std::lock_guard<std::mutex> lock(mutex);
  auto& turn = turns[path];
  // Entries are not removed, and the pointer keeps each mutex at a fixed address, so the returned
  // reference stays valid.
  if (!turn) turn = std::make_unique<std::timed_mutex>();
  return *turn;
}

}  // namespace

TWriteTransaction::TWriteTransaction(TAppDatabase& db) : db_(db) {
  // In-memory databases are private to their connection.
  if (db_.Path() != ":memory:" && !db_.Path().empty()) {
    std::timed_mutex& turn = WriterTurn(db_.Path());
    if (!turn.try_lock_for(std::chrono::seconds(10))) throw ESqlError("database is locked");
    // Set only once the lock is held, so End never unlocks a turn that was not obtained.
    turn_ = &turn;
  }
  try {
    db_.Transaction("BEGIN IMMEDIATE");
  } catch (...) {
    // The destructor does not run when a constructor throws; without this call the path would stay
    // locked for the rest of the process.
    End();
    throw;
  }
}

// May be called twice, as after Commit, because the pointer is cleared. The mutex must be unlocked
// by the thread that locked it, so the object has to stay on one thread.
void TWriteTransaction::End() noexcept {
  if (turn_) turn_->unlock();
  turn_ = nullptr;
}

TWriteTransaction::~TWriteTransaction() {
  // The rollback comes before End, so the next writer in the queue does not start while this
  // transaction is still open.
  if (open_ && db_.InTransaction()) {
    try {
      db_.Transaction("ROLLBACK");
    } catch (const ESqlError&) {
      // SQLite has rolled back by itself (a full disk, an interrupt).
    }
  }
  End();
}

void TWriteTransaction::Commit() {
  db_.Transaction("COMMIT");
  // Reached only when COMMIT succeeded. If it throws, open_ stays true, the turn is kept, and the
  // destructor rolls back.
  open_ = false;
  End();
}
