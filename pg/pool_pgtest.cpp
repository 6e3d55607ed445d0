// The pool and the prepared-statement cache against a real server, each test on a database of
// its own.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "pg/pg.h"
#include "pg/pgtest_support.h"
#include "tests/support/database.h"
#include "tests/support/process.h"

namespace tamarind::pg {
namespace {

using namespace std::chrono_literals;
using testing::Blocker;
using testing::Integer;
using testing::kWaitForLock;
using testing::TempDatabase;
using testing::Text;

// Asked through Execute, so on the pipelined session, as a cached text of its own.
std::vector<std::string> PreparedTexts(Pool& pool) {
  // This query's own text enters the cache too, and the eviction test counts it.
  const Result result = pool.Execute("SELECT statement FROM pg_prepared_statements", {});
  std::vector<std::string> texts;
  for (int row = 0; row < result.Rows(); ++row) texts.push_back(Text(result, row));
  return texts;
}

TEST(PoolTest, CacheKeepsFiftyTextsAndClosesTheLeastRecentlyUsed) {
  TempDatabase db;
  Pool pool(db.dsn(), PoolOptions{.max_connections = 1});
  for (int i = 1; i <= 51; ++i) {
    EXPECT_EQ(Integer(pool.Execute(fmt::format("SELECT {}::int8", i), {})), i);
  }
  // The question is the 52nd text: it pushes out the second.
  const auto texts = PreparedTexts(pool);
  // Fifty kept out of 52 texts, SELECT 1 to 51 and then the question: the two least recently used,
  // 1 and 2, are closed, leaving 3 to 51 (49 texts) plus the question.
  EXPECT_EQ(texts.size(), 50U);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "SELECT 1::int8"), 0);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "SELECT 2::int8"), 0);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "SELECT 3::int8"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "SELECT 51::int8"), 1);
  // The pushed-out text is prepared again on its next use.
  EXPECT_EQ(Integer(pool.Execute("SELECT 1::int8", {})), 1);
}

TEST(PoolTest, CachedTextIsPreparedAgainOnAnotherConnection) {
  TempDatabase db;
  Pool pool(db.dsn(), PoolOptions{.max_connections = 2});
  const char* params[] = {"5"};
  // Prepares the text on the first connection only.
  ASSERT_EQ(Integer(pool.Execute("SELECT $1::int8", params)), 5);

  Blocker blocker(db.dsn());
  std::thread busy([&] { pool.Execute(kWaitForLock, {}); });
  ASSERT_TRUE(testing::Eventually([&] { return blocker.SomeoneWaits(); }));
  // Past the moment in which new statements still queue behind it.
  std::this_thread::sleep_for(100ms);
  const char* other[] = {"6"};
  // The first connection is held by the waiting statement, so this goes out on the second, which
  // has not prepared the text and must prepare it before running it.
  EXPECT_EQ(Integer(pool.Execute("SELECT $1::int8", other)), 6);
  blocker.Release();
  busy.join();
}

// Plain connections (batches, schema work) are leased one caller at a time.
TEST(PoolTest, WaitersForAPlainConnectionTimeOut) {
  TempDatabase db;
  // statement_timeout also bounds how long Acquire waits for a plain connection.
  Pool pool(db.dsn(), PoolOptions{.max_connections = 1, .statement_timeout = 200ms});
  Blocker blocker(db.dsn());
  std::thread busy([&] { pool.ExecuteText(kWaitForLock); });
  ASSERT_TRUE(testing::Eventually([&] { return blocker.SomeoneWaits(); }));
  try {
    // The only connection is leased by the blocked statement, so Acquire gives up after 200 ms,
    // and the thrown error must count as a connection error.
    pool.ExecuteText("SELECT 1");
    ADD_FAILURE() << "no time-out";
  } catch (const Error& error) {
    EXPECT_TRUE(error.IsConnectionError());
  }
  blocker.Release();
  busy.join();
}

TEST(PoolTest, StatsCountBusyAndWaitingCallers) {
  TempDatabase db;
  // A long timeout keeps the waiter below from giving up while the counts are read.
  Pool pool(db.dsn(), PoolOptions{.max_connections = 1, .statement_timeout = 60s});
  // Opens the pool's one plain connection and returns it, so it shows as open and not busy.
  pool.ExecuteText("SELECT 1");
  const PoolStats idle = pool.Stats();
  EXPECT_EQ(idle.open, 1u);
  EXPECT_EQ(idle.busy, 0u);
  EXPECT_EQ(idle.waiting, 0u);

  Blocker blocker(db.dsn());
  std::thread busy([&] { pool.ExecuteText(kWaitForLock); });
  ASSERT_TRUE(testing::Eventually([&] { return blocker.SomeoneWaits(); }));
  std::thread waiter([&] { pool.ExecuteText("SELECT 1"); });
  // The second caller is blocked in Acquire, counted as waiting while the first holds the only
  // connection.
  ASSERT_TRUE(testing::Eventually([&] { return pool.Stats().waiting == 1; }));
  EXPECT_EQ(pool.Stats().busy, 1u);
  blocker.Release();
  busy.join();
  waiter.join();

  Blocker again(db.dsn());
  std::thread statement([&] { pool.Execute(kWaitForLock, {}); });
  ASSERT_TRUE(testing::Eventually([&] { return again.SomeoneWaits(); }));
  // A statement sent through Execute counts as executing while it waits on the lock.
  EXPECT_EQ(pool.Stats().executing, 1u);
  again.Release();
  statement.join();

  const PoolStats after = pool.Stats();
  EXPECT_EQ(after.executing, 0u);
  EXPECT_EQ(after.busy, 0u);
  EXPECT_EQ(after.waiting, 0u);
  // Two leases since the snapshot: the blocked ExecuteText and the one that waited for it.
  EXPECT_EQ(after.leases, idle.leases + 2);
  // The waiter's time in Acquire adds to waited.
  EXPECT_GT(after.waited, idle.waited);
}

TEST(PoolTest, SessionEndedByTheServerIsReplaced) {
  TempDatabase db;
  Pool pool(db.dsn(), PoolOptions{.max_connections = 1});
  const int64_t first = Integer(pool.Execute("SELECT pg_backend_pid()::int8", {}));
  // Ended from a separate session, so the pool learns of it only when it next uses that
  // connection.
  testing::Query(db.dsn(), fmt::format("SELECT pg_terminate_backend({})", first));
  // A statement sent before the pool sees the session end fails; later ones get a new one.
  EXPECT_TRUE(testing::Eventually([&] {
    try {
      return Integer(pool.Execute("SELECT pg_backend_pid()::int8", {})) != first;
    } catch (const Error& error) {
      EXPECT_TRUE(error.IsConnectionError()) << error.what();
      return false;
    }
  }));
}

TEST(PoolTest, ConcurrentUseFromSeveralThreads) {
  TempDatabase db;
  Pool pool(db.dsn(), PoolOptions{.max_connections = 3});
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 150; ++i) {
        // More texts than the cache holds, so pushing out runs alongside use.
        const int n = (t * 7 + i) % 60;
        const std::string value = std::to_string(i);
        const char* params[] = {value.c_str()};
        // For example, t = 2 and i = 5 give n = 19 and expect 24; six threads send 900 statements
        // over 60 texts on 3 connections.
        const Result result = pool.Execute(fmt::format("SELECT $1::int8 + {}", n), params);
        if (Integer(result) != i + n) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

TEST(PoolTest, ErrorsKeepTheirSqlstate) {
  TempDatabase db;
  Pool pool(db.dsn(), PoolOptions{});
  struct Case {
    const char* sql;
    const char* sqlstate;
    bool data_error;
  };
  // Only the division by zero, of SQLSTATE class 22, is a data error; none of the three counts as
  // a connection error.
  for (const Case& c : {Case{"SELECT 1/0", "22012", true}, Case{"SELEC 1", "42601", false},
                        Case{"SELECT * FROM missing", "42P01", false}}) {
    SCOPED_TRACE(c.sql);
    try {
      pool.Execute(c.sql, {});
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      EXPECT_EQ(error.sqlstate(), c.sqlstate);
      EXPECT_EQ(error.IsDataError(), c.data_error);
      EXPECT_FALSE(error.IsConnectionError());
    }
  }
}

TEST(PoolTest, NullParametersAndBinaryValues) {
  TempDatabase db;
  Pool pool(db.dsn(), PoolOptions{});
  // A null pointer sends SQL NULL, which must read back as nullopt, unlike the empty text in
  // column 5.
  const char* params[] = {nullptr, "1990-05-17", "2000-01-01 00:00:01.5Z"};
  const Result result = pool.Execute(
      "SELECT $1::text, $2::date, $3::timestamptz, (-7)::int2, 'x'::text, ''::text", params);
  EXPECT_EQ(result.Value(0, 0), std::nullopt);
  EXPECT_EQ(result.Value(0, 5), std::optional<std::string_view>(""));
  EXPECT_EQ(KindOf(result.ColumnType(1)), ValueKind::kDate);
  // 1990-05-17 lies 229 days before 1991, and 1991 lies nine years, two of them leap, before 2000:
  // 229 + 3287 = 3516 days back.
  EXPECT_EQ(ReadDaysSince2000(result.Bytes(0, 1)), -3516);
  // Half a second past midnight of 2000-01-01 UTC is 1,500,000 microseconds.
  EXPECT_EQ(ReadMicrosSince2000(result.Bytes(0, 2)), 1'500'000);
  EXPECT_EQ(ReadInteger(result.Bytes(0, 3)), -7);
  EXPECT_EQ(result.Bytes(0, 4), "x");
}

TEST(PoolTest, PipelinedItemsCommitOnTheirOwn) {
  TempDatabase db;
  db.Query("CREATE TABLE items (id serial PRIMARY KEY, v int NOT NULL CHECK (v > 0))");
  Pool pool(db.dsn(), PoolOptions{.max_connections = 1});
  // Each set is one item that commits on its own, so the middle one, failing the CHECK with 23514,
  // takes neither neighbour down.
  const std::vector<std::vector<const char*>> sets{{"1"}, {"-1"}, {"2"}};
  const auto outcomes =
      pool.ExecutePipelined("INSERT INTO items (v) VALUES ($1) RETURNING id", sets);
  ASSERT_EQ(outcomes.size(), 3U);
  // The first insert takes serial id 1 on the fresh table.
  EXPECT_EQ(outcomes[0].value, "1");
  ASSERT_TRUE(outcomes[1].error.has_value());
  EXPECT_EQ(outcomes[1].error->sqlstate(), "23514");
  EXPECT_TRUE(outcomes[2].value.has_value());
  EXPECT_EQ(db.Scalar("SELECT string_agg(v::text, ',' ORDER BY id) FROM items"), "1,2");
  // The connection is usable again afterwards.
  EXPECT_EQ(Integer(pool.Execute("SELECT 3::int8", {})), 3);
}

std::string SessionCommits(Pool& pool) {
  return Text(pool.ExecuteText("SELECT current_setting('synchronous_commit')"));
}

TEST(PoolTest, PipelinedBatchFlushesTheLogOnlyForItsLastCommit) {
  TempDatabase db;
  // Each row records the commit setting it was inserted under.
  db.Query(
      "CREATE TABLE items (id serial PRIMARY KEY, v int NOT NULL, "
      "commits text NOT NULL DEFAULT current_setting('synchronous_commit'))");
  Pool pool(db.dsn(), PoolOptions{.max_connections = 1});
  // 300 identical items, so ids run from 1 to 300 and id 300 is the last commit.
  const std::vector<std::vector<const char*>> sets(300, std::vector<const char*>{"7"});

  const auto outcomes = pool.ExecutePipelined("INSERT INTO items (v) VALUES ($1)", sets);

  EXPECT_TRUE(std::ranges::none_of(outcomes, [](const auto& o) { return o.error.has_value(); }));
  // The last commit's flush covers the 299 written before it.
  EXPECT_EQ(db.Scalar("SELECT string_agg(DISTINCT commits, ',') FROM items WHERE id < 300"), "off");
  EXPECT_EQ(db.Scalar("SELECT commits FROM items WHERE id = 300"), "on");
  // The connection's setting is back to on for whatever it runs next.
  EXPECT_EQ(SessionCommits(pool), "on");
}

TEST(PoolTest, PipelinedBatchWhoseLastItemIsRefusedStillCommitsTheOthers) {
  TempDatabase db;
  db.Query("CREATE TABLE items (id serial PRIMARY KEY, v int NOT NULL CHECK (v > 0))");
  Pool pool(db.dsn(), PoolOptions{.max_connections = 1});
  const std::vector<std::vector<const char*>> sets{{"1"}, {"2"}, {"-1"}};
  // The last item fails its CHECK; the two before it must still come back with their values, and
  // the session's setting must again be on.
  const auto outcomes =
      pool.ExecutePipelined("INSERT INTO items (v) VALUES ($1) RETURNING v", sets);
  ASSERT_EQ(outcomes.size(), 3U);
  EXPECT_EQ(outcomes[0].value, "1");
  EXPECT_EQ(outcomes[1].value, "2");
  ASSERT_TRUE(outcomes[2].error.has_value());
  EXPECT_EQ(outcomes[2].error->sqlstate(), "23514");
  EXPECT_EQ(SessionCommits(pool), "on");
}

TEST(PoolTest, PipelinedItemsOfALostSessionAreNotReportedCommitted) {
  TempDatabase db;
  // The row with v = 99 ends its own session half-way through the batch.
  db.Query("CREATE TABLE items (id serial PRIMARY KEY, v int NOT NULL)");
  db.Query(
      "CREATE FUNCTION end_session() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF NEW.v = 99 THEN PERFORM pg_terminate_backend(pg_backend_pid()); END IF; "
      "RETURN NEW; END $$");
  db.Query(
      "CREATE TRIGGER end_session BEFORE INSERT ON items FOR EACH ROW EXECUTE FUNCTION "
      "end_session()");
  Pool pool(db.dsn(), PoolOptions{.max_connections = 1});
  // The third item ends the session, so the fourth never runs; the loop below asks every item
  // except the terminating one to report a connection error.
  const std::vector<std::vector<const char*>> sets{{"1"}, {"2"}, {"99"}, {"3"}};
  const auto outcomes = pool.ExecutePipelined("INSERT INTO items (v) VALUES ($1)", sets);
  // The first two committed, but whether their commits reached the disk is unknown: a caller
  // must not take them for stored.
  ASSERT_EQ(outcomes.size(), 4U);
  for (const std::size_t i : {0U, 1U, 3U}) {
    ASSERT_TRUE(outcomes[i].error.has_value()) << i;
    EXPECT_TRUE(outcomes[i].error->IsConnectionError()) << outcomes[i].error->what();
  }
  // The pool opens a new session after the lost one and answers again.
  EXPECT_EQ(Integer(pool.Execute("SELECT 3::int8", {})), 3);
  EXPECT_EQ(SessionCommits(pool), "on");
}

TEST(PoolTest, UnparsableDsnIsAnErrorWithoutTheSecret) {
  try {
    // The unquoted space inside the password makes libpq refuse the string, and the message must
    // contain no part of the password.
    Pool pool("host=127.0.0.1 password=se cret", PoolOptions{});
    ADD_FAILURE() << "parsed";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()).find("cret"), std::string::npos);
  }
}

TEST(FoldMessageTest, MultiLineMessageBecomesOneLine) {
  // The newline and the tab fold into one space, and the trailing newline is dropped.
  EXPECT_EQ(FoldMessage("connection failed: refused\n\tIs the server running?\n"),
            "connection failed: refused Is the server running?");
}

}  // namespace
}  // namespace tamarind::pg
