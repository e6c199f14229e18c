// A real vkt-appserver for tests: started on a database file of the test's
// choosing, on a port it picks itself, and stopped (SIGTERM, then SIGKILL)
// when the object goes.
//
//   TestTempDir dir;
//   DemoServer server;
//   ASSERT_TRUE(server.Start(dir.File("demo.sqlite"))) << server.Error();
//   client.SetPort(server.Port());
//
// The program is ${VKT_BUILD_DIR}/appserver/vkt-appserver (the test main
// sets VKT_BUILD_DIR to the build tree the test belongs to).
#pragma once

#include <QProcess>
#include <QStringList>
#include <string>
#include <vector>

class DemoServer {
 public:
  DemoServer() = default;
  ~DemoServer();
  DemoServer(const DemoServer&) = delete;
  DemoServer& operator=(const DemoServer&) = delete;

  // The server program, or "" when it was not built.
  static std::string Binary();

  // Starts the server on `db` (created when missing), with the demo data
  // when `demo` is set and any further options. Answers false, with
  // Error() telling why, when it does not come to listen within 15 s.
  bool Start(const std::string& db, bool demo = true, const std::vector<std::string>& extra = {});
  // Stops the server and waits for it; harmless when it is not running.
  void Stop();

  int Port() const { return port_; }
  const std::string& Database() const { return db_; }
  const std::string& Error() const { return error_; }
  // What the server printed on its standard error so far.
  std::string ErrorOutput();

 private:
  QProcess proc_;
  std::string db_;
  std::string error_;
  std::string stderr_;
  int port_ = 0;
};

// Runs `sql` on an SQLite database file (a busy time-out of 5 s, so it may
// run beside a server on the same file). Raises std::runtime_error with
// SQLite's message on failure.
void RunSqlOn(const std::string& db, const std::string& sql);
// The first column of the rows of `sql`, as texts ("" for a null).
std::vector<std::string> QueryColumnOn(const std::string& db, const std::string& sql);
