/*
 * Serves the two member sale report operations, one taking the report as a text and the other as
 * 23 strings with ticket records. The stub decodes the arguments in wire order, closes the request
 * and hands them to a servant, which checks the order code and writes through prepared statements
 * within one write transaction. The reply is sent after that transaction has been committed, so
 * True stands for rows already stored. The tables must exist before a report arrives;
 * EnsureMemberSaleSchema creates them.
 */
#include "appserver/MemberServices.h"

#include <sqlite3.h>

#include <string>
#include <vector>

#include "appserver/AppDatabase.h"
#include "appserver/ServiceSupport.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/SysUtils.h"

namespace {

const char* const kNoOrderCode = "会员购票信息缺少订单号!";
// The insert loop and the stub's read loop run to this number, and the schema has the matching
// columns SLOT00 to SLOT22; a change here needs a change of the table and of the wire form.
constexpr int kSlots = 23;
// A report with more ticket records than this is no report of one order.
constexpr int32_t kMaxTickets = 10000;

const char* const kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS VKT_MEMBER_SALE_INFO (
  REPORTID INTEGER PRIMARY KEY,
  FORM VARCHAR(6) NOT NULL,
  ORDERCODE VARCHAR(20) NOT NULL,
  ISMEMBER CHAR(1) NOT NULL,
  PRINTNOTE CHAR(1) NOT NULL,
  CONTEXT TEXT,
  REPORTTEXT TEXT,
  SLOT00 TEXT, SLOT01 TEXT, SLOT02 TEXT, SLOT03 TEXT, SLOT04 TEXT, SLOT05 TEXT, SLOT06 TEXT, SLOT07 TEXT,
  SLOT08 TEXT, SLOT09 TEXT, SLOT10 TEXT, SLOT11 TEXT, SLOT12 TEXT, SLOT13 TEXT, SLOT14 TEXT, SLOT15 TEXT,
  SLOT16 TEXT, SLOT17 TEXT, SLOT18 TEXT, SLOT19 TEXT, SLOT20 TEXT, SLOT21 TEXT, SLOT22 TEXT,
  CREATETIME TIMESTAMP NOT NULL
);
CREATE INDEX IF NOT EXISTS VKT_MEMBER_SALE_INFO_ORDER ON VKT_MEMBER_SALE_INFO (ORDERCODE);
CREATE TABLE IF NOT EXISTS VKT_MEMBER_SALE_TICKET (
  REPORTID INTEGER NOT NULL,
  LINENO INTEGER NOT NULL,
  PRICELEVEL VARCHAR(4),
  PRICE VARCHAR(32),
  SEATAMOUNT VARCHAR(16),
  TOTALPRICE VARCHAR(32),
  PRIMARY KEY (REPORTID, LINENO)
);
)SQL";

// Owns one prepared statement. When preparation fails the constructor throws, and as SQLite then
// leaves no statement to finalize, nothing leaks.
class TStatement {
 public:
  TStatement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) throw ESqlError(sqlite3_errmsg(db));
  }
  ~TStatement() { sqlite3_finalize(st_); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary such as Flag(is_member) may die
  // right after the call.
  void Text(int i, const std::string& v) {
    sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void Int(int i, int64_t v) { sqlite3_bind_int64(st_, i, v); }
  // Resets after a completed step so that the statement can be bound and run again, as the ticket
  // loop does. A reset keeps the old bindings, so a caller must rebind whatever changes between
  // runs.
  void Run() {
    if (sqlite3_step(st_) != SQLITE_DONE) throw ESqlError(sqlite3_errmsg(db_));
    sqlite3_reset(st_);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

// One write, committed whole or rolled back.
template <class Work>
void InWriteTransaction(TAppDatabase& db, Work work) {
  TWriteTransaction transaction(db);
  work();
  transaction.Commit();
}

std::string Flag(bool b) { return b ? "Y" : "N"; }

}  // namespace

void EnsureMemberSaleSchema(TAppDatabase& db) { db.Exec(kSchema); }

bool TMemberSysAgent_serv::SavePurchaInfoText(const std::string& context, const std::string& order_code,
                                              const std::string& text, bool is_member, bool print_note) {
  // Trim serves the check alone: a code of blanks is refused, while an accepted one is stored as
  // it was sent.
  if (Trim(order_code).empty()) throw Exception(kNoOrderCode);
  InWriteTransaction(db_, [&] {
    TStatement st(db_.Handle(),
                  "INSERT INTO VKT_MEMBER_SALE_INFO (FORM, ORDERCODE, ISMEMBER, PRINTNOTE, CONTEXT, REPORTTEXT, "
                  "CREATETIME) VALUES ('TEXT', ?1, ?2, ?3, ?4, ?5, ?6)");
    st.Text(1, order_code);
    st.Text(2, Flag(is_member));
    st.Text(3, Flag(print_note));
    st.Text(4, context);
    st.Text(5, text);
    st.Text(6, NowText());
    st.Run();
  });
  return true;
}

bool TMemberSysAgent_serv::SavePurchaInfoRecord(const std::string& context, const std::vector<std::string>& slots,
                                                const std::vector<TTicket>& tickets, bool is_member, bool print_note) {
  // Slot 16 is the order code. at() throws when there are fewer than 17 slots, but the bind loop
  // below indexes without a check, so the caller must pass at least kSlots entries.
  const std::string& order_code = slots.at(16);
  if (Trim(order_code).empty()) throw Exception(kNoOrderCode);
  InWriteTransaction(db_, [&] {
    std::string sql = "INSERT INTO VKT_MEMBER_SALE_INFO (FORM, ORDERCODE, ISMEMBER, PRINTNOTE, CONTEXT, CREATETIME";
    std::string values = " VALUES ('RECORD', ?1, ?2, ?3, ?4, ?5";
    for (int i = 0; i < kSlots; ++i) {
      char name[8];
      std::snprintf(name, sizeof name, "SLOT%02d", i);
      sql += std::string(", ") + name;
      // Parameters 1 to 5 are the fixed columns, so slot 0 binds to ?6 and slot 22 to ?28; the
      // bind loop uses the same offset.
      values += ", ?" + std::to_string(6 + i);
    }
    sql += ")" + values + ")";
    TStatement st(db_.Handle(), sql.c_str());
    st.Text(1, order_code);
    st.Text(2, Flag(is_member));
    st.Text(3, Flag(print_note));
    st.Text(4, context);
    st.Text(5, NowText());
    for (int i = 0; i < kSlots; ++i) st.Text(6 + i, slots[static_cast<size_t>(i)]);
    st.Run();
    // REPORTID is an INTEGER PRIMARY KEY and therefore the rowid. It has to be read before the
    // ticket inserts, which change the connection's last rowid.
    const int64_t id = sqlite3_last_insert_rowid(db_.Handle());
    TStatement line(db_.Handle(),
                    "INSERT INTO VKT_MEMBER_SALE_TICKET (REPORTID, LINENO, PRICELEVEL, PRICE, SEATAMOUNT, TOTALPRICE) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    for (size_t i = 0; i < tickets.size(); ++i) {
      line.Int(1, id);
      line.Int(2, static_cast<int64_t>(i + 1));
      line.Text(3, tickets[i].PriceLevel);
      line.Text(4, tickets[i].Price);
      line.Text(5, tickets[i].SeatAmount);
      line.Text(6, tickets[i].TotalPrice);
      line.Run();
    }
  });
  return true;
}

void TMemberSysAgent_stub::Execute(const std::string& interfaceName, const std::string& operationName) {
  if (operationName == "SavePurchaInfoText") {
    auto servant = CreateServant<TMemberSysAgent_serv>();
    TkxDataBuffer& in = RequestBuffer();
    const std::string context = in.ReadString();
    const std::string order = in.ReadString();
    const std::string text = in.ReadString();
    const bool is_member = in.ReadBoolean();
    const bool print_note = in.ReadBoolean();
    EndRequest();
    const bool ok = servant->SavePurchaInfoText(context, order, text, is_member, print_note);
    BeginReply().WriteOleVariant(Variant(ok));
    SendReply();
  } else if (operationName == "SavePurchaInfoRecord") {
    auto servant = CreateServant<TMemberSysAgent_serv>();
    TkxDataBuffer& in = RequestBuffer();
    const std::string context = in.ReadString();
    std::vector<std::string> slots(kSlots);
    for (std::string& s : slots) s = in.ReadString();
    const int32_t n = in.ReadInteger();
    // The count comes from the request, so its range is checked before the vector is allocated; a
    // negative one would turn into a huge size_t.
    if (n < 0 || n > kMaxTickets) throw Exception("无效的票务记录数: " + std::to_string(n));
    std::vector<TMemberSysAgent_serv::TTicket> tickets(static_cast<size_t>(n));
    for (auto& t : tickets) {
      t.PriceLevel = in.ReadString();
      t.Price = in.ReadString();
      t.SeatAmount = in.ReadString();
      t.TotalPrice = in.ReadString();
    }
    const bool is_member = in.ReadBoolean();
    const bool print_note = in.ReadBoolean();
    EndRequest();
    const bool ok = servant->SavePurchaInfoRecord(context, slots, tickets, is_member, print_note);
    BeginReply().WriteOleVariant(Variant(ok));
    SendReply();
  } else {
    TkxORBStub::Execute(interfaceName, operationName);
  }
}

// The returned factory holds db by reference, so the database must outlive it; each call creates a
// new servant.
TkxORBServantClass MemberServantClass(const std::string& interfaceName, TAppDatabase& db) {
  if (!SameText(interfaceName, "IMemberSysAgent")) return TkxORBServantClass();
  return [&db] { return std::unique_ptr<TkxORBServant>(std::make_unique<TMemberSysAgent_serv>(db)); };
}

void Initialize_MemberServices() { RegisterORBStub("IMemberSysAgent", TkxORBStubClassOf<TMemberSysAgent_stub>()); }
