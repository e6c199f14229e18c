// What the working servants of the box-office services share: the login
// context they are sent, the data packets they read (condition rows, ticket
// rows), the packets they answer (flat, or with nested detail rows), and
// write transactions.
//
// Every refusal is an Exception with a Chinese message that names what is
// wrong ("演出查询条件缺少字段 FROMDATE"); the server loop turns it into an
// exception reply with that text.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ORB/kxORBServer.h"
#include "appserver/AppDatabase.h"
#include "platform/db/DataPacket.h"
#include "platform/rtl/Variants.h"

// The values of a context text that the services read.
struct TServiceContext {
  std::string Node;      // LoginNodeCode
  std::string Group;     // LoginGroupCode
  std::string User;      // LoginUserCode
  std::string Level;     // LoginUserLevel
  std::string Terminal;  // TerminalCode
};

// Reads a context text by the login context's rules (14 or 16 lines, ...);
// a text they refuse raises the context's own message ("错误的操作上下文!"
// and the text).
TServiceContext ReadServiceContext(const std::string& text);

// A data packet argument: the bytes of a byte-array variant, decoded. `what`
// names the argument in messages. Raises "<what>不是数据包" for any other
// variant (a null one included) and "<what>无法读取: <reason>" when the
// bytes do not decode.
TDataPacket PacketArgument(const Variant& value, const std::string& what);

// Index of the current row of a packet: the last row that is neither an
// older version of a changed row nor deleted; -1 when there is none.
int CurrentRowIndex(const TDataPacket& packet);

// One row of a packet, read by field name without regard to letter case.
// Values that are "not changed" in a change log are taken from the version
// they replace.
class TPacketRow {
 public:
  // The packet's current row. Raises "<what>没有记录" when it has none.
  TPacketRow(TDataPacket packet, std::string what);

  bool Has(std::string_view name) const { return packet_.FieldIndex(name) >= 0; }
  // A text: strings as they are, numbers as decimal text, "" for NULL.
  // Raises "<what>缺少字段 X" when the field is missing and "<what>的字段 X
  // 不是文本" for a date or other value.
  std::string Text(std::string_view name) const;
  // A date and time (to the second): none for NULL. Raises for a missing
  // field and for a value that is no date ("<what>的字段 X 不是日期时间").
  std::optional<TSQLTimeStamp> Stamp(std::string_view name) const;
  // An integer: none for NULL or a blank text. Integer texts are read
  // (blanks around them allowed); anything else raises "<what>的字段 X 的值
  // 'v' 不是整数".
  std::optional<int64_t> Integer(std::string_view name) const;

  const std::string& What() const { return what_; }

 private:
  const TDataPacketValue& Value(std::string_view name) const;

  TDataPacket packet_;
  std::string what_;
  size_t row_ = 0;
};

// Writes `result` as the one variant of a normal reply and sends it (the
// last steps of every handler).
void SendVariantReply(TkxORBStub& stub, const Variant& result);

// Time stamp texts as the database stores them: "yyyy-mm-dd hh:nn:ss",
// the day "yyyy-mm-dd", and the day after it.
std::string StampText(const TSQLTimeStamp& ts);
std::string DayText(const TSQLTimeStamp& ts);
std::string NextDayText(const TSQLTimeStamp& ts);
// The local time now as "yyyy-mm-dd hh:nn:ss".
std::string NowText();

// A packet as the answer of an operation: a byte-array variant.
Variant PacketAnswer(const TDataPacket& packet);
// The rows of a query as such an answer (field types as ResultPacket.h
// chooses them from the declared column types).
Variant ResultAnswer(const TSqlResult& result);

// Puts the rows of `detail` under the rows of `master` as a nested data set
// field `name`, appended as the master's last field. The first `links`
// fields of `detail` are link values: a detail row belongs to each master
// row whose fields `masterFields` (one per link) hold equal values. The link
// fields are not part of the nested data set. Detail rows keep their order.
void NestDetails(TDataPacket& master, const std::vector<size_t>& masterFields, TDataPacket detail, size_t links,
                 const std::string& name);

// Builds the WHERE part of a fixed statement: each condition is a fixed
// text of the caller with "?" for its value, which is bound, never spliced.
class TSqlConditions {
 public:
  // Adds `condition` (e.g. "o.GROUPCODE = ?", or a condition put together
  // from fixed pieces) with its values, one per "?".
  void Add(std::string condition, std::vector<TSqlParam> values);
  // " WHERE a AND b ..." (or "" with no condition).
  std::string Where() const;
  const std::vector<TSqlParam>& Params() const { return params_; }

 private:
  std::vector<std::string> texts_;
  std::vector<TSqlParam> params_;
};

// A write transaction (BEGIN IMMEDIATE, so that concurrent writers wait for
// each other instead of failing half way). Commit ends it; a transaction
// that is not committed is rolled back when the object goes.
//
// The write transactions of one process on one database file take their
// turns in a queue of the process first (waiting at most the connection's
// 10 s busy time-out, then "database is locked"): SQLite's own wait for the
// write lock polls, and under a steady stream of writers one of them can
// miss every free moment until its time-out.
class TWriteTransaction {
 public:
  explicit TWriteTransaction(TAppDatabase& db);
  ~TWriteTransaction();
  TWriteTransaction(const TWriteTransaction&) = delete;
  TWriteTransaction& operator=(const TWriteTransaction&) = delete;
  void Commit();

 private:
  void End() noexcept;

  TAppDatabase& db_;
  std::timed_mutex* turn_ = nullptr;
  bool open_ = true;
};
