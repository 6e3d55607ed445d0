// The real executable over HTTP while its database misbehaves: a refused row among many
// concurrent requests, a frozen server and a server stopped under a stream of writes. A request
// that needs the database answers "Error" within its deadline, the others are served as usual,
// and no write answered 200 is without its row.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iterator>
#include <latch>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/database.h"
#include "tests/support/http_client.h"
#include "tests/support/private_postgres.h"
#include "tests/support/process.h"

namespace tamarind::testing {
namespace {

using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;
using Clock = std::chrono::steady_clock;

constexpr auto kStatementDeadline = 1000ms;
// Room for a loaded machine on top of the deadline; a request stuck behind a frozen database
// used to get no answer at all.
constexpr auto kAnswerBound = kStatementDeadline + 4s;
constexpr std::string_view kSaved = R"("Successfully save data")";
constexpr std::string_view kError = R"("Error")";

struct Request {
  std::string method;
  std::string target;
  std::string body;
};

struct Answered {
  HttpReply reply;  // status 0 and the reason as body when no answer came
  Clock::duration took{};
};

void PrintTo(const Request& request, std::ostream* out) {
  *out << request.method << ' ' << request.target << ' ' << request.body;
}

Answered Send(uint16_t port, const Request& request, std::chrono::milliseconds timeout = 30s) {
  const auto start = Clock::now();
  Answered answered;
  try {
    answered.reply = SendHttp(
        port, {.method = request.method, .target = request.target, .body = request.body}, timeout);
  } catch (const std::exception& error) {
    answered.reply.body = fmt::format("no answer: {}", error.what());
  }
  answered.took = Clock::now() - start;
  return answered;
}

// Sends every request at once, each on a connection and a thread of its own.
std::vector<Answered> SendTogether(uint16_t port, const std::vector<Request>& requests,
                                   std::chrono::milliseconds timeout = 30s) {
  std::vector<Answered> answers(requests.size());
  std::latch start(static_cast<std::ptrdiff_t>(requests.size()));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      answers[i] = Send(port, requests[i], timeout);
    });
  }
  for (auto& thread : threads) thread.join();
  return answers;
}

Request NewTransaksi(std::string_view no_kontrak, int otr = 20000000) {
  // Consumers above 1000 do not exist, so the joined reads never see these rows.
  return {"POST", "/transaksi/",
          fmt::format(R"({{"Id_konsumen":1001,"No_kontrak":"{}","Otr":{},"Admin_fee":500000,)"
                      R"("Jml_cicilan":12,"Jml_bunga":300000,"Nama_aset":"Motor"}})",
                      no_kontrak, otr)};
}

Request NewRegistration(std::string_view nik) {
  return {"POST", "/konsumen/",
          fmt::format(R"({{"Nik":"{}","Full_name":"Budi Santoso","Legal_name":"Budi S",)"
                      R"("Place_birth":"Bandung","Date_birth":"1990-05-17","Salary":5000000,)"
                      R"("Foto_ktp":"k.jpg","Foto_selfie":"s.jpg"}})",
                      nik)};
}

// Reads whose answers the writes above leave as they are.
const std::vector<Request>& Reads() {
  static const std::vector<Request> reads = {
      {"GET", "/konsumen/1", ""},  {"GET", "/konsumen/2", ""},           {"GET", "/konsumen/", ""},
      {"GET", "/transaksi/1", ""}, {"GET", "/transaksi/konsumen/1", ""}, {"GET", "/transaksi/", ""},
  };
  return reads;
}

// Each test has a PostgreSQL server of its own, so it can refuse rows, freeze or stop it.
class DatabaseFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a PostgreSQL server of its own";
    if (std::getenv("BROKER_URL") == nullptr) GTEST_SKIP() << "needs BROKER_URL";
    postgres_ = std::make_unique<PrivatePostgres>();
    service_ = std::make_unique<Process>(
        std::vector<std::string>{TamarindPath()},
        EnvChanges{{"DATABASE_DSN", postgres_->dsn()},
                   {"HTTP_ADDR", fmt::format("127.0.0.1:{}", port_)},
                   {"DATABASE_STATEMENT_TIMEOUT_MS", std::to_string(kStatementDeadline.count())}},
        std::filesystem::temp_directory_path());
    ASSERT_TRUE(service_->WaitForOutput(" [*] Waiting for messages")) << service_->Stderr();
    Sql("INSERT INTO konsumens (nik, full_name, legal_name, place_birth, salary, foto_ktp, "
        "foto_selfie, date_birth, created_date, updated_date) VALUES "
        "('3171000000000001', 'Sari', 'Sari W', 'Medan', 7000, 'k.jpg', 's.jpg', '1985-01-02', "
        "now(), now()), "
        "('3171000000000002', 'Budi', 'Budi S', 'Bandung', 9000, 'k.jpg', 's.jpg', '1990-05-17', "
        "now(), now())");
    Sql("INSERT INTO transaksis (id_konsumen, no_kontrak, otr, admin_fee, jml_cicilan, jml_bunga, "
        "nama_aset, created_date, updated_date) VALUES (1, 'K-001', 20000, 500, 12, 300, 'Motor', "
        "now(), now())");
  }

  void TearDown() override {
    if (!service_) return;
    service_->Signal(SIGTERM);
    EXPECT_EQ(service_->Wait().status, 0) << service_->Stderr();
  }

  std::vector<Row> Sql(std::string_view sql) const { return Query(postgres_->dsn(), sql); }
  std::multiset<std::string> Column(std::string_view sql) const {
    std::multiset<std::string> values;
    for (const Row& row : Sql(sql)) values.insert(row.at(0).value_or("NULL"));
    return values;
  }

  // The answers of `requests` sent one after another, with nothing else going on.
  std::vector<HttpReply> Alone(const std::vector<Request>& requests) const {
    std::vector<HttpReply> replies;
    for (const Request& request : requests) replies.push_back(Send(port_, request).reply);
    return replies;
  }

  uint16_t port_ = FreePort();
  std::unique_ptr<PrivatePostgres> postgres_;
  std::unique_ptr<Process> service_;
};

TEST_F(DatabaseFaultsTest, ARefusedWriteAmongManyFailsOnlyItself) {
  constexpr int kRequests = 64;
  constexpr int kRefusedOtr = 13131313;
  constexpr int kRefused = 32;
  Sql(fmt::format("ALTER TABLE transaksis ADD CONSTRAINT faults_refused CHECK (otr <> {})",
                  kRefusedOtr));
  const std::vector<HttpReply> alone = Alone(Reads());
  for (const HttpReply& reply : alone) ASSERT_EQ(reply.status, 200u) << reply.body;

  // Writes and reads take turns; one write carries the refused value.
  std::vector<Request> requests;
  std::vector<std::string> expected;
  for (int i = 0; i < kRequests; ++i) {
    if (i % 2 == 1) {
      const std::size_t read = static_cast<std::size_t>(i / 2) % Reads().size();
      requests.push_back(Reads()[read]);
      expected.push_back(fmt::format("200 {}", alone[read].body));
    } else if (i == kRefused) {
      requests.push_back(NewTransaksi(fmt::format("C-{}", i), kRefusedOtr));
      expected.push_back(fmt::format("500 {}", kError));
    } else {
      requests.push_back(NewTransaksi(fmt::format("C-{}", i)));
      expected.push_back(fmt::format("200 {}", kSaved));
    }
  }

  const std::vector<Answered> answers = SendTogether(port_, requests);

  std::multiset<std::string> saved;
  for (int i = 0; i < kRequests; ++i) {
    SCOPED_TRACE(::testing::PrintToString(requests[i]));
    const HttpReply& reply = answers[i].reply;
    EXPECT_EQ(fmt::format("{} {}", reply.status, reply.body), expected[i]);
    if (requests[i].method == "POST" && reply.status == 200) saved.insert(fmt::format("C-{}", i));
  }
  EXPECT_EQ(saved.size(), static_cast<std::size_t>(kRequests / 2 - 1));
  EXPECT_THAT(Column("SELECT no_kontrak FROM transaksis WHERE no_kontrak LIKE 'C-%'"),
              UnorderedElementsAreArray(saved));
  EXPECT_FALSE(HasFailure()) << service_->Stderr();
}

TEST_F(DatabaseFaultsTest, AFrozenDatabaseFailsItsRequestsInTimeAndSparesTheOthers) {
  constexpr int kPerRequest = 3;
  // The registrations below add to the list of consumers, so that read is left out.
  std::vector<Request> reads;
  std::ranges::copy_if(Reads(), std::back_inserter(reads),
                       [](const Request& read) { return read.target != "/konsumen/"; });
  std::vector<Request> needing = reads;
  needing.push_back(NewTransaksi("F-1"));
  const std::vector<HttpReply> alone = Alone(reads);
  for (const HttpReply& reply : alone) ASSERT_EQ(reply.status, 200u) << reply.body;

  postgres_->Freeze();
  // A second wave finds the connections the first one left stuck or cancelled.
  for (int wave = 0; wave < 2; ++wave) {
    SCOPED_TRACE(fmt::format("wave {}", wave));
    std::vector<Request> requests;
    for (int copy = 0; copy < kPerRequest; ++copy) {
      requests.insert(requests.end(), needing.begin(), needing.end());
    }
    requests.push_back(NewRegistration(fmt::format("frozen-{}", wave)));

    const std::vector<Answered> answers = SendTogether(port_, requests, 20s);

    for (std::size_t i = 0; i + 1 < requests.size(); ++i) {
      SCOPED_TRACE(::testing::PrintToString(requests[i]));
      EXPECT_EQ(answers[i].reply.status, 500u);
      EXPECT_EQ(answers[i].reply.body, kError);
      EXPECT_LT(answers[i].took, kAnswerBound);
    }
    // The registration goes to the broker only; the database being frozen is none of its
    // business.
    EXPECT_EQ(answers.back().reply.status, 200u) << answers.back().reply.body;
    EXPECT_EQ(answers.back().reply.body, R"("Successfully insert data")");
    EXPECT_LT(answers.back().took, kAnswerBound);
  }

  postgres_->Thaw();
  for (std::size_t i = 0; i < reads.size(); ++i) {
    SCOPED_TRACE(::testing::PrintToString(reads[i]));
    EXPECT_TRUE(Eventually([&] { return Send(port_, reads[i]).reply.body == alone[i].body; }))
        << service_->Stderr();
  }
  // The worker stores the registrations once it can, so none is left on the queue.
  EXPECT_TRUE(Eventually([&] {
    return Column("SELECT nik FROM konsumens WHERE nik LIKE 'frozen-%'").size() == 2;
  })) << service_->Stderr();
}

struct StopCase {
  std::string name;
  PrivatePostgres::Shutdown shutdown;
};

class DatabaseStoppedTest : public DatabaseFaultsTest,
                            public ::testing::WithParamInterface<StopCase> {};

// Where the outage stood when a write was sent and when its answer came.
enum class Phase { kUp, kDown, kStarting, kBack };

struct Write {
  std::string no_kontrak;
  Phase sent = Phase::kUp;
  Phase answered = Phase::kUp;
  HttpReply reply;
};

TEST_P(DatabaseStoppedTest, WritesFailDuringTheOutageAndNoneAnswered200IsLost) {
  constexpr int kWriters = 4;
  constexpr int kEnough = 20;
  std::atomic<Phase> phase = Phase::kUp;
  std::atomic<bool> done = false;
  std::atomic<int> saved_before = 0;
  std::atomic<int> answered_down = 0;
  std::atomic<int> saved_back = 0;
  std::vector<std::vector<Write>> writes(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int n = 0; !done; ++n) {
        Write write{
            .no_kontrak = fmt::format("S{}-{}", w, n), .sent = phase, .answered = {}, .reply = {}};
        write.reply = Send(port_, NewTransaksi(write.no_kontrak)).reply;
        write.answered = phase;
        const bool ok = write.reply.status == 200;
        if (ok && write.sent == Phase::kUp) ++saved_before;
        if (write.sent == Phase::kDown && write.answered == Phase::kDown) ++answered_down;
        if (ok && write.sent == Phase::kBack) ++saved_back;
        writes[w].push_back(std::move(write));
      }
    });
  }
  const auto stop_writers = [&] {
    done = true;
    for (auto& writer : writers) writer.join();
  };

  EXPECT_TRUE(Eventually([&] { return saved_before >= kEnough; }));
  postgres_->Stop(GetParam().shutdown);
  phase = Phase::kDown;
  EXPECT_TRUE(Eventually([&] { return answered_down >= kEnough; }));
  phase = Phase::kStarting;
  postgres_->Start();
  phase = Phase::kBack;
  EXPECT_TRUE(Eventually([&] { return saved_back >= kEnough; }, 60s)) << service_->Stderr();
  stop_writers();

  std::multiset<std::string> answered_200;
  for (const auto& of_writer : writes) {
    for (const Write& write : of_writer) {
      SCOPED_TRACE(write.no_kontrak);
      const std::string answer = fmt::format("{} {}", write.reply.status, write.reply.body);
      EXPECT_THAT(answer,
                  ::testing::AnyOf(fmt::format("200 {}", kSaved), fmt::format("500 {}", kError)));
      if (write.sent == Phase::kDown && write.answered == Phase::kDown) {
        EXPECT_EQ(write.reply.status, 500u);
      }
      if (write.reply.status == 200) answered_200.insert(write.no_kontrak);
    }
  }
  // A write answered 500 may still have been committed; one answered 200 must have been.
  const std::multiset<std::string> stored =
      Column("SELECT no_kontrak FROM transaksis WHERE no_kontrak LIKE 'S%'");
  std::vector<std::string> lost;
  std::ranges::set_difference(answered_200, stored, std::back_inserter(lost));
  EXPECT_THAT(lost, IsEmpty()) << answered_200.size() << " answered 200, " << stored.size()
                               << " stored";
  EXPECT_FALSE(HasFailure()) << service_->Stderr();
}

INSTANTIATE_TEST_SUITE_P(Shutdowns, DatabaseStoppedTest,
                         ::testing::Values(StopCase{"Fast", PrivatePostgres::Shutdown::kFast},
                                           StopCase{"Immediate",
                                                    PrivatePostgres::Shutdown::kImmediate}),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace tamarind::testing
