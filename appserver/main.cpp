// vkt-appserver: the development application server.
//
//   vkt-appserver [--listen ADDR] [--port N] [--db FILE] [--demo]
//   vkt-appserver --db FILE --add-user CODE [--user-name NAME]   (password on stdin)
//   vkt-appserver --db FILE --allow-reprint ORDERCODE | --cancel-reprint ORDERCODE
//
// Listens on 127.0.0.1:10000 unless told otherwise; SIGINT or SIGTERM
// stop it after the open connections have been closed.
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "appserver/AppDatabase.h"
#include "appserver/AppServants.h"
#include "appserver/AppServer.h"
#include "appserver/ChooserServices.h"
#include "appserver/DemoDatabase.h"
#include "appserver/MemberServices.h"
#include "appserver/TicketServices.h"
#include "client/TPDBPipe.h"
#include "client/TPSecurity.h"

namespace {

// The caller picks the stream: --help prints to stdout and exits with 0, an unknown option prints
// to stderr and exits with 2. The defaults quoted here are plain text, so a changed default in
// TAppServerOptions has to be repeated by hand.
void Usage(FILE* out) {
  std::fprintf(out,
               "usage: vkt-appserver [options]\n"
               "  --listen ADDR        address to listen on (default 127.0.0.1; others only when given)\n"
               "  --port N             port (default 10000; 0 picks a free one)\n"
               "  --db FILE            SQLite database file (default vkt-appserver.sqlite; also --database)\n"
               "  --demo               create or reuse the demo data in the database\n"
               "  --demo-today DATE    last day of the demo data, yyyy-mm-dd (default today)\n"
               "  --max-connections N  connections served at once (default 256)\n"
               "  --max-request BYTES  largest request frame accepted (default 67108864)\n"
               "  --query-timeout S    longest run of one SQL text in seconds, 0 = none (default 50)\n"
               "  --idle-timeout S     close a connection idle this long between requests, 0 = never (default 600)\n"
               "  --request-timeout S  close a connection whose request has not come whole this long after its\n"
               "                       first byte, 0 = never (default 60)\n"
               "  --request-memory MIB memory all request frames in progress may claim together, 0 = no bound\n"
               "                       (default 1024); a frame that does not fit waits for its request time-out\n"
               "  --add-user CODE      store a user whose password is read from standard input, then exit\n"
               "  --user-name NAME     the user's name for --add-user\n"
               "  --allow-reprint ORDERCODE   move the order's seats applied for reprint (申请) to 允许, then exit\n"
               "  --cancel-reprint ORDERCODE  move them to 取消 instead, then exit\n");
}

// Accepts only text that strtoll reads to its end and whose value lies in lo..hi, both included.
// On failure out keeps its old value. With the port's range 0..65535, "8080" passes, "80x" stops
// at the x and fails, and "-1" parses but falls below lo.
bool ParseNumber(const std::string& text, long long lo, long long hi, long long& out) {
  char* end = nullptr;
  // strtoll reports overflow through errno and never clears it, so an old error would make a good
  // number fail.
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  // The empty text needs its own test: strtoll leaves end at the terminating zero there, which
  // looks like a number read whole.
  if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  TAppServerOptions options;
  std::string addUser, userName;
  std::string releaseOrder, releaseStatus;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument and moves i past it, so the loop does not read the value as an
    // option. Whatever follows is taken as it stands, even if it begins with dashes. A missing
    // value ends the process with 2.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "vkt-appserver: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      out = argv[++i];
    };
    // Returns only a value within the bounds, as anything else exits with 2; the casts at the
    // calls below rely on those bounds.
    auto number = [&](long long lo, long long hi) {
      std::string text;
      value(text);
      long long v = 0;
      if (!ParseNumber(text, lo, hi, v)) {
        std::fprintf(stderr, "vkt-appserver: %s: invalid value '%s'\n", arg.c_str(), text.c_str());
        std::exit(2);
      }
      return v;
    };
    if (arg == "--listen") {
      value(options.Address);
    } else if (arg == "--port") {
      options.Port = static_cast<uint16_t>(number(0, 65535));
    } else if (arg == "--db" || arg == "--database") {
      value(options.Database);
    } else if (arg == "--demo") {
      options.Demo = true;
    } else if (arg == "--demo-today") {
      value(options.DemoToday);
    } else if (arg == "--max-connections") {
      options.MaxConnections = static_cast<size_t>(number(1, 100000));
    } else if (arg == "--max-request") {
      options.MaxRequestBody = static_cast<uint32_t>(number(1024, 0x7FFFFFFF));
    } else if (arg == "--query-timeout") {
      // Seconds become milliseconds; the upper bound of one day gives 86,400,000, which still fits
      // an int.
      options.QueryTimeoutMs = static_cast<int>(number(0, 86400) * 1000);
    } else if (arg == "--idle-timeout") {
      options.IdleTimeoutMs = static_cast<int>(number(0, 86400) * 1000);
    } else if (arg == "--request-timeout") {
      options.RequestTimeoutMs = static_cast<int>(number(0, 86400) * 1000);
    } else if (arg == "--request-memory") {
      // The option counts MiB and the field bytes: 1024 becomes 1,073,741,824. The largest value,
      // 1 << 20, becomes 2 to the 40th, so the shift has to be done in 64 bits.
      options.RequestMemory = static_cast<uint64_t>(number(0, 1 << 20)) << 20;
    } else if (arg == "--add-user") {
      value(addUser);
    } else if (arg == "--user-name") {
      value(userName);
    } else if (arg == "--allow-reprint" || arg == "--cancel-reprint") {
      // A status already set means one of the two options was seen, so giving the same one twice
      // is refused as well.
      if (!releaseStatus.empty()) {
        std::fprintf(stderr, "vkt-appserver: give one of --allow-reprint and --cancel-reprint\n");
        return 2;
      }
      value(releaseOrder);
      releaseStatus = arg == "--allow-reprint" ? kReprintAllowed : kReprintCancelled;
    } else if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "vkt-appserver: unknown option '%s'\n", arg.c_str());
      Usage(stderr);
      return 2;
    }
  }

  // The one-shot commands run before signals, stubs and the server are set up, and return from
  // main. If both kinds are given, the user is stored and the reprint command is not reached.
  if (!addUser.empty()) {
    try {
      std::string password;
      if (!std::getline(std::cin, password) || password.empty()) {
        std::fprintf(stderr, "vkt-appserver: no password on standard input\n");
        return 2;
      }
      // getline drops only the line feed, so a line with a Windows ending, "secret\r\n", would
      // otherwise be stored with the carriage return.
      if (!password.empty() && password.back() == '\r') password.pop_back();
      TAppDatabase db(options.Database, true);
      EnsureServerSchema(db);
      SetUserPassword(db, addUser, userName, password);
      std::printf("vkt-appserver: user %s stored in %s\n", addUser.c_str(), options.Database.c_str());
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "vkt-appserver: %s\n", e.what());
      return 1;
    }
  }

  // Tests the status, not the order code, because the status is what records that the option was
  // given.
  if (!releaseStatus.empty()) {
    try {
      TAppDatabase db(options.Database);
      const int64_t moved = MoveAppliedReprints(db, releaseOrder, releaseStatus);
      // A negative count means the order was not found; zero is a success and prints as 0 seat(s).
      if (moved < 0) {
        std::fprintf(stderr, "vkt-appserver: no order %s in %s\n", releaseOrder.c_str(), options.Database.c_str());
        return 1;
      }
      std::printf("vkt-appserver: %lld seat(s) of order %s moved from %s to %s\n", static_cast<long long>(moved),
                  releaseOrder.c_str(), kReprintApplied, releaseStatus.c_str());
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "vkt-appserver: %s\n", e.what());
      return 1;
    }
  }

  // SIGINT and SIGTERM are taken by one waiting thread; every other thread
  // (created after this) has them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  signal(SIGINT, SIG_DFL);  // an ignored signal would never reach sigwait
  signal(SIGTERM, SIG_DFL);
  // Threads inherit the mask of their creator, so this has to precede server.Start() and the
  // signal thread. A thread with these signals unblocked could take one and end the process by its
  // default action.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A write to a connection the peer has closed then fails with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  Initialize_TPSecurity();
  Initialize_TPDBPipe();
  Initialize_ChooserServices();
  Initialize_TicketServices();
  Initialize_MemberServices();

  // This only warns; start-up goes on with the given address.
  if (!IsLoopbackAddress(options.Address))
    std::fprintf(stderr, "vkt-appserver: warning: listening on %s, reachable from other machines\n",
                 options.Address.c_str());

  TAppServer server(options);
  // The signal thread is created only after Start succeeds, so this early return leaves no thread
  // to join.
  try {
    server.Start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vkt-appserver: cannot start: %s\n", e.what());
    return 1;
  }
  if (options.Demo)
    std::printf("vkt-appserver: demo data %s (%lld rows written)\n", server.DemoRowsWritten() ? "created" : "reused",
                static_cast<long long>(server.DemoRowsWritten()));
  // The port comes from the server, not the options, because --port 0 leaves the choice to the
  // system.
  std::printf("vkt-appserver: listening on %s:%u, database %s\n", options.Address.c_str(),
              static_cast<unsigned>(server.Port()), options.Database.c_str());
  // Output to a pipe or file is buffered in full, so without the flush a script waiting for this
  // line would not see the port while the server runs.
  std::fflush(stdout);

  // sigwait takes the signal in an ordinary thread, so Stop is not bound by the limits on signal
  // handlers.
  std::thread signals([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    if (sig != 0) server.Stop();
  });
  server.Run();
  // After a signal this is a second call to Stop, possibly while the signal thread is still inside
  // the first, so Stop has to allow both.
  server.Stop();
  // Run also ends when the listener fails for good; wake the signal thread then.
  pthread_kill(signals.native_handle(), SIGTERM);
  // Without the SIGTERM sent just before, this join would wait forever when Run ended by itself,
  // as the thread would still sit in sigwait. The thread uses server and stopSignals by reference,
  // so it has to end before main returns.
  signals.join();
  std::printf("vkt-appserver: stopped\n");
  return 0;
}
