// The working servants of the development application server.
//
// ITPDBPipe (TAppDBPipe):
//   GetData(context, sql): runs the SQL text on the connection's database
//     and answers the rows of its last statement with result columns as a
//     data packet (ResultPacket.h); a text without such a statement answers
//     a packet with no fields and no rows. The context text is not read.
//     An SQL failure is raised with SQLite's message.
//   SetData(table, packet): writes a data packet into a table, in one
//     transaction, and answers the number of rows written (Integer):
//       - a plain packet (no change log, no delta): every row is inserted;
//       - a delta, or a packet with a change log: inserted rows are inserted,
//         deleted rows deleted and modified rows updated, each matched on
//         the values of its original version (one row each; a row that
//         matches none fails the whole call);
//       - a null or empty packet writes nothing and answers 0.
//     Every field must name a column of the table; the table must exist.
//
// ITPSecurity (TAppSecurity):
//   Login(user code, password): checks the password against VKT_APP_USER
//     (salted SHA-256) and answers a new session token (32 hex digits,
//     string); a wrong user or password raises "用户名或密码错误!".
//   Logout(token): ends that session; an unknown token does nothing.
//   GetModules(token): the modules of the session's user from
//     VKT_APP_MODULE as a data packet (MODULECODE, MODULENAME); an unknown
//     token raises "未登录或登录已失效!".
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "ORB/kxORBServer.h"
#include "client/TPDBPipe.h"
#include "client/TPSecurity.h"

class TAppDatabase;
struct TDataPacket;

// Sessions of logged-in users, shared by every connection.
class TSessionTable {
 public:
  static constexpr size_t kMaxSessions = 10000;

  // A new token for `user`; the oldest session goes when the table is full.
  std::string Open(const std::string& user);
  void Close(const std::string& token);
  // The user of a session, or false.
  bool Find(const std::string& token, std::string& user) const;
  size_t Count() const;

 private:
  mutable std::mutex mutex_;
  uint64_t serial_ = 0;
  std::map<std::string, std::pair<uint64_t, std::string>> sessions_;  // token -> (serial, user)
};

// Largest data packet GetData answers (a client refuses frames above 1 GiB).
constexpr size_t kMaxResultPacket = 512u << 20;

class TAppDBPipe : public TTPDBPipe_serv {
 public:
  explicit TAppDBPipe(TAppDatabase& db) : db_(db) {}
  Variant SetData(const std::string& a, const Variant& b) override;
  Variant GetData(const std::string& context, const std::string& sql) override;

 private:
  TAppDatabase& db_;
};

class TAppSecurity : public TTPSecurity_serv {
 public:
  TAppSecurity(TAppDatabase& db, TSessionTable& sessions) : db_(db), sessions_(sessions) {}
  Variant Login(const std::string& first, const std::string& second) override;
  void Logout(const std::string& one) override;
  Variant GetModules(const std::string& one) override;

 private:
  TAppDatabase& db_;
  TSessionTable& sessions_;
};

// Servant classes for the stubs of one connection: TAppDBPipe for
// "ITPDBPipe", TAppSecurity for "ITPSecurity", the box-office services of
// ChooserServices.h and TicketServices.h by their names (names without regard to ASCII case),
// none for anything else.
TkxServantResolver MakeServantResolver(TAppDatabase& db, std::shared_ptr<TSessionTable> sessions);

// Writes a data packet into a table (SetData's work). Answers the rows written.
int64_t ApplyPacketToTable(TAppDatabase& db, const std::string& table, std::string_view packet);

// Inserts the current version of every row of `packet` (rows that are
// neither an older version of a changed row nor deleted; change log or not)
// into `table`, all or none; answers the rows inserted. The table and the
// columns are checked as for ApplyPacketToTable.
int64_t InsertPacketRows(TAppDatabase& db, const std::string& table, const TDataPacket& packet);

// Stores (or replaces) a user with a salted hash of the password.
void SetUserPassword(TAppDatabase& db, const std::string& user, const std::string& name, const std::string& password);

// Lower-case hex SHA-256 of `data`.
std::string Sha256Hex(std::string_view data);
// 32 upper-case hex digits from the system's random source.
std::string RandomHex32();
