#include "appserver/AppDatabase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include "appserver/AppServants.h"
#include "appserver/DemoDatabase.h"
#include "testing/TempDir.h"

namespace {

using namespace std::chrono_literals;

// A statement that would run until its time limit.
const char kForever[] = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT COUNT(*) FROM c";

std::string QueryFailure(TAppDatabase& db, const std::string& sql) {
  try {
    db.Query(sql);
  } catch (const ESqlError& e) {
    return e.what();
  }
  return "no error";
}

TEST(AppDatabaseInterrupt, AnInterruptBeforeTheStatementStartsStillStopsIt) {
  TestTempDir dir;
  TAppDatabase db(dir.File("i.sqlite"), true);
  // The time limit only keeps a faulty build from running for ever: the
  // statement must end as interrupted, not as timed out.
  db.SetTimeLimit(10000);
  db.Interrupt();
  EXPECT_EQ(QueryFailure(db, kForever), "interrupted");
  // Later statements on the same connection are refused too: the connection
  // is being closed.
  EXPECT_EQ(QueryFailure(db, "SELECT 1"), "interrupted");
  EXPECT_THROW(db.CheckInterrupted(), ESqlError);

  // A time limit still reports as such on a connection nobody interrupted.
  TAppDatabase other(dir.File("i.sqlite"));
  other.SetTimeLimit(200);
  EXPECT_NE(QueryFailure(other, kForever).find("查询超时"), std::string::npos);
  EXPECT_NO_THROW(other.CheckInterrupted());
}

TEST(AppDatabaseQuery, AnSqlTextWithANulCharacterIsRefusedAtOnce) {
  // SQLite ends a statement at a NUL and leaves the tail there, so a
  // statement loop that waits for the text to be used up would never end.
  TestTempDir dir;
  TAppDatabase db(dir.File("n.sqlite"), true);
  EnsureServerSchema(db);
  db.Exec("CREATE TABLE T (A INTEGER); INSERT INTO T VALUES (1)");
  const std::string texts[] = {std::string("SELECT A FROM T;\0SELECT 2", 25), std::string("SELECT 1 AS \0X", 14),
                               std::string(1, '\0')};
  for (const std::string& sql : texts) {
    auto done = std::async(std::launch::async, [&] { return QueryFailure(db, sql); });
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

// Client texts cannot open, end or nest transactions, so every statement of
// theirs commits by itself; the server's own code still can.
TEST(AppDatabaseTransactions, ClientTextsCannotControlTransactions) {
  TestTempDir dir;
  TAppDatabase db(dir.File("t.sqlite"), true);
  db.Exec("CREATE TABLE T (A INTEGER)");
  const std::string refused = kTextNoTransactionControl;
  const struct {
    const char* sql;
    const char* keyword;
  } cases[] = {
      {"BEGIN", "BEGIN"},
      {"begin immediate transaction", "BEGIN"},
      {"INSERT INTO T VALUES (1); BEGIN; INSERT INTO T VALUES (2)", "BEGIN"},
      {"COMMIT", "COMMIT"},
      {"END", "COMMIT"},
      {"ROLLBACK", "ROLLBACK"},
      {"SAVEPOINT s", "SAVEPOINT"},
      {"RELEASE s", "RELEASE"},
      {"ROLLBACK TO s", "ROLLBACK TO"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QueryFailure(db, c.sql), refused + " (" + c.keyword + ")") << c.sql;
    EXPECT_FALSE(db.InTransaction()) << c.sql;
  }
  // The statement before the refused BEGIN committed on its own.
  TAppDatabase other(dir.File("t.sqlite"));
  EXPECT_EQ(other.Query("SELECT COUNT(*) FROM T").At(0, 0).Int, 1);
  // A trigger body is no transaction control.
  EXPECT_EQ(QueryFailure(db, "CREATE TRIGGER G AFTER INSERT ON T BEGIN SELECT 1; END"), "no error");

  db.Transaction("BEGIN IMMEDIATE");
  EXPECT_TRUE(db.InTransaction());
  db.Exec("INSERT INTO T VALUES (3)");
  db.Transaction("COMMIT");
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(other.Query("SELECT COUNT(*) FROM T").At(0, 0).Int, 2);
  EXPECT_THROW(db.Transaction("COMMIT"), ESqlError);  // none open
}

}  // namespace
