// The real vkt-appserver process on a loopback port and a temporary SQLite
// file, called through the real broker client and data-pipe accessor.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ORB/kxORBClient.h"
#include "ORB/kxORBCore.h"
#include "appserver/AppDatabase.h"
#include "appserver/AppServer.h"
#include "appserver/DemoDatabase.h"
#include "client/TPDBPipe.h"
#include "client/TPSecurity.h"
#include "client/uCADBPipe.h"
#include "client/uCAKernel.h"
#include "platform/db/DBClient.h"
#include "platform/db/DataPacket.h"
#include "platform/net/TcpClient.h"
#include "testing/TempDir.h"

namespace {

// VKT_BUILD_DIR decides first: with "/b" the result is "/b/appserver/vkt-appserver". Without it
// the server has to lie beside the running test binary, whose own path comes from /proc/self/exe.
std::string ServerPath() {
  if (const char* dir = std::getenv("VKT_BUILD_DIR")) return std::string(dir) + "/appserver/vkt-appserver";
  char self[4096];
  // readlink adds no terminating NUL, so the string is built from the returned length; a failure
  // (-1) becomes an empty path.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
  return path.substr(0, path.rfind('/')) + "/vkt-appserver";
}

// A vkt-appserver child process; its standard output is collected, its
// standard error goes to a file (ErrorOutput). `fdLimit` > 0 limits the
// descriptors the process may open.
class TServerProcess {
 public:
  // Returns as soon as the child is forked, so a caller must still wait with WaitListening or
  // Wait. `input` is what the child finds on its standard input, followed by end of file. `args`
  // is taken by value because execv wants writable pointers into the strings. A program that
  // cannot be executed shows up as exit status 127.
  explicit TServerProcess(std::vector<std::string> args, const std::string& input = std::string(), int fdLimit = 0) {
    char errName[] = "/tmp/vkt-appserver-test-stderr.XXXXXX";
    // mkstemp replaces the X's in errName itself, so the name may be copied to errPath_ only after
    // this call.
    const int err = mkstemp(errName);
    if (err < 0) throw std::runtime_error("mkstemp");
    errPath_ = errName;
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      // Standard input, output and error are put in place first; the loop below then closes the
      // original pipe ends. The child's copy of in[1] has to go as well, or the server would hold
      // its own input open and never read end of file.
      dup2(out[1], 1);
      dup2(in[0], 0);
      dup2(err, 2);
      for (int fd = 3; fd < 4096; ++fd) close(fd);  // nothing of the test's leaks into the server
      // Set after the descriptors have been sorted out and kept across execv. The hard limit falls
      // together with the soft one, so an unprivileged server cannot raise it again.
      if (fdLimit > 0) {
        const rlimit r{static_cast<rlim_t>(fdLimit), static_cast<rlim_t>(fdLimit)};
        setrlimit(RLIMIT_NOFILE, &r);
      }
      const std::string path = ServerPath();
      // argv[0] is the path by convention, and execv needs the null pointer at the end. `path` and
      // `args` must stay alive until the call, as the array just points into them.
      std::vector<char*> argv{const_cast<char*>(path.c_str())};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(path.c_str(), argv.data());
      // _exit skips the exit handlers and stdio buffers that the child inherited from the test
      // process; exit would run them a second time.
      _exit(127);
    }
    close(err);
    // The parent must give up its copy of the write end: while any is open, read on out_ gives no
    // end of file after the server has ended, and WaitFor depends on that.
    close(out[1]);
    close(in[0]);
    out_ = out[0];
    if (!input.empty()) {
      // Written in one go before anything else happens; a short input such as a password line fits
      // the pipe's buffer, so this does not wait for the child.
      ssize_t w = write(in[1], input.data(), input.size());
      (void)w;
    }
    // Closed even without input, so that a server reading its standard input gets end of file
    // instead of waiting.
    close(in[1]);
  }
  ~TServerProcess() {
    // After a successful Wait the pid is reaped and may belong to another process, so it must not
    // be signalled any more. Otherwise the child is killed and reaped here, which also covers a
    // test that left early through an ASSERT.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    unlink(errPath_.c_str());
  }

  // What the server wrote on its standard error.
  std::string ErrorOutput() const {
    // The file is read afresh on each call, so this works while the server is still running. A
    // file, unlike a pipe, cannot fill up and block a server whose errors nobody is reading.
    std::ifstream f(errPath_);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

  // CPU time the process has used, in seconds.
  double CpuSeconds() const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The second field is the program name in parentheses and may itself contain spaces or
    // parentheses. Splitting therefore starts behind the last ')' and its space, where field 3
    // begins; fields 14 and 15 are the user and system time.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    // Both times are counted in clock ticks: at 100 ticks per second, 20 + 10 ticks give 0.3
    // seconds.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

  // Resident memory of the process, in bytes.
  uint64_t ResidentBytes() const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    // The value is given in kB: "VmRSS:  2048 kB" gives 2048 * 1024 = 2097152. stoull skips the
    // blanks in front and stops at the unit.
    while (std::getline(f, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    // Reached when the status has no such line or cannot be read, for example after the process
    // has ended.
    return 0;
  }

  // Descriptors of the process that are open on `path` (or a file beside
  // it whose name starts with it: the -wal and -shm files).
  int OpenOn(const std::string& path) const {
    int n = 0;
    const std::string dir = "/proc/" + std::to_string(pid_) + "/fd";
    // Each entry is a link to what the descriptor is open on, and numbers not in use make readlink
    // fail. As the comparison is by prefix, "socket:" counts the sockets and an empty path counts
    // every open descriptor below 4096.
    for (int fd = 0; fd < 4096; ++fd) {
      char target[4096];
      const ssize_t len = readlink((dir + "/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
      if (len > 0 && std::string(target, static_cast<size_t>(len)).rfind(path, 0) == 0) ++n;
    }
    return n;
  }

  // Reads output until `text` has appeared (true) or the time is up.
  bool WaitFor(const std::string& text, int timeoutMs = 10000) {
    // The end is fixed once, so output that trickles in without the text does not prolong the
    // wait. Output is kept over calls: a text that arrived during an earlier call is found at
    // once, without reading.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (output_.find(text) == std::string::npos) {
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0) return false;
      // Polling with the time that is left keeps the read below from blocking past the end.
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) return false;
      char buf[4096];
      const ssize_t n = read(out_, buf, sizeof buf);
      // Zero means end of file: the server has ended or closed its output, and nothing more can
      // arrive.
      if (n <= 0) return output_.find(text) != std::string::npos;
      output_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  // The port of the "listening on a.b.c.d:port" line.
  uint16_t WaitListening() {
    if (!WaitFor("listening on ") || !WaitFor(", database")) return 0;
    const size_t at = output_.find("listening on ");
    // "listening on " has 13 characters, so the search starts at the address and finds the colon
    // before the port. atoi then stops at the first character that is no digit.
    const size_t colon = output_.find(':', at + 13);
    return static_cast<uint16_t>(std::atoi(output_.c_str() + colon + 1));
  }

  // Waits for the process to end; -1 when it is still running after the time.
  int Wait(int timeoutMs) {
    // Asks every 20 ms without blocking. The time is the sum of the sleeps, so the real wait can
    // be slightly longer. A process can be reaped once: after a status has been returned, another
    // call finds no child and ends with -1.
    for (int waited = 0; waited <= timeoutMs; waited += 20) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        // The byte is not expected in the output, so WaitFor reads on until end of file or until
        // 200 ms have passed. Without this, Output() could lack the last lines, such as "stopped".
        WaitFor("\x01", 200);  // drain the rest of the output
        // A death by signal is reported as 128 plus its number, as shells do: SIGTERM (15) gives
        // 143. It can thus not be taken for the status 0 of an orderly stop.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  pid_t Pid() const { return pid_; }
  const std::string& Output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  // Set by Wait once the child is reaped; the destructor then leaves the pid alone.
  bool exited_ = false;
  // Everything read from standard output so far. WaitFor appends to it and nothing is removed, so
  // positions found in it stay valid.
  std::string output_;
  std::string errPath_;
};

// Sums the amounts per operation and sale category for one node, with both dates included. The
// joins repeat NODECODE because the codes are matched within a node. Values go through QuotedStr,
// on which the test with the node "0'1" relies. There is no ORDER BY, so callers may not count on
// an order.
std::string ReportSql(const std::string& node, const std::string& from, const std::string& to) {
  return "SELECT a.ACTIONCODE, a.CNAME AS ACTIONNAME, r.SALESORT, s.CNAME AS SORTNAME, SUM(r.AMOUNT) AS AMOUNT "
         "FROM VKT_REPORT_SHOW r "
         "INNER JOIN VKT_PRODUCT_ACTION_SHOW a ON r.NODECODE = a.NODECODE AND r.ACTIONKIND = a.ACTIONCODE "
         "INNER JOIN VKT_SALE_SORT s ON r.NODECODE = s.NODECODE AND r.SALESORT = s.SORTCODE "
         "WHERE r.NODECODE = " +
         QuotedStr(node) + " AND r.ACCOUNTTIME >= " + QuotedStr(from) + " AND r.ACCOUNTTIME <= " + QuotedStr(to) +
         " GROUP BY a.ACTIONCODE, a.CNAME, r.SALESORT, s.CNAME";
}

// PRICE of LOAD row n: n * 1.25 with two places.
std::string DecimalString(int n) {
  char b[32];
  // Multiples of 1.25 have at most two decimals, so nothing is rounded: 75 gives "93.75" and 20
  // gives "25.00". The closing zeros matter, since the result is compared with the field's text.
  std::snprintf(b, sizeof b, "%.2f", n * 1.25);
  return b;
}

TDataPacket AsPacket(const Variant& v) { return DecodeDataPacket(VarArrayBytes(v)); }

// Turns the outcome of a call into text that a test can compare in one line. An error reported by
// the server appears as its bare message; another exception gets the prefix "other: ", so a broken
// connection cannot pass for the server's answer.
std::string RemoteFailure(const std::function<void()>& call) {
  try {
    call();
  } catch (const EkxRemoteException& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  return "no error";
}

// One frame as the transport writes it: header, then the zlib stream.
std::string Frame(const std::string& body) {
  // compressBound gives the largest size the stream can need. `n` goes in as that capacity and
  // comes back as the size really used, to which the buffer is then cut.
  std::string packed(compressBound(body.size()), '\0');
  uLongf n = packed.size();
  compress2(reinterpret_cast<Bytef*>(packed.data()), &n, reinterpret_cast<const Bytef*>(body.data()), body.size(), 1);
  packed.resize(n);
  std::string f = "KXTP";
  auto u32 = [&](uint32_t v) {
    // Least significant byte first, whatever the machine's own order: 0x0102 is written as 02 01
    // 00 00.
    for (int i = 0; i < 4; ++i) f += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // With the magic this makes a header of 16 bytes: four characters, a zero, the packed size and
  // the size of the body before packing.
  u32(0);
  u32(static_cast<uint32_t>(packed.size()));
  u32(static_cast<uint32_t>(body.size()));
  return f + packed;
}

// The same 16 bytes as in Frame, but with freely chosen magic and sizes, so that a test can
// announce something other than what it sends.
std::string Header(const char* magic, uint32_t packed, uint32_t data) {
  std::string f(magic, 4);
  for (uint32_t v : {0u, packed, data})
    for (int i = 0; i < 4; ++i) f += static_cast<char>((v >> (8 * i)) & 0xFF);
  return f;
}

// A request body: version, kind, an empty environment, names, strings.
std::string RequestBody(const std::string& iface, const std::string& op, const std::vector<std::string>& args) {
  TkxDataBuffer b;
  b.WriteSmallInt(ORBVersion);
  b.WriteSmallInt(MsgRequest);
  for (int i = 0; i < 7; ++i) b.WriteRawString("");
  b.WriteInteger(999);
  b.WriteString(iface);
  b.WriteString(op);
  // The arguments go in as given, without a check against the operation, so a test can leave some
  // out.
  for (const auto& a : args) b.WriteString(a);
  // The explicit length matters: the binary numbers in the body contain zero bytes, at which a
  // plain C string would end.
  return std::string(reinterpret_cast<const char*>(b.Stream().Memory()), b.Stream().Size());
}

// True when the server closes the connection within the time.
bool ClosedByPeer(TIdTCPClient& c, int timeoutMs = 5000) {
  c.SetReadTimeout(timeoutMs);
  char byte;
  try {
    // Data still arriving is read and dropped; the loop is left through an exception alone. A
    // timeout means the connection is still open, another socket error that it has gone. The time
    // applies to each byte anew, not to the whole wait.
    for (;;) c.ReadExact(&byte, 1);
  } catch (const EIdReadTimeout&) {
    return false;
  } catch (const EIdException&) {
    return true;
  }
}

// One server with the demo data for most tests.
class AppServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TestTempDir();
    // The process and its database are shared by the whole suite, so each test works on tables of
    // its own and must cope with what earlier ones left. Port 0 lets the system pick a free port,
    // which WaitListening reads back. The fixed demo date keeps the date ranges in the tests
    // valid.
    server_ =
        new TServerProcess({"--demo", "--demo-today", "2024-06-30", "--port", "0", "--db", dir_->File("demo.sqlite")});
    port_ = server_->WaitListening();
  }
  static void TearDownTestSuite() {
    // The server goes first, so that its process has ended before the directory with its database
    // is removed.
    delete server_;
    delete dir_;
  }
  void SetUp() override {
    // A server that did not start leaves the port at 0; each test then fails here with the
    // server's output instead of trying to connect.
    ASSERT_NE(port_, 0) << server_->Output();
    ORB()->SetHost("127.0.0.1");
    ORB()->SetPort(port_);
    ORB()->SetReadTimeout(30000);
  }

  // Static because SetUpTestSuite runs once, before any test object exists.
  static TestTempDir* dir_;
  static TServerProcess* server_;
  static uint16_t port_;
};
TestTempDir* AppServerTest::dir_ = nullptr;
TServerProcess* AppServerTest::server_ = nullptr;
uint16_t AppServerTest::port_ = 0;

TEST_F(AppServerTest, StatisticsStatementThroughTheDataPipe) {
  EXPECT_NE(server_->Output().find("listening on 127.0.0.1:"), std::string::npos);
  EXPECT_NE(server_->Output().find("demo data created"), std::string::npos);
  TCADBPipe pipe;
  const TDataPacket p = AsPacket(pipe.GetData("context", ReportSql("01", "2024-05-31", "2024-06-30")));
  ASSERT_EQ(p.Fields.size(), 5u);
  const char* names[] = {"ACTIONCODE", "ACTIONNAME", "SALESORT", "SORTNAME", "AMOUNT"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(p.Fields[i].Name, names[i]);
  EXPECT_EQ(p.Fields[4].BaseType(), dptBCD);
  ASSERT_GT(p.Rows.size(), 5u);
  bool sale = false;
  for (const auto& r : p.Rows) sale = sale || r.Values[1].Str == "售票";
  EXPECT_TRUE(sale);

  // The report's result data set takes the packet with its persistent
  // fields and shows the rows by operation and category.
  TClientDataSet cds;
  auto add = [&](TField* f, const char* name, int size) {
    f->SetFieldName(name);
    f->SetSize(size);
    f->SetDataSet(&cds);
  };
  add(new TStringField(&cds), "ACTIONCODE", 8);
  add(new TStringField(&cds), "ACTIONNAME", 64);
  add(new TStringField(&cds), "SALESORT", 2);
  add(new TStringField(&cds), "SORTNAME", 64);
  add(new TBCDField(&cds), "AMOUNT", 8);
  // The statement has no ORDER BY, so the order checked below comes from this index and not from
  // the server.
  cds.SetIndexFieldNames("ACTIONCODE;SALESORT;");
  cds.SetData(pipe.GetData("context", ReportSql("01", "2024-05-31", "2024-06-30")));
  ASSERT_TRUE(cds.Active());
  EXPECT_EQ(cds.RecordCount(), static_cast<int>(p.Rows.size()));
  std::string previous;
  for (cds.First(); !cds.Eof(); cds.Next()) {
    const std::string key = cds.FieldByName("ACTIONCODE")->AsString() + "/" + cds.FieldByName("SALESORT")->AsString();
    // Strictly rising keys show two things: the rows are sorted, and no pair of operation and
    // category occurs twice. The first key is compared with the empty string, which is less than
    // any key.
    EXPECT_LT(previous, key);
    previous = key;
    EXPECT_GT(cds.FieldByName("AMOUNT")->AsFloat(), -1e9);
  }

  // The other node has rows of its own; an unknown node none.
  EXPECT_GT(AsPacket(pipe.GetData("", ReportSql("02", "2024-04-01", "2024-06-30"))).Rows.size(), 0u);
  EXPECT_EQ(AsPacket(pipe.GetData("", ReportSql("0'1", "2024-04-01", "2024-06-30"))).Rows.size(), 0u);
}

TEST_F(AppServerTest, FailuresComeBackAsExceptionRepliesOnAnOpenConnection) {
  TCADBPipe pipe;
  // The first call makes sure the broker is connected. The local port then identifies this
  // connection, and comparing it again at the end shows whether the client had to reconnect.
  pipe.GetData("", "SELECT 1");
  const uint16_t localPort = ORB()->Connection().LocalPort();
  EXPECT_EQ(RemoteFailure([&] { pipe.GetData("", "SELECT * FROM NO_SUCH"); }), "no such table: NO_SUCH");
  EXPECT_EQ(RemoteFailure([&] { pipe.GetData("", "SELECT PWDHASH FROM VKT_APP_USER"); }),
            "access to VKT_APP_USER.PWDHASH is prohibited");

  TkxORBProxy proxy(ORB());
  // One call takes these steps in this order. When the server reports a failure, the exception
  // skips EndCall, and the next BeginCall has to work on the same proxy all the same.
  auto call = [&](const std::string& iface, const std::string& op, const std::vector<std::string>& args) {
    TkxDataBuffer& b = proxy.BeginCall(iface, op);
    for (const auto& a : args) b.WriteString(a);
    proxy.Invoke();
    proxy.GetReply();
    proxy.EndCall();
  };
  EXPECT_EQ(RemoteFailure([&] { call("INoSuch", "Run", {}); }), "<INoSuch.Run> 未被实现!");
  // Operation names are matched exactly, so "getdata" is unknown.
  EXPECT_EQ(RemoteFailure([&] { call("ITPDBPipe", "getdata", {"", "SELECT 1"}); }), "<ITPDBPipe.getdata> 未被实现!");
  // The interface name is found in any case: the answer is about the login, so the call did reach
  // the operation.
  EXPECT_EQ(RemoteFailure([&] { call("itpsecurity", "GetModules", {"nobody"}); }), "未登录或登录已失效!");
  // Arguments missing: the stub's read fails, the loop answers it.
  EXPECT_EQ(RemoteFailure([&] { call("ITPDBPipe", "GetData", {"only the context"}); }), "Stream read error");

  // Every failure left the same connection open.
  EXPECT_EQ(AsPacket(pipe.GetData("", "SELECT 2 AS N")).Rows.at(0).Values.at(0).Int, 2);
  EXPECT_EQ(ORB()->Connection().LocalPort(), localPort);
}

TEST_F(AppServerTest, LogoutReplyEndsAfterTheEnvironment) {
  TkxORBProxy proxy(ORB());
  proxy.BeginCall("ITPSecurity", "Logout").WriteString("no such session");
  proxy.Invoke();
  TkxDataBuffer& reply = proxy.GetReply();
  // GetReply has already read past the environment. Logout has no result, so nothing may follow,
  // and a client must not try to read a value.
  EXPECT_EQ(reply.Stream().Position(), reply.Stream().Size());
  proxy.EndCall();
}

TEST_F(AppServerTest, SetDataWithAnEmptyAndAFilledByteString) {
  TCADBPipe pipe;
  pipe.GetData("", "CREATE TABLE IF NOT EXISTS SD (CODE VARCHAR(4) PRIMARY KEY, NAME VARCHAR(20), PRICE NUMERIC(8,2))");
  TTPDBPipe proxy(ORB());
  EXPECT_EQ(proxy.SetData("SD", Variant()).AsInteger(), 0);

  TDataPacketBuilder b;
  b.AddString("CODE", 4);
  b.AddString("NAME", 20);
  b.AddBCD("PRICE", 8, 2);
  b.AppendRow();
  b.SetString(0, "A");
  b.SetString(1, "学生票");
  b.SetBCD(2, "80.50");
  // The second row sets CODE alone; NAME and PRICE stay unset and must arrive in the table as
  // nulls, not as empty text.
  b.AppendRow();
  b.SetString(0, "B");
  const std::string bytes = b.Encode();
  EXPECT_EQ(proxy.SetData("SD", Variant::FromBytes(bytes.data(), bytes.size())).AsInteger(), 2);

  const TDataPacket p = AsPacket(pipe.GetData("", "SELECT CODE, NAME, PRICE FROM SD ORDER BY CODE"));
  ASSERT_EQ(p.Rows.size(), 2u);
  EXPECT_EQ(p.Rows[0].Values[1].Str, "学生票");
  EXPECT_EQ(p.Rows[0].Values[2].Str, "80.50");
  EXPECT_TRUE(p.Rows[1].Values[1].IsNull());
  // The same rows again break the key: SQLite's message comes back.
  EXPECT_NE(RemoteFailure([&] {
              proxy.SetData("SD", Variant::FromBytes(bytes.data(), bytes.size()));
            }).find("UNIQUE constraint failed"),
            std::string::npos);
}

TEST_F(AppServerTest, BadFramesCloseOnlyTheirConnection) {
  TCADBPipe pipe;
  pipe.GetData("", "SELECT 1");
  const uint16_t localPort = ORB()->Connection().LocalPort();

  // The cases fail at successive depths: in the header, in the announced sizes, in unpacking and
  // in reading the body. Those with a false size use Header; those with a sound frame around a bad
  // body use Frame.
  struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"wrong magic", Header("KXTQ", 0, 0) + "rest"},
      {"packed size above the bound", Header("KXTP", 0x7FFFFFF0u, 10)},
      {"body size above the bound", Header("KXTP", 16, 0x40000000u) + std::string(16, 'x')},
      {"no zlib stream", Header("KXTP", 8, 8) + "notzlib!"},
      {"body ends inside the header", Frame(std::string("\x1e\x00", 2))},
      {"body ends inside the names", Frame(RequestBody("ITPDBPipe", "GetData", {}).substr(0, 40))},
      {"wrong version", Frame(std::string("\x1f\x00\x00\x00", 4))},
  };
  for (const auto& c : cases) {
    // Every case gets a connection of its own, while the broker's connection from above stays open
    // to show that the damage does not spread.
    TIdTCPClient raw;
    raw.Port = port_;
    raw.Connect();
    raw.Write(c.bytes.data(), c.bytes.size());
    // This frame can be read to its end and just names another version, so it gets an answer
    // instead of a closed connection.
    if (std::string(c.name) == "wrong version") {
      // A reply of the server's version and kind -1 comes back, then the
      // connection is open for the next frame.
      raw.SetReadTimeout(5000);
      char head[16];
      raw.ReadExact(head, 16);
      EXPECT_EQ(std::string(head, 4), "KXTP");
      continue;
    }
    EXPECT_TRUE(ClosedByPeer(raw)) << c.name;
  }
  // A client that goes away in the middle of a frame, and one that goes away
  // before reading its reply.
  {
    TIdTCPClient raw;
    raw.Port = port_;
    raw.Connect();
    const std::string f = Frame(RequestBody("ITPDBPipe", "GetData", {"", "SELECT 1"}));
    raw.Write(f.data(), f.size() / 2);
  }
  {
    TIdTCPClient raw;
    raw.Port = port_;
    raw.Connect();
    // 200000 rows make the reply large, so that the client is gone before the server can have
    // delivered it.
    const std::string f = Frame(RequestBody("ITPDBPipe", "GetData",
                                            {"",
                                             "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
                                             "SELECT x + 1 FROM c WHERE x < 200000) SELECT x FROM c"}));
    raw.Write(f.data(), f.size());
  }
  EXPECT_EQ(AsPacket(pipe.GetData("", "SELECT 3 AS N")).Rows.at(0).Values.at(0).Int, 3);
  EXPECT_EQ(ORB()->Connection().LocalPort(), localPort);
  // Signal 0 sends nothing; kill merely checks that the process is there.
  EXPECT_EQ(kill(server_->Pid(), 0), 0);
}

// 32 connections at once, 200 calls each with results of mixed sizes,
// while other clients go away in the middle of their requests.
TEST_F(AppServerTest, LoadOf32ClientsWithMixedSizes) {
  TCADBPipe pipe;
  // Can be run again on the same database, since the table is kept and emptied. Row 17, for
  // example, gets CODE C17, QTY 17 % 17 = 0, PRICE 21.25 and the day 1 + 17 % 28 = 18.
  pipe.GetData("",
               "CREATE TABLE IF NOT EXISTS LOAD (ID INTEGER PRIMARY KEY, CODE VARCHAR(12), NAME VARCHAR(40), "
               "QTY INTEGER, PRICE NUMERIC(10,2), T TIMESTAMP);"
               "DELETE FROM LOAD;"
               "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 400) "
               "INSERT INTO LOAD SELECT x, 'C' || x, '座位' || x || '号', x % 17, x * 1.25, "
               "'2024-06-' || printf('%02d', 1 + x % 28) || ' 10:00:00' FROM c;");

  constexpr int kClients = 32, kCalls = 200;
  const int sizes[] = {1, 3, 20, 75, 400};
  std::atomic<int> good{0};
  std::atomic<bool> stop{false};
  // One slot for each client, created beforehand: every thread writes to its own, so no lock is
  // needed.
  std::vector<std::string> failures(kClients);

  std::thread saboteur([&] {
    const std::string f = Frame(RequestBody("ITPDBPipe", "GetData", {"", "SELECT * FROM LOAD"}));
    for (int i = 0; !stop.load(); ++i) {
      TIdTCPClient raw;
      raw.Port = port_;
      try {
        raw.Connect();
        // Even rounds send a third of the frame, odd ones the whole of it without waiting for the
        // reply. Errors are ignored, as this thread is there just to disturb the others.
        raw.Write(f.data(), i % 2 ? f.size() : f.size() / 3);  // whole request, or a part of it
      } catch (const std::exception&) {
      }
      raw.Disconnect();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&, t] {
      try {
        TkxORBClient client;
        client.SetPort(port_);
        client.SetReadTimeout(60000);
        for (int i = 0; i < kCalls; ++i) {
          // Shifting by the client's number mixes the sizes at any moment: client 0 starts with 1,
          // 3, 20 rows and client 1 with 3, 20, 75. In 200 calls each client asks for every size
          // 40 times.
          const int n = sizes[(t + i) % 5];
          TTPDBPipe proxy(&client);
          const TDataPacket p = AsPacket(proxy.GetData(
              "", "SELECT ID, CODE, NAME, QTY, PRICE, T FROM LOAD WHERE ID <= " + std::to_string(n) + " ORDER BY ID"));
          if (p.Rows.size() != static_cast<size_t>(n)) throw std::runtime_error("row count");
          int64_t qty = 0;
          for (const auto& r : p.Rows) qty += r.Values[3].Int;
          int64_t expected = 0;
          // Worked out again from the formula that filled QTY: for 20 rows, 1 to 16 add up to 136,
          // 17 gives 0, and 18 to 20 give 1 + 2 + 3, together 142.
          for (int x = 1; x <= n; ++x) expected += x % 17;
          const auto& last = p.Rows.back().Values;
          if (qty != expected || last[2].Str != "座位" + std::to_string(n) + "号" || last[4].Str != DecimalString(n))
            throw std::runtime_error("values of call " + std::to_string(i));
          ++good;
        }
      } catch (const std::exception& e) {
        // An exception leaving a thread would end the whole test program, so its text is kept for
        // the check after the join. The client's remaining calls are dropped, which also shows in
        // the total.
        failures[static_cast<size_t>(t)] = e.what();
      }
    });
  }
  // The clients are joined first, so that the disturbance lasts as long as their calls do. All
  // threads must be joined before the function ends.
  for (auto& c : clients) c.join();
  stop.store(true);
  saboteur.join();
  for (int t = 0; t < kClients; ++t) EXPECT_EQ(failures[static_cast<size_t>(t)], "") << "client " << t;
  EXPECT_EQ(good.load(), kClients * kCalls);
  EXPECT_EQ(kill(server_->Pid(), 0), 0);
}

struct TSignalCase {
  int signal;
  const char* name;
};
// GoogleTest finds this function through the type's namespace and prints the name instead of the
// raw bytes.
void PrintTo(const TSignalCase& c, std::ostream* os) { *os << c.name; }

class AppServerSignalTest : public ::testing::TestWithParam<TSignalCase> {};

TEST_P(AppServerSignalTest, StopsWithOpenConnections) {
  TestTempDir dir;
  TServerProcess server({"--port", "0", "--db", dir.File("s.sqlite")});
  const uint16_t port = server.WaitListening();
  ASSERT_NE(port, 0) << server.Output();
  TkxORBClient idle;  // connected, no request under way
  idle.SetPort(port);
  idle.SetConnected(true);
  TIdTCPClient partial;  // in the middle of a frame
  partial.Port = port;
  partial.Connect();
  partial.Write("KXTP", 4);
  TIdTCPClient busy;  // its statement would run for ever
  busy.Port = port;
  busy.Connect();
  const std::string f = Frame(
      RequestBody("ITPDBPipe", "GetData",
                  {"", "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT COUNT(*) FROM c"}));
  busy.Write(f.data(), f.size());
  // Gives the server time to accept all three connections and to begin the endless statement
  // before the signal arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  kill(server.Pid(), GetParam().signal);
  // Status 0 means the server handled the signal itself; a process killed by it would give 143 for
  // SIGTERM or 130 for SIGINT.
  EXPECT_EQ(server.Wait(5000), 0) << server.Output() << server.ErrorOutput();
  EXPECT_NE(server.Output().find("stopped"), std::string::npos);
  EXPECT_TRUE(ClosedByPeer(partial, 1000));
}

INSTANTIATE_TEST_SUITE_P(Signals, AppServerSignalTest,
                         ::testing::Values(TSignalCase{SIGTERM, "SIGTERM"}, TSignalCase{SIGINT, "SIGINT"}),
                         [](const ::testing::TestParamInfo<TSignalCase>& p) { return std::string(p.param.name); });

TEST(AppServerProgram, AddUserThenLoginThroughTheBroker) {
  TestTempDir dir;
  const std::string db = dir.File("u.sqlite");
  {
    // The password comes through standard input and contains a blank. The login with "pass" alone
    // is refused below, which shows that the whole line counts. The block ends this process before
    // the server opens the same file.
    TServerProcess add({"--db", db, "--add-user", "0001", "--user-name", "张三"}, "pass word\n");
    EXPECT_EQ(add.Wait(5000), 0);
  }
  TServerProcess server({"--port", "0", "--db", db});
  const uint16_t port = server.WaitListening();
  ASSERT_NE(port, 0) << server.Output();
  TkxORBClient client;
  client.SetPort(port);
  TkxORBProxy proxy(&client);
  auto call = [&](const std::string& op, const std::vector<std::string>& args) {
    TkxDataBuffer& b = proxy.BeginCall("ITPSecurity", op);
    for (const auto& a : args) b.WriteString(a);
    proxy.Invoke();
    Variant v;
    TkxDataBuffer& reply = proxy.GetReply();
    // The reply to Logout carries no result, so a read here would run past its end.
    if (op != "Logout") reply.ReadOleVariant(v);
    proxy.EndCall();
    return v;
  };
  EXPECT_EQ(RemoteFailure([&] { call("Login", {"0001", "pass"}); }), "用户名或密码错误!");
  const std::string token = call("Login", {"0001", "pass word"}).AsString();
  ASSERT_EQ(token.size(), 32u);
  EXPECT_EQ(AsPacket(call("GetModules", {token})).Fields.size(), 2u);
  call("Logout", {token});
  EXPECT_EQ(RemoteFailure([&] { call("GetModules", {token}); }), "未登录或登录已失效!");

  // Bad options are refused with a message.
  TServerProcess bad({"--port", "70000"});
  // Port 70000 does not fit 16 bits; status 2 stands for wrong options, whereas the release
  // commands below give 1 when the order or the file is missing.
  EXPECT_EQ(bad.Wait(5000), 2);
}

// The release step of the wider system: the applied reprints of one order
// are allowed or cancelled from the command line.
TEST(ReleaseCommand, MovesTheOrdersAppliedReprints) {
  TestTempDir dir;
  const std::string db = dir.File("release.sqlite");
  {
    TAppDatabase d(db, true);
    EnsureServerSchema(d);
    EnsureDemoData(d, "2024-05-15");
  }
  // Runs the program once to its end and returns its exit status. The output is complete because
  // Wait drains the pipe before returning.
  auto run = [&](std::vector<std::string> args, std::string* output = nullptr) {
    TServerProcess p(std::move(args));
    const int status = p.Wait(10000);
    if (output) *output = p.Output();
    return status;
  };
  // Reads the states in the order of the seats and joins them with commas. A new connection each
  // time shows what the command has really committed.
  auto statuses = [&](const char* order) {
    TAppDatabase d(db);
    const TSqlResult r = d.Query(std::string("SELECT STATUS FROM VKT_REPRINT_STATUS WHERE ORDERCODE = '") + order +
                                 "' ORDER BY SEATCODE");
    std::string out;
    for (size_t i = 0; i < r.RowCount; ++i) out += (i ? "," : "") + std::string(r.TextOf(r.At(i, 0)));
    return out;
  };
  std::string out;
  EXPECT_EQ(run({"--db", db, "--allow-reprint", "OD000002"}, &out), 0);
  EXPECT_NE(out.find("1 seat(s) of order OD000002 moved from 申请 to 允许"), std::string::npos) << out;
  EXPECT_EQ(statuses("OD000002"), "允许,取消,完成");
  // A second run finds no applied reprint left: it moves 0 seats and still counts as a success.
  EXPECT_EQ(run({"--db", db, "--allow-reprint", "OD000002"}, &out), 0);
  EXPECT_NE(out.find("0 seat(s) of order OD000002"), std::string::npos) << out;

  EXPECT_EQ(run({"--db", db, "--cancel-reprint", "OD000001"}, &out), 0);
  EXPECT_NE(out.find("1 seat(s) of order OD000001 moved from 申请 to 取消"), std::string::npos) << out;
  // Just the applied seat has changed; the four that were already allowed keep their state.
  EXPECT_EQ(statuses("OD000001"), "允许,允许,允许,允许,取消");

  // An order that is not there, a quote in the code, both options, a missing file.
  EXPECT_EQ(run({"--db", db, "--allow-reprint", "NO-ORDER"}), 1);
  // The quote must be taken as part of the code, so no order matches, and the check below shows
  // that no seat was changed.
  EXPECT_EQ(run({"--db", db, "--allow-reprint", "OD000001' OR '1'='1"}), 1);
  EXPECT_EQ(statuses("OD000001"), "允许,允许,允许,允许,取消");
  EXPECT_EQ(run({"--db", db, "--allow-reprint", "OD000001", "--cancel-reprint", "OD000001"}), 2);
  EXPECT_EQ(run({"--db", dir.File("missing.sqlite"), "--allow-reprint", "OD000001"}), 1);
  EXPECT_NE(access(dir.File("missing.sqlite").c_str(), F_OK), 0) << "not created";
}

// ---- what a request leaves behind ------------------------------------------------

// A SetData packet of `rows` rows of one integer field N (0, 1, 2, ...).
std::string NumberPacket(int rows) {
  TDataPacketBuilder b;
  b.AddInteger("N");
  for (int i = 0; i < rows; ++i) {
    b.AppendRow();
    b.SetInteger(0, i);
  }
  return b.Encode();
}

// A request body whose arguments are written by `args`.
std::string CallBody(const std::string& iface, const std::string& op, const std::function<void(TkxDataBuffer&)>& args) {
  // Same layout as RequestBody, but the callback can also write variants and raw byte strings.
  TkxDataBuffer b;
  b.WriteSmallInt(ORBVersion);
  b.WriteSmallInt(MsgRequest);
  for (int i = 0; i < 7; ++i) b.WriteRawString("");
  b.WriteInteger(999);
  b.WriteString(iface);
  b.WriteString(op);
  args(b);
  return std::string(reinterpret_cast<const char*>(b.Stream().Memory()), b.Stream().Size());
}

int64_t CountOn(const std::string& db, const std::string& table) {
  // A separate connection to the file sees committed rows only, which is what the callers want to
  // test. The table name goes into the statement as it is.
  TAppDatabase d(db);
  return d.Query("SELECT COUNT(*) FROM " + table).At(0, 0).Int;
}

TEST_F(AppServerTest, EveryRequestEndsWithNoTransactionOfTheClientOpen) {
  TCADBPipe pipe;
  pipe.GetData("", "CREATE TABLE IF NOT EXISTS TX (N INTEGER); DELETE FROM TX");
  TkxORBProxy proxy(ORB());
  auto pipe2 = [&](const std::string& op, const std::function<void(TkxDataBuffer&)>& args) {
    TkxDataBuffer& b = proxy.BeginCall("ITPDBPipe2", op);
    args(b);
    proxy.Invoke();
    Variant v;
    proxy.GetReply().ReadOleVariant(v);
    proxy.EndCall();
    return v;
  };
  const std::string refused = kTextNoTransactionControl;
  // The refusal ends with the statement's first word, so "BEGIN IMMEDIATE" below is reported as
  // (BEGIN) too.
  EXPECT_EQ(RemoteFailure([&] { pipe.GetData("", "BEGIN"); }), refused + " (BEGIN)");
  EXPECT_EQ(RemoteFailure([&] { pipe.GetData("", "SAVEPOINT s"); }), refused + " (SAVEPOINT)");
  EXPECT_EQ(RemoteFailure([&] {
              pipe2("ExecSQL", [](TkxDataBuffer& b) {
                b.WriteString("");
                b.WriteString("BEGIN IMMEDIATE");
              });
            }),
            refused + " (BEGIN)");

  // What SetData answers is committed: another connection sees the rows
  // while this one stays open, and can write at once.
  const std::string two = NumberPacket(2), three = NumberPacket(3);
  TTPDBPipe dbPipe(ORB());
  EXPECT_EQ(dbPipe.SetData("TX", Variant::FromBytes(two.data(), two.size())).AsInteger(), 2);
  // This interface takes the context first and the table name last, unlike SetData of ITPDBPipe
  // above, where the table comes first.
  EXPECT_EQ(pipe2("SetData",
                  [&](TkxDataBuffer& b) {
                    b.WriteString("");
                    b.WriteOleVariant(Variant::FromBytes(three.data(), three.size()));
                    b.WriteString("TX");
                  })
                .AsInteger(),
            3);
  const std::string db = dir_->File("demo.sqlite");
  EXPECT_EQ(CountOn(db, "TX"), 5);
  // Two and three rows make five. If the server still held a write transaction, this insert from
  // another connection could not go through; with it the count becomes 6.
  TAppDatabase(db).Exec("INSERT INTO TX VALUES (99)");
  EXPECT_EQ(AsPacket(pipe.GetData("", "SELECT COUNT(*) AS N FROM TX")).Rows.at(0).Values.at(0).Int, 6);
}

TEST(AppServerProgram, AStopDuringALargeSetDataRollsItBackAtOnce) {
  TestTempDir dir;
  const std::string db = dir.File("w.sqlite");
  TServerProcess server({"--port", "0", "--db", db});
  const uint16_t port = server.WaitListening();
  ASSERT_NE(port, 0) << server.Output();
  {
    TkxORBClient c;
    c.SetPort(port);
    TTPDBPipe(&c).GetData("", "CREATE TABLE BIGW (N INTEGER)");
  }
  // Large enough that the server is still writing when the signal comes.
  const std::string packet = NumberPacket(4000000);
  const std::string frame = Frame(CallBody("ITPDBPipe", "SetData", [&](TkxDataBuffer& b) {
    b.WriteString("BIGW");
    b.WriteRawString(packet);
  }));
  TIdTCPClient raw;
  raw.Port = port;
  raw.Connect();
  raw.Write(frame.data(), frame.size());
  // The rows are being written once the log grows.
  struct stat st {};
  // Waits up to 20 seconds (2000 times 10 ms) for the write-ahead log to exist and to reach 4 MiB.
  // A stop sent earlier could come before the first row and would test nothing.
  for (int i = 0; i < 2000 && (stat((db + "-wal").c_str(), &st) != 0 || st.st_size < (4 << 20)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(st.st_size, 4 << 20) << "the write did not begin";

  kill(server.Pid(), SIGTERM);
  // Writing the rest would take seconds; stopping between two rows does not.
  EXPECT_EQ(server.Wait(3000), 0) << server.ErrorOutput();
  // All or nothing: the rows already in the log belong to a transaction that was not committed.
  EXPECT_EQ(CountOn(db, "BIGW"), 0);
}

// ---- what a connection may hold ------------------------------------------------

TEST(AppServerProgram, IdleAndStalledConnectionsAreClosedAndOpenNoDatabase) {
  TestTempDir dir;
  const std::string db = dir.File("idle.sqlite");
  // With four connections allowed, the four clients below leave no slot for another one, and a
  // limit of one second for both idle time and requests keeps the test short.
  TServerProcess server(
      {"--port", "0", "--db", db, "--max-connections", "4", "--idle-timeout", "1", "--request-timeout", "1"});
  const uint16_t port = server.WaitListening();
  ASSERT_NE(port, 0) << server.Output() << server.ErrorOutput();

  // Four connections take every slot: three send nothing, one stops in the
  // middle of a frame header.
  std::vector<std::unique_ptr<TIdTCPClient>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<TIdTCPClient>());
    idle.back()->Port = port;
    idle.back()->Connect();
  }
  // The length is given because the text contains zero bytes: 6 of the header's 16 bytes are sent.
  idle.back()->Write("KXTP\0\0", 6);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(server.OpenOn(db), 0) << "a connection that sent nothing opened the database";

  // Each is closed after its time, and a client is served again.
  for (auto& c : idle) EXPECT_TRUE(ClosedByPeer(*c, 4000));
  TkxORBClient client;
  client.SetPort(port);
  EXPECT_EQ(AsPacket(TTPDBPipe(&client).GetData("", "SELECT 5 AS N")).Rows.at(0).Values.at(0).Int, 5);
  EXPECT_GT(server.OpenOn(db), 0);
}

TEST(AppServerProgram, OutOfDescriptorsPendingConnectionsAreClosedWithoutSpinning) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime opens descriptors of its own for its checks (a
  // pipe to probe memory) and reports false findings without them.
  GTEST_SKIP() << "not under the sanitizers";
#endif
  TestTempDir dir;
  TServerProcess server({"--port", "0", "--db", dir.File("fd.sqlite")}, std::string(), 16);
  const uint16_t port = server.WaitListening();
  ASSERT_NE(port, 0) << server.Output() << server.ErrorOutput();

  // More connections than descriptors: the later ones cannot be accepted.
  std::vector<std::unique_ptr<TIdTCPClient>> clients;
  // Connecting succeeds for the later clients too, since the system completes it in the listen
  // queue before the server accepts.
  for (int i = 0; i < 16; ++i) {
    clients.push_back(std::make_unique<TIdTCPClient>());
    clients.back()->Port = port;
    clients.back()->Connect();
  }
  // Measured as a difference, so that the start of the server does not count. A loop that keeps
  // retrying would use close to the full second.
  const double cpuBefore = server.CpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double cpu = server.CpuSeconds() - cpuBefore;
  EXPECT_LT(cpu, 0.3) << "the accept loop spins";

  // Those are closed, not left waiting; the log tells it once, not per try.
  int closed = 0;
  for (auto& c : clients) closed += ClosedByPeer(*c, 100) ? 1 : 0;
  EXPECT_GE(closed, 4) << "descriptors: " << server.OpenOn("") << ", sockets: " << server.OpenOn("socket:") << "\n"
                       << server.ErrorOutput();
  // The connections accepted before the descriptors ran out must stay open, so not all 16 may be
  // closed.
  EXPECT_LT(closed, 16);
  const std::string log = server.ErrorOutput();
  EXPECT_NE(log.find("Too many open files"), std::string::npos) << log;
  EXPECT_LE(std::count(log.begin(), log.end(), '\n'), 3) << log;

  // With the descriptors back, clients are served again.
  clients.clear();
  // Gives the server time to notice the closed connections and free their descriptors.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  TkxORBClient client;
  client.SetPort(port);
  EXPECT_EQ(AsPacket(TTPDBPipe(&client).GetData("", "SELECT 6 AS N")).Rows.at(0).Values.at(0).Int, 6);
}

TEST(AppServerProgram, RequestFramesTogetherClaimAtMostTheRequestMemory) {
  TestTempDir dir;
  TServerProcess server(
      {"--port", "0", "--db", dir.File("mem.sqlite"), "--max-request", "16777216", "--request-memory", "32"});
  const uint16_t port = server.WaitListening();
  ASSERT_NE(port, 0) << server.Output() << server.ErrorOutput();
  TkxORBClient client;
  client.SetPort(port);
  // This call opens the connection and the database first, so that their memory is not counted in
  // the growth measured below.
  TTPDBPipe(&client).GetData("", "SELECT 1");
  const uint64_t before = server.ResidentBytes();

  // Eight clients each send 15 MiB of a 16 MiB frame and stop: one claim
  // (16 MiB packed, 16 MiB body) fills the bound, the others wait.
  constexpr int kSenders = 8;
  const std::string part = Header("KXTP", 16u << 20, 16u << 20) + std::string(15u << 20, 'x');
  std::vector<std::unique_ptr<TIdTCPClient>> senders;
  std::vector<std::thread> threads;
  for (int i = 0; i < kSenders; ++i) {
    senders.push_back(std::make_unique<TIdTCPClient>());
    senders.back()->Port = port;
    senders.back()->Connect();
    // The thread gets the address of the client, not of the vector's element: the vector may move
    // its elements as it grows, while the client stays where it is.
    TIdTCPClient* c = senders.back().get();
    threads.emplace_back([c, &part] {
      try {
        c->Write(part.data(), part.size());
      } catch (const EIdException&) {
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // The bound of 40 MiB lies a little above one claim of 32 MiB and far below the 8 * 15 = 120 MiB
  // that all senders together would bring.
  const uint64_t grown = server.ResidentBytes() - before;
  EXPECT_LT(grown, 40ull << 20) << "resident memory grew by " << (grown >> 20) << " MiB";
  // Small calls do not wait behind them.
  EXPECT_EQ(AsPacket(TTPDBPipe(&client).GetData("", "SELECT 7 AS N")).Rows.at(0).Values.at(0).Int, 7);

  // A sender may be blocked in Write because the server does not read on; without the interrupt
  // its join would hang. The clients are destroyed only after the threads that use them have
  // ended.
  for (auto& c : senders) c->Interrupt();
  for (auto& t : threads) t.join();
  senders.clear();
}

TEST(AppServerProgram, TheWriteAheadLogStaysBoundedWhileReadersOverlapWriters) {
  TestTempDir dir;
  const std::string db = dir.File("wal.sqlite");
  TServerProcess server({"--port", "0", "--db", db});
  const uint16_t port = server.WaitListening();
  ASSERT_NE(port, 0) << server.Output() << server.ErrorOutput();
  {
    TkxORBClient c;
    c.SetPort(port);
    TTPDBPipe(&c).GetData("", "CREATE TABLE W (B BLOB)");
  }
  std::atomic<bool> stop{false};
  std::atomic<int64_t> written{0};
  std::atomic<uint64_t> largest{0};
  std::vector<std::thread> threads;
  // Readers that always overlap one another: each reads every byte.
  for (int r = 0; r < 6; ++r)
    threads.emplace_back([&] {
      TkxORBClient c;
      c.SetPort(port);
      while (!stop.load()) TTPDBPipe(&c).GetData("", "SELECT COUNT(*) FROM W WHERE HEX(B) <> ''");
    });
  // A writer that keeps the table small and writes 160 MiB in all.
  threads.emplace_back([&] {
    TkxORBClient c;
    c.SetPort(port);
    // 160 MiB in steps of 262144 bytes are 640 calls. Each also deletes old rows: with 20 as the
    // highest rowid, those below 4 go and 17 remain, so growth of the log does not come from a
    // growing table.
    while (!stop.load() && written.load() < (160 << 20)) {
      TTPDBPipe(&c).GetData("",
                            "INSERT INTO W VALUES (randomblob(262144)); DELETE FROM W WHERE rowid < "
                            "(SELECT MAX(rowid) - 16 FROM W)");
      written += 262144;
    }
    // The writer ends the test for the readers and for the measuring loop, which would otherwise
    // run on to the time limit.
    stop.store(true);
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!stop.load() && std::chrono::steady_clock::now() < end) {
    struct stat st {};
    // Only this thread changes `largest`. The size is sampled every 20 ms, and the highest value
    // seen is kept.
    if (stat((db + "-wal").c_str(), &st) == 0) largest = std::max<uint64_t>(largest.load(), st.st_size);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop.store(true);
  for (auto& t : threads) t.join();
  // On a slow machine the 20 seconds may cut the writer short, but at least 64 MiB must have gone
  // through for the result to count.
  EXPECT_GE(written.load(), 64 << 20);
  EXPECT_LT(largest.load(), 80ull << 20) << "the log grew to " << (largest.load() >> 20) << " MiB";
}

// ---- stopping the server in process ------------------------------------------------

// Stop comes while the request is still being received and read, before its
// statement runs: the stop must reach the statement that starts afterwards.
TEST(AppServerStop, AStopJustAfterARequestArrivedEndsItsStatement) {
  // The server runs inside the test process here, so the test calls the initialisers itself before
  // starting it.
  Initialize_TPSecurity();
  Initialize_TPDBPipe();
  TestTempDir dir;
  const std::string frame = Frame(
      RequestBody("ITPDBPipe", "GetData",
                  {"", "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT COUNT(*) FROM c"}));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    TAppServerOptions o;
    o.Port = 0;
    o.Database = dir.File("s.sqlite");
    o.QueryTimeoutMs = 15000;  // a lost stop shows as a stop that takes this long
    TAppServer server(o);
    server.Start();
    // Run occupies its thread until the server is stopped, hence a thread of its own. Start comes
    // first, because the port is read from the server right afterwards.
    std::thread loop([&] { server.Run(); });

    TIdTCPClient client;
    client.Port = server.Port();
    client.Connect();
    // Waits up to a second (500 times 2 ms) until the server has taken the connection, so that the
    // stop meets the request and not a connection still in the queue.
    for (int i = 0; i < 500 && server.ActiveConnections() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(server.ActiveConnections(), 1u);
    client.Write(frame.data(), frame.size());

    const auto begin = std::chrono::steady_clock::now();
    server.Stop();
    const auto took = std::chrono::steady_clock::now() - begin;
    loop.join();
    // Five seconds lie well below the query limit of 15, so a statement that missed the stop and
    // ran to its limit cannot pass.
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(server.ActiveConnections(), 0u);
  }
}

}  // namespace
