/*
 * Runs the server program as a child process for a test and reads or changes its SQLite database
 * from outside. Start launches the program and learns the port from the line it prints; Stop ends
 * the process, and the destructor calls it. RunSqlOn and QueryColumnOn open a connection of their
 * own for each call, so they need only the database path and no running server.
 */
#include "testing/DemoServer.h"

#include <sqlite3.h>
#include <unistd.h>
#include <QByteArray>
#include <QCoreApplication>
#include <QRegularExpression>

#include <stdexcept>

std::string DemoServer::Binary() {
  const QByteArray dir = qgetenv("VKT_BUILD_DIR");
  const std::string build =
      dir.isEmpty() ? QCoreApplication::applicationDirPath().toStdString() + "/.." : dir.toStdString();
  const std::string path = build + "/appserver/vkt-appserver";
  return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

DemoServer::~DemoServer() { Stop(); }

bool DemoServer::Start(const std::string& db, bool demo, const std::vector<std::string>& extra) {
  db_ = db;
  port_ = 0;
  const std::string binary = Binary();
  if (binary.empty()) {
    error_ = "vkt-appserver is not built";
    return false;
  }
  QStringList args{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--db"), QString::fromStdString(db)};
  if (demo) args << QStringLiteral("--demo");
  for (const std::string& e : extra) args << QString::fromStdString(e);
  proc_.setProcessChannelMode(QProcess::SeparateChannels);
  proc_.start(QString::fromStdString(binary), args);
  if (!proc_.waitForStarted(5000)) {
    error_ = "vkt-appserver did not start";
    return false;
  }
  const QRegularExpression listening(QStringLiteral("listening on [0-9.]+:([0-9]+)"));
  QByteArray out;
  // At most 150 rounds of up to 100 ms, so 15 s in all. Output is gathered in out because the line
  // can arrive in pieces, and the state is tested after the match so that text from a server that
  // has already ended is still searched.
  for (int i = 0; i < 150 && port_ == 0; ++i) {
    proc_.waitForReadyRead(100);
    out += proc_.readAllStandardOutput();
    const auto m = listening.match(QString::fromUtf8(out));
    if (m.hasMatch()) port_ = m.captured(1).toInt();
    if (proc_.state() != QProcess::Running) break;
  }
  if (port_ == 0) {
    error_ = "vkt-appserver does not listen: " + out.toStdString() + ErrorOutput();
    return false;
  }
  return true;
}

void DemoServer::Stop() {
  if (proc_.state() != QProcess::NotRunning) {
    proc_.terminate();
    if (!proc_.waitForFinished(5000)) proc_.kill();
    proc_.waitForFinished(2000);
  }
}

std::string DemoServer::ErrorOutput() {
  // Reading drains the process buffer, so the text is added to stderr_ and each call answers
  // everything so far.
  stderr_ += proc_.readAllStandardError().toStdString();
  return stderr_;
}

namespace {

struct Db {
  sqlite3* h = nullptr;
  explicit Db(const std::string& path) {
    if (sqlite3_open(path.c_str(), &h) != SQLITE_OK) {
      const std::string m = h ? sqlite3_errmsg(h) : "cannot open " + path;
      // SQLite can hand out a handle even when opening fails, and the destructor does not run
      // after a throwing constructor, so it is closed here, once the message has been copied.
      sqlite3_close(h);
      throw std::runtime_error(m);
    }
    sqlite3_busy_timeout(h, 5000);
  }
  ~Db() { sqlite3_close(h); }
};

}  // namespace

void RunSqlOn(const std::string& db, const std::string& sql) {
  Db d(db);
  char* err = nullptr;
  const int rc = sqlite3_exec(d.h, sql.c_str(), nullptr, nullptr, &err);
  const std::string message = err ? err : "";
  sqlite3_free(err);
  if (rc != SQLITE_OK) throw std::runtime_error(message + " in: " + sql);
}

std::vector<std::string> QueryColumnOn(const std::string& db, const std::string& sql) {
  Db d(db);
  sqlite3_stmt* st = nullptr;
  // A failed prepare leaves st null, so there is nothing to finalize before the throw.
  if (sqlite3_prepare_v2(d.h, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string(sqlite3_errmsg(d.h)) + " in: " + sql);
  std::vector<std::string> out;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(st, 0);
    out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) throw std::runtime_error(std::string(sqlite3_errmsg(d.h)) + " in: " + sql);
  return out;
}
