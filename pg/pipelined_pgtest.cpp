// Statements of many callers on a few pipelined connections, against a real server: refused
// statements, slow and frozen servers, lost sessions and the durability of shared log flushes.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pg/pg.h"
#include "pg/pgtest_support.h"
#include "tests/support/database.h"
#include "tests/support/private_postgres.h"
#include "tests/support/process.h"

namespace tamarind::pg {
namespace {

using namespace std::chrono_literals;
using testing::Blocker;
using testing::Eventually;
using ::testing::HasSubstr;
using testing::Integer;
using testing::kWaitForLock;
using testing::PrivatePostgres;
using testing::Session;
using testing::TempDatabase;

struct Outcome {
  std::optional<int64_t> value;
  std::optional<Error> error;
};

// Runs `statement(i)` on `threads` threads that start together.
std::vector<Outcome> RunTogether(int threads, const std::function<Result(int)>& statement) {
  std::vector<Outcome> outcomes(threads);
  std::latch start(threads);
  std::vector<std::thread> running;
  for (int i = 0; i < threads; ++i) {
    running.emplace_back([&, i] {
      start.arrive_and_wait();
      try {
        outcomes[i].value = Integer(statement(i));
      } catch (const Error& error) {
        outcomes[i].error = error;
      }
    });
  }
  for (auto& thread : running) thread.join();
  return outcomes;
}

bool Answers(Pool& pool) {
  try {
    return Integer(pool.Execute("SELECT 3::int8", {})) == 3;
  } catch (const Error&) {
    return false;
  }
}

struct RefusedCase {
  const char* name;
  int refused;  // a write when divisible by 8, else a read
  const char* sqlstate;
};

class RefusedStatementTest : public ::testing::TestWithParam<RefusedCase> {};

// 64 statements held back behind a slow one go out together: a write after every seven reads,
// so the reads between writes share a sync. A refused read makes the server skip those after it
// in its run; they are sent again, so it still fails alone.
TEST_P(RefusedStatementTest, OfManyStatementsSentTogetherOnlyTheRefusedOneFails) {
  const RefusedCase& param = GetParam();
  TempDatabase db;
  db.Query("CREATE TABLE mixed (id serial PRIMARY KEY, v int NOT NULL CHECK (v > 0))");
  Pool pool(db.dsn(), PoolOptions{.max_connections = 1});
  const auto is_write = [](int i) { return i % 8 == 0; };
  ASSERT_TRUE(Answers(pool));
  Blocker blocker(db.dsn());
  std::thread slow([&] { EXPECT_NO_THROW(pool.Execute(kWaitForLock, {})); });
  ASSERT_TRUE(Eventually([&] { return blocker.SomeoneWaits(); }));
  // Once the slow one has waited a while, what comes next waits for it to end: queued one after
  // another, the statements then go out together in this order.
  std::this_thread::sleep_for(100ms);

  std::vector<Outcome> outcomes(64);
  std::vector<std::thread> callers;
  for (int i = 0; i < 64; ++i) {
    callers.emplace_back([&, i] {
      std::string value = std::to_string(i + 1);
      if (i == param.refused) value = is_write(i) ? "-1" : "x";
      const char* params[] = {value.c_str()};
      try {
        outcomes[i].value = Integer(
            is_write(i)
                ? pool.Execute("INSERT INTO mixed (v) VALUES ($1) RETURNING id::int8", params)
                : pool.Read("SELECT $1::int8 * 2", params));
      } catch (const Error& error) {
        outcomes[i].error = error;
      }
    });
    EXPECT_TRUE(Eventually([&] { return pool.Stats().executing == i + 2u; }));
  }
  blocker.Release();
  for (auto& caller : callers) caller.join();
  slow.join();

  std::vector<std::string> ids;
  for (int i = 0; i < 64; ++i) {
    SCOPED_TRACE(i);
    const Outcome& outcome = outcomes[i];
    if (i == param.refused) {
      ASSERT_TRUE(outcome.error.has_value());
      EXPECT_EQ(outcome.error->sqlstate(), param.sqlstate);
      continue;
    }
    ASSERT_TRUE(outcome.value.has_value()) << outcome.error->what();
    if (is_write(i)) {
      ids.push_back(std::to_string(*outcome.value));
    } else {
      EXPECT_EQ(*outcome.value, 2 * (i + 1));
    }
  }
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM mixed"), std::to_string(ids.size()));
  EXPECT_EQ(
      db.Scalar(fmt::format("SELECT count(*) FROM mixed WHERE id IN ({})", fmt::join(ids, ","))),
      std::to_string(ids.size()));
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusedStatementTest,
                         ::testing::Values(RefusedCase{"Write", 40, "23514"},
                                           RefusedCase{"Select", 37, "22P02"}),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(PipelinedPoolTest, SlowStatementHoldsUpNoOtherConnection) {
  TempDatabase db;
  Pool pool(db.dsn(), PoolOptions{.max_connections = 2});
  Blocker blocker(db.dsn());
  std::thread slow([&] { EXPECT_NO_THROW(pool.Execute(kWaitForLock, {})); });
  ASSERT_TRUE(Eventually([&] { return blocker.SomeoneWaits(); }));
  // What is sent in a slow statement's first moments queues behind it, as nobody can tell yet
  // that it will be slow; once it has waited a while, new statements go elsewhere.
  std::this_thread::sleep_for(100ms);

  for (int i = 0; i < 20; ++i) {
    const std::string value = std::to_string(i);
    const char* params[] = {value.c_str()};
    EXPECT_EQ(Integer(pool.Execute("SELECT $1::int8", params)), i);
  }
  // Answered while the slow one still waits.
  EXPECT_TRUE(blocker.SomeoneWaits());
  blocker.Release();
  slow.join();
}

// Reads that share a sync are answered one by one as their results come: a slow read holds up
// those behind it, not those before it.
TEST(PipelinedPoolTest, ReadSentWithASlowOneIsAnsweredWithoutWaitingForIt) {
  TempDatabase db;
  Pool pool(db.dsn(), PoolOptions{.max_connections = 1});
  const std::string slow_read = testing::WaitForLock(43);
  const char* one[] = {"1"};
  // Prepared beforehand: a statement that prepares goes out alone.
  ASSERT_EQ(Integer(pool.Read("SELECT $1::int8", one)), 1);
  pool.Read(slow_read, {});
  Blocker holding_the_connection(db.dsn());
  Blocker holding_the_read(db.dsn(), 43);
  std::thread first([&] { EXPECT_NO_THROW(pool.Execute(kWaitForLock, {})); });
  ASSERT_TRUE(Eventually([&] { return holding_the_connection.SomeoneWaits(); }));
  // Once the first has waited a while, what comes next waits for it to end and goes out as one.
  std::this_thread::sleep_for(100ms);

  std::atomic<bool> answered{false};
  std::thread before([&] {
    EXPECT_EQ(Integer(pool.Read("SELECT $1::int8", one)), 1);
    answered = true;
  });
  ASSERT_TRUE(Eventually([&] { return pool.Stats().executing == 2; }));
  std::thread slow([&] { EXPECT_NO_THROW(pool.Read(slow_read, {})); });
  ASSERT_TRUE(Eventually([&] { return pool.Stats().executing == 3; }));
  holding_the_connection.Release();

  EXPECT_TRUE(Eventually([&] { return answered.load(); }, 3s));
  EXPECT_TRUE(holding_the_read.SomeoneWaits());
  holding_the_read.Release();
  before.join();
  slow.join();
  first.join();
}

TEST(PipelinedPoolTest, StatementPastItsDeadlineIsCancelledOnTheServer) {
  TempDatabase db;
  db.Query("CREATE TABLE slow (v int NOT NULL)");
  db.Query(
      "CREATE FUNCTION sleep_first() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "PERFORM pg_sleep(2); RETURN NEW; END $$");
  db.Query(
      "CREATE TRIGGER sleep_first BEFORE INSERT ON slow FOR EACH ROW EXECUTE FUNCTION "
      "sleep_first()");
  Pool pool(db.dsn(), PoolOptions{.max_connections = 2, .statement_timeout = 300ms});

  try {
    pool.Execute("INSERT INTO slow (v) VALUES (1)", {});
    ADD_FAILURE() << "no time-out";
  } catch (const Error& error) {
    EXPECT_THAT(error.what(), HasSubstr("did not answer within 300 ms"));
    EXPECT_TRUE(error.IsConnectionError());
  }

  EXPECT_TRUE(Eventually([&] {
    return db.Scalar(
               "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
               "state = 'active' AND query LIKE 'INSERT INTO slow%'") == "0";
  }));
  // Cancelled, not finished late: the row never came.
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM slow"), "0");
  EXPECT_TRUE(Answers(pool));
}

// A server of the suite's own, which its tests may freeze. Its log writer waits long enough
// that only a synchronous commit flushes an asynchronous one.
class PrivateServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ =
        std::make_unique<PrivatePostgres>("-c wal_writer_delay=10s -c wal_writer_flush_after=1GB");
  }
  static void TearDownTestSuite() { server_.reset(); }
  static inline std::unique_ptr<PrivatePostgres> server_;
};

TEST_F(PrivateServerTest, FrozenServerFailsStatementsAtTheirDeadlineAndIsUsedAgainWhenBack) {
  PrivatePostgres& server = *server_;
  Pool pool(server.dsn(), PoolOptions{.max_connections = 2, .statement_timeout = 500ms});
  ASSERT_TRUE(Answers(pool));

  server.Freeze();
  const auto outcomes = RunTogether(4, [&](int) { return pool.Execute("SELECT 2::int8", {}); });
  for (const Outcome& outcome : outcomes) {
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_TRUE(outcome.error->IsConnectionError()) << outcome.error->what();
  }

  server.Thaw();
  EXPECT_TRUE(Eventually([&] { return Answers(pool); }));
}

// A cancel request sent to a frozen server never comes back; the process must still be able to
// close its pool and end.
TEST_F(PrivateServerTest, PoolClosesWhileTheServerIsFrozen) {
  PrivatePostgres& server = *server_;
  {
    Pool pool(server.dsn(), PoolOptions{.max_connections = 1, .statement_timeout = 300ms});
    ASSERT_TRUE(Answers(pool));
    server.Freeze();
    EXPECT_THROW(pool.Execute("SELECT 3::int8", {}), Error);
  }
  server.Thaw();
}

TEST(PipelinedPoolTest, SessionLostMidPipelineFailsWhatHadNoResult) {
  TempDatabase db;
  db.Query("CREATE TABLE kept (id serial PRIMARY KEY, v int NOT NULL)");
  Pool pool(db.dsn(), PoolOptions{.max_connections = 1});
  constexpr int kKiller = 20;

  const auto outcomes = RunTogether(64, [&](int i) {
    const std::string value = std::to_string(i + 1);
    const char* params[] = {value.c_str()};
    if (i == kKiller) {
      return pool.Execute("SELECT pg_terminate_backend(pg_backend_pid())::int::int8", {});
    }
    return i % 2 == 0 ? pool.Execute("INSERT INTO kept (v) VALUES ($1) RETURNING id::int8", params)
                      : pool.Execute("SELECT $1::int8", params);
  });

  std::vector<std::string> ids;
  for (int i = 0; i < 64; ++i) {
    SCOPED_TRACE(i);
    const Outcome& outcome = outcomes[i];
    if (outcome.error) {
      EXPECT_TRUE(outcome.error->IsConnectionError()) << outcome.error->what();
    } else if (i % 2 == 0) {
      ids.push_back(std::to_string(*outcome.value));
    } else {
      EXPECT_EQ(*outcome.value, i + 1);
    }
  }
  EXPECT_TRUE(outcomes[kKiller].error.has_value());
  // No write reported stored without its row.
  if (!ids.empty()) {
    EXPECT_EQ(
        db.Scalar(fmt::format("SELECT count(*) FROM kept WHERE id IN ({})", fmt::join(ids, ","))),
        std::to_string(ids.size()));
  }
  EXPECT_TRUE(Answers(pool));
}

TEST_F(PrivateServerTest, WriteIsAnsweredOnlyOnceItsCommitIsFlushed) {
  PrivatePostgres& server = *server_;
  testing::Query(server.dsn(),
                 "CREATE TABLE items (id serial PRIMARY KEY, v int NOT NULL, "
                 "commits text NOT NULL DEFAULT current_setting('synchronous_commit'))");
  Pool pool(server.dsn(), PoolOptions{.max_connections = 2});
  std::atomic<int> unflushed{0};

  std::vector<std::thread> writers;
  std::latch start(16);
  for (int t = 0; t < 16; ++t) {
    writers.emplace_back([&] {
      Session session(server.dsn());
      start.arrive_and_wait();
      for (int i = 0; i < 10; ++i) {
        const Result result = pool.Execute(
            "INSERT INTO items (v) VALUES (1) RETURNING pg_current_wal_insert_lsn()::text", {});
        const std::string flushed = session.Run(
            fmt::format("SELECT pg_current_wal_flush_lsn() >= '{}'::pg_lsn", result.Bytes(0, 0))
                .c_str());
        if (flushed != "t") ++unflushed;
      }
    });
  }
  for (auto& writer : writers) writer.join();

  EXPECT_EQ(unflushed, 0);
  // Some did share a flush.
  EXPECT_NE(testing::Query(server.dsn(), "SELECT count(*) FROM items WHERE commits = 'off'")[0][0],
            "0");
}

}  // namespace
}  // namespace tamarind::pg
