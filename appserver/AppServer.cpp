#include "appserver/AppServer.h"

#include <cstdio>

#include "ORB/kxORBServer.h"
#include "appserver/AppDatabase.h"
#include "appserver/AppServants.h"
#include "appserver/DemoDatabase.h"

bool IsLoopbackAddress(const std::string& address) {
  if (SameText(address, "localhost")) return true;
  return address.rfind("127.", 0) == 0;
}

TAppServer::TAppServer(TAppServerOptions options)
    : options_(std::move(options)), sessions_(std::make_shared<TSessionTable>()) {}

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
  for (auto& w : finished)
    if (w->Thread.joinable()) w->Thread.join();
}

void TAppServer::Run() {
  while (!stopping_.load()) {
    std::unique_ptr<TIdTCPServerConnection> conn;
    try {
      conn = listener_.Accept(500);
    } catch (const std::exception& e) {
      if (stopping_.load()) break;
      std::fprintf(stderr, "vkt-appserver: accept failed: %s\n", e.what());
      continue;
    }
    Reap(false);
    if (!conn) continue;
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
      std::fprintf(stderr, "vkt-appserver: cannot start a connection thread: %s\n", e.what());
      w->Connection->Disconnect();
      w->Done.store(true);
    }
  }
  Reap(true);
}

void TAppServer::Serve(TWorker& worker) {
  try {
    TAppDatabase db(options_.Database);
    db.SetTimeLimit(options_.QueryTimeoutMs);
    TkxORBServerConnection server(*worker.Connection, MakeServantResolver(db, sessions_));
    server.Transport().SetMaxBodySize(options_.MaxRequestBody);
    bool run;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      run = !stopping_.load();
      worker.Server = run ? &server : nullptr;
      worker.Db = run ? &db : nullptr;
    }
    if (run) server.Run();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      worker.Server = nullptr;
      worker.Db = nullptr;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vkt-appserver: connection ended: %s\n", e.what());
  }
  worker.Connection->Disconnect();
  worker.Done.store(true);
}

void TAppServer::Stop() {
  if (stopping_.exchange(true)) {
    Reap(true);
    return;
  }
  listener_.Close();
  Reap(true);
}
