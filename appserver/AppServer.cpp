#include "appserver/AppServer.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "ORB/kxORBServer.h"
#include "appserver/AppDatabase.h"
#include "appserver/AppServants.h"
#include "appserver/DemoDatabase.h"

namespace {

// Memory a connection's transport keeps between requests; a large request
// gives the rest back at once, so that an idle connection holds little.
constexpr size_t kRetainedCapacity = 1u << 20;

// How often the write-ahead log's size is looked at, and the size from which
// its frames are copied into the database without waiting for anyone (the
// request connections leave checkpoints to the checkpointer: theirs, after
// their commits, would hold the checkpoint lock nearly all the time).
constexpr auto kCheckpointPoll = std::chrono::milliseconds(200);
constexpr uint64_t kWalPassiveBytes = 4u << 20;

// The checkpoint's wait for the write lock and for the readers of older
// frames (writers wait while it holds the lock): short steps, since under
// steady load the lock is free only for moments between two writes; about
// half a second in all.
int CheckpointBusy(void*, int count) {
  if (count >= 5000) return 0;
  std::this_thread::sleep_for(std::chrono::microseconds(100));
  return 1;
}

}  // namespace

bool IsLoopbackAddress(const std::string& address) {
  if (SameText(address, "localhost")) return true;
  return address.rfind("127.", 0) == 0;
}

TAppServer::TAppServer(TAppServerOptions options)
    : options_(std::move(options)),
      log_(std::chrono::seconds(10)),
      listener_(log_),
      memory_(options_.RequestMemory, options_.MaxRequestBody, &stopping_),
      sessions_(std::make_shared<TSessionTable>()) {}

TAppServer::~TAppServer() { Stop(); }

void TAppServer::Start() {
  {
    TAppDatabase db(options_.Database, true);
    db.Exec("PRAGMA journal_mode=WAL");
    EnsureServerSchema(db);
    if (options_.Demo) demoRows_ = EnsureDemoData(db, options_.DemoToday);
  }
  const std::string address = SameText(options_.Address, "localhost") ? "127.0.0.1" : options_.Address;
  listener_.Listen(address, options_.Port);
  checkpointer_ = std::thread([this] { CheckpointLoop(); });
}

size_t TAppServer::ActiveConnections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const auto& w : workers_)
    if (!w->Done.load()) ++n;
  return n;
}

void TAppServer::Reap(bool all) {
  std::list<std::unique_ptr<TWorker>> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      // A worker that has not started its loop yet sees stopping_ and
      // does not start it; one whose loop runs is woken here.
      if (all && (*it)->Server) (*it)->Server->Stop();
      if (all && (*it)->Db) (*it)->Db->Interrupt();
      if (all || (*it)->Done.load()) {
        finished.push_back(std::move(*it));
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (all) memory_.WakeAll();
  for (auto& w : finished)
    if (w->Thread.joinable()) w->Thread.join();
}

void TAppServer::Run() {
  while (!stopping_.load()) {
    const int fd = listener_.Accept(500);
    Reap(false);
    if (fd < 0) continue;
    auto conn = std::make_unique<TMeteredConnection>(fd, memory_);
    if (stopping_.load()) break;
    ++accepted_;
    if (ActiveConnections() >= options_.MaxConnections) {
      conn->Disconnect();
      continue;
    }
    auto worker = std::make_unique<TWorker>();
    worker->Connection = std::move(conn);
    TWorker* w = worker.get();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      workers_.push_back(std::move(worker));
    }
    try {
      w->Thread = std::thread([this, w] { Serve(*w); });
    } catch (const std::exception& e) {
      log_.Report("thread", std::string("cannot start a connection thread: ") + e.what());
      w->Connection->Disconnect();
      w->Done.store(true);
    }
  }
  Reap(true);
}

void TAppServer::Serve(TWorker& worker) {
  // Opened with the connection's first request, so that a connection that
  // sends nothing holds no database connection.
  std::unique_ptr<TAppDatabase> db;
  TkxServantResolver servants;
  auto resolve = [&](const std::string& interfaceName) -> TkxORBServantClass {
    if (!db) {
      auto opened = std::make_unique<TAppDatabase>(options_.Database);
      opened->Exec("PRAGMA wal_autocheckpoint = 0");
      opened->SetTimeLimit(options_.QueryTimeoutMs);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_.load()) opened->Interrupt();
        worker.Db = opened.get();
      }
      servants = MakeServantResolver(*opened, sessions_);
      db = std::move(opened);
    }
    return servants(interfaceName);
  };
  try {
    TkxORBServerConnection server(*worker.Connection, resolve);
    server.Transport().SetMaxBodySize(options_.MaxRequestBody);
    server.Transport().SetRetainedCapacity(kRetainedCapacity);
    server.SetIdleTimeout(options_.IdleTimeoutMs);
    server.SetRequestTimeout(options_.RequestTimeoutMs);
    bool run;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      run = !stopping_.load();
      worker.Server = run ? &server : nullptr;
    }
    if (run) server.Run();
    std::lock_guard<std::mutex> lock(mutex_);
    worker.Server = nullptr;
  } catch (const std::exception& e) {
    log_.Report("connection", std::string("connection ended: ") + e.what());
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    worker.Db = nullptr;
  }
  db.reset();
  worker.Connection->Disconnect();
  worker.Done.store(true);
}

void TAppServer::CheckpointLoop() {
  const std::string wal = options_.Database + "-wal";
  std::unique_ptr<TAppDatabase> db;
  std::unique_lock<std::mutex> lock(checkpointMutex_);
  while (!stopping_.load()) {
    checkpointWake_.wait_for(lock, kCheckpointPoll);
    if (stopping_.load()) break;
    struct stat st {};
    if (::stat(wal.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) < kWalPassiveBytes) continue;
    const bool truncate = static_cast<uint64_t>(st.st_size) >= kWalCheckpointBytes;
    lock.unlock();
    try {
      if (!db) {
        db = std::make_unique<TAppDatabase>(options_.Database);
        sqlite3_busy_handler(db->Handle(), CheckpointBusy, nullptr);
        // A connection takes up the write-ahead log with its first read;
        // until then a checkpoint does nothing.
        db->Exec("SELECT COUNT(*) FROM sqlite_master");
      }
      // Readers always overlap writers under load, so the log never starts
      // over by itself: past its bound this waits (a little) for the
      // readers of older frames to finish, then truncates it.
      const int rc = sqlite3_wal_checkpoint_v2(
          db->Handle(), nullptr, truncate ? SQLITE_CHECKPOINT_TRUNCATE : SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
        log_.Report("checkpoint", std::string("checkpoint failed: ") + sqlite3_errstr(rc));
    } catch (const std::exception& e) {
      log_.Report("checkpoint", std::string("checkpoint failed: ") + e.what());
    }
    lock.lock();
  }
}

void TAppServer::Stop() {
  if (stopping_.exchange(true)) {
    Reap(true);
  } else {
    listener_.Close();
    Reap(true);
  }
  { std::lock_guard<std::mutex> lock(checkpointMutex_); }
  checkpointWake_.notify_all();
  // Stop may come from two threads at once (a signal's and Run's caller).
  std::lock_guard<std::mutex> lock(stopMutex_);
  if (checkpointer_.joinable()) checkpointer_.join();
}
