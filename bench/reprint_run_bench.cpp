// A reprint run over 200 allowed seats of one order (each seat with a
// ticket, so each gets a new one), on a development server in this process
// on loopback, printing every ticket into a PDF file with the demo face of
// style 1. The run is the main module's own (actReprintTicketExecute, with
// its member step, reload and closing prompt).
//
// Per seat, in ms:
//   total        the run's wall time / 200
//   server       time the run waited on the server: a proxy between the
//                module and the server adds up, for every call, the time
//                from the request's first byte to the reply's last one (the
//                server's work, the loopback transfer, the proxy's few µs)
//   print        the printing, read from the run's PDF files: each is created
//                before its page is drawn and last written when it is done
//   print_alone  the run's last ticket printed again on its own, 40 times
//                (for comparison: a print in the middle of the run, after
//                the server's writes, takes longer)
//   rebuild      the face rebuilt (GetTicketFaces) on its own, 40 times
//   own          total - server - print: the plug-in's part, with the face
//                rebuild, the data set work, the picture fitting and the
//                print's preparation before its file is made
// and own_pct = own / total × 100 (the goal is at most 10), own_pct_wo_rebuild
// without the rebuild, calls (server calls per run).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QApplication>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ORB/kxORBClient.h"
#include "appserver/AppDatabase.h"
#include "appserver/AppServer.h"
#include "appserver/ChooserServices.h"
#include "appserver/DemoDatabase.h"
#include "appserver/MemberServices.h"
#include "appserver/ServiceSupport.h"
#include "appserver/TicketServices.h"
#include "client/TPDBPipe.h"
#include "client/TPSecurity.h"
#include "client/VKTContext.h"
#include "client/uCAKernel.h"
#include "platform/rtl/Classes.h"
#include "reprint/uCDReprintTicket.h"
#include "reprint/uUIReprintTicket.h"
#include "shell/VKTClientCLX.h"
#include "shell/VKTDialogCLX.h"
#include "shell/VKTDomainCLX.h"
#include "shell/VKTShellSettings.h"
#include "shell/VKTUIOrderHandler.h"

namespace {

constexpr int kSeats = 200;
constexpr const char* kOrder = "OD000900";
// Face rebuilds and prints timed on their own after each run.
constexpr int kPieceRounds = 40;

using Clock = std::chrono::steady_clock;
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A TCP proxy on loopback that forwards one client's connections to the
// server and adds up the time each request is outstanding: from its first
// byte to the last byte of the reply frame (16-byte header, then PackedSize
// bytes). The broker makes one call at a time per connection.
class TTimingProxy {
 public:
  explicit TTimingProxy(uint16_t target) : target_(target) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 8) != 0)
      throw std::runtime_error("proxy: cannot listen");
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (pipe(wake_) != 0) throw std::runtime_error("proxy: no pipe");
    thread_ = std::thread([this] { Loop(); });
  }
  ~TTimingProxy() {
    stop_ = true;
    const char c = 0;
    (void)!write(wake_[1], &c, 1);
    thread_.join();
    for (Pair& p : pairs_) {
      close(p.client);
      close(p.server);
    }
    close(listen_);
    close(wake_[0]);
    close(wake_[1]);
  }
  uint16_t Port() const { return port_; }
  // Forgets the time and calls counted so far (between calls only).
  void Reset() {
    busy_ns_ = 0;
    calls_ = 0;
  }
  double BusyMs() const { return static_cast<double>(busy_ns_.load()) / 1e6; }
  int Calls() const { return calls_.load(); }

 private:
  struct Pair {
    int client = -1, server = -1;
    bool outstanding = false;
    Clock::time_point start;
    unsigned char header[16];
    size_t have = 0;         // header bytes of the reply read so far
    uint64_t remaining = 0;  // payload bytes of the reply still to come
  };

  static void NoDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  static bool SendAll(int fd, const char* data, size_t n) {
    while (n > 0) {
      const ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      data += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
  void Accept() {
    const int c = accept(listen_, nullptr, nullptr);
    if (c < 0) return;
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(target_);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(c);
      close(s);
      return;
    }
    NoDelay(c);
    NoDelay(s);
    Pair p;
    p.client = c;
    p.server = s;
    pairs_.push_back(p);
  }
  // Counts the reply bytes `data` of `p`; a finished frame ends the call.
  void Replied(Pair& p, const unsigned char* data, size_t n) {
    while (n > 0) {
      if (p.have < 16) {
        const size_t take = std::min(n, 16 - p.have);
        std::memcpy(p.header + p.have, data, take);
        p.have += take;
        data += take;
        n -= take;
        if (p.have < 16) return;
        uint32_t packed = 0;
        std::memcpy(&packed, p.header + 8, 4);
        p.remaining = packed;
      } else {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(n, p.remaining));
        p.remaining -= take;
        data += take;
        n -= take;
      }
      if (p.have == 16 && p.remaining == 0) {
        if (p.outstanding) {
          busy_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - p.start).count();
          ++calls_;
        }
        p.outstanding = false;
        p.have = 0;
      }
    }
  }
  void Loop() {
    std::vector<char> buf(1 << 16);
    while (!stop_) {
      std::vector<pollfd> fds = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      for (const Pair& p : pairs_) {
        fds.push_back({p.client, POLLIN, 0});
        fds.push_back({p.server, POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[1].revents) break;
      std::vector<size_t> dead;
      for (size_t i = 0; i < pairs_.size(); ++i) {
        Pair& p = pairs_[i];
        const pollfd& from_client = fds[2 + 2 * i];
        const pollfd& from_server = fds[3 + 2 * i];
        bool ok = true;
        if (from_client.revents) {
          const ssize_t r = recv(p.client, buf.data(), buf.size(), 0);
          if (r <= 0) {
            ok = false;
          } else {
            if (!p.outstanding) {
              p.outstanding = true;
              p.start = Clock::now();
            }
            ok = SendAll(p.server, buf.data(), static_cast<size_t>(r));
          }
        }
        if (ok && from_server.revents) {
          const ssize_t r = recv(p.server, buf.data(), buf.size(), 0);
          if (r <= 0) {
            ok = false;
          } else {
            ok = SendAll(p.client, buf.data(), static_cast<size_t>(r));
            Replied(p, reinterpret_cast<const unsigned char*>(buf.data()), static_cast<size_t>(r));
          }
        }
        if (!ok) dead.push_back(i);
      }
      for (auto it = dead.rbegin(); it != dead.rend(); ++it) {
        close(pairs_[*it].client);
        close(pairs_[*it].server);
        pairs_.erase(pairs_.begin() + static_cast<long>(*it));
      }
      if (fds[0].revents) Accept();
    }
  }

  uint16_t target_;
  uint16_t port_ = 0;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::vector<Pair> pairs_;  // the proxy thread's only
  std::atomic<int64_t> busy_ns_{0};
  std::atomic<int> calls_{0};
  std::thread thread_;
};

// The demo pictures beside the server's sources.
std::string DemoPictures() {
  return (std::filesystem::path(__FILE__).parent_path().parent_path() / "appserver" / "demo-pictures").string();
}

// Order OD000900 of the demo operator (a copy of OD000001, member 10001)
// with 200 seats in the stalls, each with a ticket and the status 允许.
void AddRunOrder(const std::string& path) {
  TAppDatabase db(path);
  TWriteTransaction transaction(db);
  db.Exec(
      "INSERT INTO VKT_ORDER SELECT NODECODE, 'OD000900', CLIENTTYPE, PRODUCTCODE, SECTIONCODE, ORDERSTATUS, 200, "
      "RECEIVABLES, CREATENODE, CREATEGROUP, CREATEUSER, CREATETIME, PAYEENODE, PAYEEGROUP, PAYEE, ORDERHANDLERTIME, "
      "ORDERHANDLERUSER, TERMINALCODE, ISSUITE, SALECLASSCODE, PAYMODECODE, MEMBERID, MEMBERCARDNO, ORDERFROM, "
      "INVOICEHEAD, ISGIFT, FETCHWAY, ORDERPASSWORD, ISFEEMEMBER FROM VKT_ORDER WHERE ORDERCODE = 'OD000001';"
      "INSERT INTO VKT_ORDER_CLIENT SELECT NODECODE, 'OD000900', CNAME, CELLPHONE, COMMENT, TEL, CADDRESS, "
      "IDENTTYPEID, IDENTCODE FROM VKT_ORDER_CLIENT WHERE ORDERCODE = 'OD000001';"
      "INSERT INTO VKT_ORDER_DISCOUNT VALUES ('01', 'OD000900', 'A', 380, 100, 38000, 100);"
      "INSERT INTO VKT_ORDER_DISCOUNT VALUES ('01', 'OD000900', 'B', 180, 80, 14400, 100);");
  for (int i = 0; i < kSeats; ++i) {
    const int64_t seat = 50001 + i;
    db.ExecParams(
        "INSERT INTO VKT_SEAT (SEATCODE, NODECODE, PRODUCTCODE, SECTIONCODE, FLOORNO, ROWNO, SEATNO, "
        "PRICELEVEL, ISADDITION, ORDERCODE, STATUS, TICKETCODE, SEATDESC) "
        "VALUES (?, '01', 'P0000001', 'S001A', ?, ?, ?, ?, 'N', ?, 'O', NULL, ?)",
        {seat, int64_t{1 + i / 100}, int64_t{1 + (i / 20) % 5}, int64_t{1 + i % 20}, i < 100 ? "A" : "B", kOrder,
         std::to_string(1 + (i / 20) % 5) + "排" + std::to_string(1 + i % 20) + "号"});
    const std::string ticket = IssueSeatTicket(db, seat, false, "03", NowText());
    db.ExecParams("INSERT INTO VKT_REPRINT_STATUS (SEATCODE, ORDERCODE, STATUS, TICKETCODE) VALUES (?, ?, '允许', ?)",
                  {seat, kOrder, ticket});
  }
  transaction.Commit();
}

struct TRunSetup {
  QTemporaryDir dir;
  std::string db, tickets;
  std::unique_ptr<TAppServer> server;
  std::thread loop;
  std::unique_ptr<TTimingProxy> proxy;
  uUIReprintTicket::TUIReprintTicket* form = nullptr;
  TVKTDialogHook hook;  // answers the closing prompt

  TRunSetup() {
    db = dir.filePath(QStringLiteral("run.sqlite")).toStdString();
    tickets = dir.filePath(QStringLiteral("tickets")).toStdString();
    std::filesystem::create_directories(tickets);
    Initialize_TPSecurity();
    Initialize_TPDBPipe();
    Initialize_ChooserServices();
    Initialize_TicketServices();
    Initialize_MemberServices();
    TAppServerOptions o;
    o.Port = 0;
    o.Database = db;
    o.Demo = true;
    server = std::make_unique<TAppServer>(o);
    server->Start();
    loop = std::thread([this] { server->Run(); });
    AddRunOrder(db);
    proxy = std::make_unique<TTimingProxy>(server->Port());
    ORB()->SetHost("127.0.0.1");
    ORB()->SetPort(proxy->Port());

    const std::string settings = dir.filePath(QStringLiteral("vkt-shell.ini")).toStdString();
    std::FILE* f = std::fopen(settings.c_str(), "w");
    std::fprintf(f, "[PRINT]\nPicturesFolder=%s\nTicketFolder=%s\n", DemoPictures().c_str(), tickets.c_str());
    std::fclose(f);
    ReloadShellSettings(settings);

    const std::string context = DemoContextText();
    VKTUIOrderHandler::_odrHContext()->SetAsString(context);
    form = new uUIReprintTicket::TUIReprintTicket();
    uUIReprintTicket::UIReprintTicket = form;
    form->SnapIn->SetContext(context);
    uCDReprintTicket::TCDReprintTicket& m = *uCDReprintTicket::CDReprintTicket;
    m.ORDERCODE = kOrder;
    m.ProductCode = "P0000001";
    m.SaleClassCode = "03";
    m.MemberID = "10001";
    m.PayModeCode = "2";
    m.SetTag(1);
    m.GetTicketInfo(kOrder);
    m.GetOrderSeatsByOrderCode();
  }
  ~TRunSetup() {
    delete form;
    uUIReprintTicket::UIReprintTicket = nullptr;
    ORB()->SetConnected(false);
    proxy.reset();
    server->Stop();
    loop.join();
  }

  // Every seat allowed again, reloaded and selected; no printed files.
  void Prepare() {
    {
      TAppDatabase d(db);
      d.Exec("UPDATE VKT_REPRINT_STATUS SET STATUS = '允许' WHERE ORDERCODE = 'OD000900'");
    }
    uCDReprintTicket::CDReprintTicket->GetTicketInfo(kOrder);
    form->Button7Click();  // "全选"
    for (const auto& e : std::filesystem::directory_iterator(tickets)) std::filesystem::remove(e.path());
  }
  int Printed() const {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tickets)) ++n;
    return n;
  }
  // The printing time of the tickets printed, from their files: each is
  // created (exclusively) before its page is drawn and last written when
  // the page is done. -1 when the file system keeps no birth times.
  double PrintedMs() const {
    double ms = 0;
    for (const auto& e : std::filesystem::directory_iterator(tickets)) {
      struct statx st {};
      if (statx(AT_FDCWD, e.path().c_str(), 0, STATX_BTIME | STATX_MTIME, &st) != 0 || !(st.stx_mask & STATX_BTIME))
        return -1;
      const auto ns = [](const statx_timestamp& t) { return t.tv_sec * 1e9 + t.tv_nsec; };
      ms += (ns(st.stx_mtime) - ns(st.stx_btime)) / 1e6;
    }
    return ms;
  }
};

void BM_ReprintRun200Seats(benchmark::State& state) {
  TRunSetup setup;
  auto* m = uCDReprintTicket::CDReprintTicket;
  double total_ms = 0, server_ms = 0, print_ms = 0, rebuild_ms = 0, alone_ms = 0;
  int calls = 0;
  for (auto _ : state) {
    setup.Prepare();
    if (m->SelectedSeats->Count() != kSeats) {
      state.SkipWithError("the order's seats are not all selected");
      break;
    }
    setup.proxy->Reset();
    const auto t0 = Clock::now();
    m->actReprintTicketExecute();
    const double run = Ms(Clock::now() - t0);
    if (setup.Printed() != kSeats) {
      state.SkipWithError("not every seat was printed");
      break;
    }
    const double printed = setup.PrintedMs();
    if (printed < 0) {
      state.SkipWithError("the file system keeps no birth times: the printing time cannot be read");
      break;
    }
    total_ms += run;
    server_ms += setup.proxy->BusyMs();
    calls += setup.proxy->Calls();
    print_ms += printed;
    state.SetIterationTime(run / 1000);

    // The face rebuild of the run's last seat, and its ticket printed once
    // more, each on its own.
    double rebuild = 0, alone = 0;
    for (int i = 0; i < kPieceRounds; ++i) {
      const auto a = Clock::now();
      m->GetTicketFaces();
      const auto b = Clock::now();
      m->PrintTickets();
      rebuild += Ms(b - a);
      alone += Ms(Clock::now() - b);
    }
    rebuild_ms += rebuild / kPieceRounds * kSeats;
    alone_ms += alone / kPieceRounds * kSeats;
  }
  const double seats = static_cast<double>(state.iterations()) * kSeats;
  if (seats == 0) return;
  const double total = total_ms / seats, server = server_ms / seats, print = print_ms / seats,
               rebuild = rebuild_ms / seats;
  const double own = total - server - print;
  state.counters["total"] = total;
  state.counters["server"] = server;
  state.counters["print"] = print;
  state.counters["print_alone"] = alone_ms / seats;
  state.counters["rebuild"] = rebuild;
  state.counters["own"] = own;
  state.counters["own_pct"] = 100 * own / total;
  state.counters["own_pct_wo_rebuild"] = 100 * (own - rebuild) / total;
  state.counters["calls"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReprintRun200Seats)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
