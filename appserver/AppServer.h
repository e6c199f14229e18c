// The development application server: accepts broker connections and
// serves each on a thread of its own, with its own transport, stubs and
// database connection.
//
//   TAppServerOptions o; o.Database = "demo.sqlite"; o.Demo = true;
//   TAppServer server(o);
//   server.Start();            // opens the database, listens
//   server.Run();              // until Stop() (from another thread)
//
// Only the loopback address is used unless another address is set
// explicitly. A frame above MaxRequestBody is refused before anything of
// its size is allocated, and that connection is closed; other connections
// go on.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/net/TcpClient.h"

class TAppDatabase;
class TkxORBServerConnection;
class TSessionTable;

struct TAppServerOptions {
  std::string Address = "127.0.0.1";
  uint16_t Port = 10000;  // 0: any free port (see TAppServer::Port)
  std::string Database = "vkt-appserver.sqlite";
  bool Demo = false;               // create or reuse the demo data
  std::string DemoToday;           // the demo's last day ("" = today)
  size_t MaxConnections = 256;     // further connections are closed at once
  uint32_t MaxRequestBody = 64u << 20;  // bytes, packed or unpacked
  int QueryTimeoutMs = 120000;          // longest run of one SQL text; 0 = none
};

class TAppServer {
 public:
  explicit TAppServer(TAppServerOptions options);
  ~TAppServer();  // Stop
  TAppServer(const TAppServer&) = delete;
  TAppServer& operator=(const TAppServer&) = delete;

  // Opens (creating) the database, adds the server's tables (and with Demo
  // the demo data), then listens. Raises on failure.
  void Start();
  // Accepts and serves connections until Stop.
  void Run();
  // Stops listening, ends every connection and waits for their threads.
  // Safe from any thread; harmless when repeated.
  void Stop();

  uint16_t Port() const noexcept { return listener_.Port(); }
  const TAppServerOptions& Options() const noexcept { return options_; }
  size_t ActiveConnections() const;
  uint64_t AcceptedConnections() const noexcept { return accepted_; }
  // Report rows that Start wrote into a new demo database (0: reused).
  int64_t DemoRowsWritten() const noexcept { return demoRows_; }

 private:
  struct TWorker {
    std::thread Thread;
    std::unique_ptr<TIdTCPServerConnection> Connection;
    std::atomic<bool> Done{false};
    TkxORBServerConnection* Server = nullptr;  // while its loop runs; guarded by mutex_
    TAppDatabase* Db = nullptr;                // the same
  };
  void Serve(TWorker& worker);
  void Reap(bool all);

  TAppServerOptions options_;
  TIdTCPListener listener_;
  std::shared_ptr<TSessionTable> sessions_;
  mutable std::mutex mutex_;
  std::list<std::unique_ptr<TWorker>> workers_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> accepted_{0};
  int64_t demoRows_ = 0;
};

// True for 127.0.0.0/8 and "localhost".
bool IsLoopbackAddress(const std::string& address);
