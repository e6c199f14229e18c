// Requests the fuzz target found, kept as regression cases. Each input is
// also in fuzz/corpus/AppServer_fuzz/.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "appserver/AppDatabase.h"
#include "appserver/AppServants.h"
#include "appserver/DemoDatabase.h"
#include "testing/TempDir.h"

namespace {

using namespace std::chrono_literals;

TEST(AppServerFuzzFindings, AnSqlTextWithANulCharacterIsRefusedAtOnce) {
  // Found by the fuzz target: SQLite ends a statement at a NUL and leaves
  // the tail there, so the statement loop made no progress and the
  // connection's thread spun forever on one request.
  TestTempDir dir;
  TAppDatabase db(dir.File("n.sqlite"), true);
  EnsureServerSchema(db);
  db.Exec("CREATE TABLE T (A INTEGER); INSERT INTO T VALUES (1)");
  const std::string texts[] = {std::string("SELECT A FROM T;\0SELECT 2", 25), std::string("SELECT 1 AS \0X", 14),
                               std::string(1, '\0')};
  for (const std::string& sql : texts) {
    auto done = std::async(std::launch::async, [&] {
      try {
        db.Query(sql);
        return std::string("accepted");
      } catch (const ESqlError& e) {
        return std::string(e.what());
      }
    });
    if (done.wait_for(10s) != std::future_status::ready) {
      std::fprintf(stderr, "the statement loop does not end on an SQL text with a NUL character\n");
      std::_Exit(1);  // the worker cannot be stopped
    }
    EXPECT_EQ(done.get(), "SQL text contains a NUL character");
  }
  // The connection goes on serving.
  EXPECT_EQ(db.Query("SELECT A FROM T").RowCount, 1u);
  TAppDBPipe pipe(db);
  EXPECT_THROW(pipe.GetData("", std::string("SELECT 1\0", 9)), ESqlError);
}

}  // namespace
