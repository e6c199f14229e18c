// The development application server: accepts broker connections and
// serves each on a thread of its own, with its own transport, stubs and
// database connection.
//
//   TAppServerOptions o; o.Database = "demo.sqlite"; o.Demo = true;
//   TAppServer server(o);
//   server.Start();            // prepares the database, listens
//   server.Run();              // until Stop() (from another thread)
//
// Only the loopback address is used unless another address is set
// explicitly. What a connection may hold, and for how long:
//   - a frame above MaxRequestBody is refused from its header, before
//     anything of its size is allocated, and that connection is closed;
//   - the request frames of all connections together claim at most
//     RequestMemory bytes (RequestMemory.h): a frame that does not fit waits
//     for memory until its request time-out, then its connection is closed;
//   - a connection that sends nothing for IdleTimeoutMs between requests is
//     closed, and so is one whose request has not arrived whole within
//     RequestTimeoutMs of its first byte;
//   - a connection opens its database connection with its first request;
//   - at most MaxConnections are served at once; a further one is closed at
//     once, and so is a pending one when the process is out of descriptors
//     (AppListener.h).
// Every request is answered with no transaction of its connection left open
// (client SQL may not control transactions, AppDatabase.h).
//
// Checkpoints: the request connections make none (after every commit of a
// busy server theirs would hold the checkpoint lock nearly all the time, so
// that the log never started over while readers overlap writers); a thread
// of the server copies the log's frames into the database whenever it holds
// 4 MiB or more (without waiting for anyone), and once it has grown past
// kWalCheckpointBytes waits a little for the readers of older frames and
// truncates it. Each connection's journal_size_limit cuts the log back to
// that size whenever it starts over.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "appserver/AppListener.h"
#include "appserver/RequestMemory.h"

class TAppDatabase;
class TkxORBServerConnection;
class TSessionTable;

// The write-ahead log's size past which it is checkpointed and truncated.
inline constexpr uint64_t kWalCheckpointBytes = 32u << 20;

struct TAppServerOptions {
  std::string Address = "127.0.0.1";
  uint16_t Port = 10000;  // 0: any free port (see TAppServer::Port)
  std::string Database = "vkt-appserver.sqlite";
  bool Demo = false;                    // create or reuse the demo data
  std::string DemoToday;                // the demo's last day ("" = today)
  size_t MaxConnections = 256;          // further connections are closed at once
  uint32_t MaxRequestBody = 64u << 20;  // bytes, packed or unpacked
  // Longest run of one SQL text; 0 = none. Shorter than the client's 60 s
  // reply time-out, so that a slow statement ends with the server's message.
  int QueryTimeoutMs = 50000;
  int IdleTimeoutMs = 600000;              // between requests; 0 = none
  int RequestTimeoutMs = 60000;            // a request's first byte to its last; 0 = none
  uint64_t RequestMemory = 1024ull << 20;  // bytes all request frames may claim; 0 = no bound
};

class TAppServer {
 public:
  explicit TAppServer(TAppServerOptions options);
  ~TAppServer();  // Stop
  TAppServer(const TAppServer&) = delete;
  TAppServer& operator=(const TAppServer&) = delete;

  // Opens (creating) the database, adds the server's tables (and with Demo
  // the demo data), then listens and starts the checkpoints' thread. Raises
  // on failure.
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
    std::unique_ptr<TMeteredConnection> Connection;
    std::atomic<bool> Done{false};
    TkxORBServerConnection* Server = nullptr;  // while its loop runs; guarded by mutex_
    TAppDatabase* Db = nullptr;                // the same
  };
  void Serve(TWorker& worker);
  void Reap(bool all);
  void CheckpointLoop();

  TAppServerOptions options_;
  TIntervalLog log_;
  TAppListener listener_;
  TRequestMemory memory_;
  std::shared_ptr<TSessionTable> sessions_;
  mutable std::mutex mutex_;
  std::list<std::unique_ptr<TWorker>> workers_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> accepted_{0};
  int64_t demoRows_ = 0;
  std::mutex stopMutex_;  // the checkpointer is joined once
  std::thread checkpointer_;
  std::mutex checkpointMutex_;
  std::condition_variable checkpointWake_;
};

// True for 127.0.0.0/8 and "localhost".
bool IsLoopbackAddress(const std::string& address);
