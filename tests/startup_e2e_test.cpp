// Start-up of the real executable: the debug line, the schema synchronisation, the orm command
// line and the start-up failures, with their console output and exit statuses.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/database.h"
#include "tests/support/process.h"

namespace tamarind::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The whole text matches the ECMAScript pattern (gtest's own regex lacks \\d).
MATCHER_P(MatchesRegex, pattern, "matches " + ::testing::PrintToString(pattern)) {
  // Builds the regex anew on each match and requires the whole text to match, not a part of it.
  return std::regex_match(std::string(arg), std::regex(pattern));
}

// name is the table, record the name shown in the statement's header comment, and columns come in
// output order.
struct Table {
  std::string name;
  std::string record;
  std::vector<std::string> columns;  // quoted name and definition
};

const std::vector<Table>& Tables() {
  // Built once on first use. The tables have 11, 10 and 6 columns, the 27 that the column count
  // after start-up expects. Some definitions end with a space, kept exactly as the executable
  // prints them.
  static const std::vector<Table> tables = {
      {"konsumens",
       "Konsumens",
       {R"("id" serial NOT NULL PRIMARY KEY)", R"("nik" text NOT NULL DEFAULT '' )",
        R"("full_name" text NOT NULL DEFAULT '' )", R"("legal_name" text NOT NULL DEFAULT '' )",
        R"("place_birth" text NOT NULL DEFAULT '' )", R"("salary" integer NOT NULL DEFAULT 0 )",
        R"("foto_ktp" text NOT NULL DEFAULT '' )", R"("foto_selfie" text NOT NULL DEFAULT '' )",
        R"("date_birth" date NOT NULL)", R"("created_date" timestamp with time zone NOT NULL)",
        R"("updated_date" timestamp with time zone NOT NULL)"}},
      {"transaksis",
       "Transaksis",
       {R"("id" serial NOT NULL PRIMARY KEY)", R"("id_konsumen" integer NOT NULL DEFAULT 0 )",
        R"("no_kontrak" text NOT NULL DEFAULT '' )", R"("otr" integer NOT NULL DEFAULT 0 )",
        R"("admin_fee" integer NOT NULL DEFAULT 0 )",
        R"("jml_cicilan" integer NOT NULL DEFAULT 0 )",
        R"("jml_bunga" integer NOT NULL DEFAULT 0 )", R"("nama_aset" text NOT NULL DEFAULT '' )",
        R"("created_date" timestamp with time zone NOT NULL)",
        R"("updated_date" timestamp with time zone NOT NULL)"}},
      {"transaksi_details",
       "Transaksi_details",
       {R"("id" serial NOT NULL PRIMARY KEY)", R"("id__transaksi" integer NOT NULL DEFAULT 0 )",
        R"("bulan" integer NOT NULL DEFAULT 0 )", R"("cicilan" integer NOT NULL DEFAULT 0 )",
        R"("created_date" timestamp with time zone NOT NULL)",
        R"("updated_date" timestamp with time zone NOT NULL)"}},
  };
  return tables;
}

std::vector<std::string> CreateStatement(const Table& table) {
  // A "-- " prefix and 50 dashes frame the header line.
  const std::string rule = "-- " + std::string(50, '-');
  std::vector<std::string> lines = {
      rule, fmt::format("--  Table Structure for `tamarind/models.{}`", table.record), rule,
      fmt::format("CREATE TABLE IF NOT EXISTS \"{}\" (", table.name)};
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    // Columns are indented four spaces and all but the last end with a comma: of the 6 in
    // transaksi_details, the first five do.
    lines.push_back("    " + table.columns[i] + (i + 1 < table.columns.size() ? "," : ""));
  }
  lines.push_back(");");
  return lines;
}

std::string CreateBlocks() {
  std::string text;
  for (const auto& table : Tables()) {
    // The worker's start-up form: a "create table" line with a trailing space, then every
    // statement line indented four more spaces, so column lines start with eight spaces, and a
    // blank line after each table.
    text += fmt::format("create table `{}` \n", table.name);
    for (const auto& line : CreateStatement(table)) text += "    " + line + "\n";
    text += "\n";
  }
  return text;
}

// The sqlall form: statements unindented, separated by a blank line, with one newline at the end.
std::string SqlAllOutput() {
  std::vector<std::string> statements;
  for (const auto& table : Tables()) {
    statements.push_back(fmt::format("{}", fmt::join(CreateStatement(table), "\n")));
  }
  return fmt::format("{}\n", fmt::join(statements, "\n\n"));
}

// The first line of standard output without a configuration file.
const std::regex kDebugLine(
    R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} \x1b\[1;44m\[D\]\x1b\[0m  Filters init\.\.\. )");

// With no newline, find gives npos and the whole text is returned, while AfterFirstLine returns ""
// in that case.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }
std::string AfterFirstLine(const std::string& text) {
  const auto end = text.find('\n');
  return end == std::string::npos ? "" : text.substr(end + 1);
}

// Used as the DSN the executable cannot reach, so start-up fails on the database.
const char* kUnreachable = "user=postgres host=127.0.0.1 port=1 dbname=tamarind sslmode=disable";

class StartupTest : public ::testing::Test {
 protected:
  // Runs the executable to its end with the test's own database; the broker is the real one
  // unless the test says otherwise.
  Finished RunTamarind(std::vector<std::string> args, EnvChanges env = {}) {
    std::vector<std::string> argv = {TamarindPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    // The test's database goes first so that a DATABASE_DSN passed by the caller, coming later,
    // takes its place, as the unreachable-database test relies on; HTTP_ADDR is removed last so no
    // run opens the API listener.
    env.insert(env.begin(), {"DATABASE_DSN", database_.dsn()});
    env.emplace_back("HTTP_ADDR", std::nullopt);
    return testing::Run(argv, env, 60s, work_dir_);
  }

  std::filesystem::path work_dir_ = std::filesystem::temp_directory_path();
  TempDatabase database_;
};

TEST_F(StartupTest, EmptyDatabaseGetsEveryTableThenTheWorkerWaits) {
  Process worker({TamarindPath()}, {{"DATABASE_DSN", database_.dsn()}, {"HTTP_ADDR", std::nullopt}},
                 work_dir_);
  // Waits for the full ready line; stdout must then be exactly the debug line followed by the
  // three create blocks, and stderr that one timestamped line.
  ASSERT_TRUE(worker.WaitForOutput(" [*] Waiting for messages. To exit press CTRL+C"))
      << worker.Stdout() << worker.Stderr();
  const std::string out = worker.Stdout();
  EXPECT_TRUE(std::regex_match(FirstLine(out), kDebugLine)) << FirstLine(out);
  EXPECT_EQ(AfterFirstLine(out), CreateBlocks());
  EXPECT_THAT(
      worker.Stderr(),
      MatchesRegex(
          R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d  \[\*\] Waiting for messages\. To exit press CTRL\+C\n)"));

  const Finished consumers =
      testing::Run({std::string(std::getenv("TAMARIND_SOURCE_DIR")) + "/scripts/rabbitmqctl",
                    "list_consumers", "queue_name", "consumer_tag"});
  // The broker lists a consumer on queue hello whose tag is ctag-, the executable's path and -1.
  EXPECT_THAT(consumers.out, HasSubstr(fmt::format("hello\tctag-{}-1\n", TamarindPath())));

  worker.Signal(SIGTERM);
  EXPECT_EQ(worker.Wait().status, 0);
  // All three tables with every column: 11 + 10 + 6 = 27.
  EXPECT_EQ(database_.Scalar("SELECT count(*) FROM information_schema.columns WHERE "
                             "table_name IN ('konsumens', 'transaksis', 'transaksi_details')"),
            "27");
}

TEST_F(StartupTest, CompleteDatabaseIsLeftAsItIs) {
  // The first run creates the tables, so the second finds each one present, says so and only
  // prints the statements.
  ASSERT_EQ(RunTamarind({"orm", "syncdb"}).exit.status, 0);
  const Finished run = RunTamarind({"orm", "sqlall"});
  EXPECT_EQ(run.exit.status, 0);
  EXPECT_EQ(AfterFirstLine(run.out),
            "table `konsumens` already exists, skip\n"
            "table `transaksis` already exists, skip\n"
            "table `transaksi_details` already exists, skip\n" +
                SqlAllOutput());
}

TEST_F(StartupTest, OrmInAnotherCaseIsNotTheCommand) {
  // Only the lower-case word is the command: these start the worker, which is then stopped with
  // SIGINT.
  for (const std::string first : {"ORM", "Orm"}) {
    SCOPED_TRACE(first);
    Process worker({TamarindPath(), first, "sqlall"},
                   {{"DATABASE_DSN", database_.dsn()}, {"HTTP_ADDR", std::nullopt}}, work_dir_);
    EXPECT_TRUE(worker.WaitForOutput("Waiting for messages")) << worker.Stdout() << worker.Stderr();
    worker.Signal(SIGINT);
    EXPECT_EQ(worker.Wait().status, 0);
    // Start-up output indents CREATE TABLE, so the text at a line start appears only in sqlall
    // output.
    EXPECT_THAT(worker.Stdout(), Not(HasSubstr("\nCREATE TABLE")));
  }
}

TEST_F(StartupTest, UnreachableDatabaseEndsBeforeTheBroker) {
  const Finished run = RunTamarind({}, {{"DATABASE_DSN", kUnreachable}});
  EXPECT_EQ(run.exit.status, 2);
  const std::string after_debug = AfterFirstLine(run.out);
  EXPECT_THAT(after_debug, MatchesRegex("\\[ORM\\]\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d "
                                        "register db Ping `default`, [^\n]+\n"
                                        "must have one register DataBase alias named `default`\n"));
  // Nothing about RabbitMQ in stderr shows the broker was never tried.
  EXPECT_THAT(run.err, Not(HasSubstr("RabbitMQ")));
}

TEST_F(StartupTest, UnreachableBrokerEndsAfterTheSchema) {
  const Finished run = RunTamarind({}, {{"BROKER_URL", "amqp://u:p@127.0.0.1:1/"}});
  EXPECT_EQ(run.exit.status, 2);
  // The last table's block shows the schema was done before the broker was tried; the URL's
  // credentials must not be quoted.
  EXPECT_THAT(run.out, HasSubstr("create table `transaksi_details` \n"));
  EXPECT_THAT(run.err,
              MatchesRegex(
                  R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Failed to connect to RabbitMQ: [^\n]+\n[^]*)"));
  EXPECT_THAT(run.err, Not(HasSubstr("u:p")));
}

TEST_F(StartupTest, SettingsThatCannotBeReadEndStartUpWithoutQuotingThem) {
  // A colon with no port after it makes the URL unreadable; the error names the fault without the
  // password.
  const Finished broker = RunTamarind({}, {{"BROKER_URL", "amqp://tamarind:SECRETWORD/"}});
  EXPECT_EQ(broker.exit.status, 2);
  EXPECT_THAT(broker.err, HasSubstr("Failed to connect to RabbitMQ: invalid port in the URI"));

  const auto dir = std::filesystem::temp_directory_path() / fmt::format("secret-{}", getpid());
  std::filesystem::create_directories(dir / "conf");
  std::ofstream(dir / "conf" / "app.conf") << "RunMode = prod\nBrokerURL amqp://u:SECRETWORD@h/\n";
  const Finished config = testing::Run({TamarindPath()}, {}, 60s, dir);
  // The directory is removed right after the run, before any check.
  std::filesystem::remove_all(dir);
  EXPECT_EQ(config.exit.status, 2);
  EXPECT_THAT(config.err, HasSubstr("app.conf: line 2: expected key = value"));

  for (const Finished* run : {&broker, &config}) {
    EXPECT_THAT(run->out, Not(HasSubstr("SECRETWORD")));
    EXPECT_THAT(run->err, Not(HasSubstr("SECRETWORD")));
  }
}

TEST_F(StartupTest, ListenerThatCannotStartEndsTheProcess) {
  namespace asio = boost::asio;
  asio::io_context io;
  // Port 0 lets the system pick a free port, which stays taken while the acceptor lives.
  const asio::ip::tcp::acceptor taken(
      io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::string in_use = fmt::format("127.0.0.1:{}", taken.local_endpoint().port());

  // One address is in use and one has a port that is not a number; both must end with status 2
  // before the ready line.
  for (const std::string& address : {in_use, std::string("127.0.0.1:notaport")}) {
    SCOPED_TRACE(address);
    const Finished run =
        testing::Run({TamarindPath()}, {{"DATABASE_DSN", database_.dsn()}, {"HTTP_ADDR", address}},
                     60s, work_dir_);
    EXPECT_EQ(run.exit.status, 2);
    EXPECT_THAT(run.err,
                HasSubstr(fmt::format("Failed to start the HTTP listener on {}: ", address)));
    EXPECT_THAT(run.err, Not(HasSubstr("Waiting for messages")));
  }
}

TEST_F(StartupTest, ConfigurationFileMarksTheDebugLineAndBadOneStopsStartUp) {
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("conf-{}", getpid());
  std::filesystem::create_directories(dir / "conf");
  // With a configuration file present, the debug line carries a source file and line number.
  std::ofstream(dir / "conf" / "app.conf") << "RunMode = prod\n";
  const Finished good =
      testing::Run({TamarindPath(), "orm", "help"},
                   {{"DATABASE_DSN", database_.dsn()}, {"HTTP_ADDR", std::nullopt}}, 60s, dir);
  EXPECT_THAT(FirstLine(good.out),
              MatchesRegex(R"(.*\[D\]\x1b\[0m \[connection\.cpp:\d+\]  Filters init\.\.\. )"));

  // "[broken" is not a valid file, so start-up exits with status 2 before printing anything, the
  // debug line included.
  std::ofstream(dir / "conf" / "app.conf") << "[broken\n";
  const Finished bad =
      testing::Run({TamarindPath()}, {{"DATABASE_DSN", database_.dsn()}}, 60s, dir);
  EXPECT_EQ(bad.exit.status, 2);
  EXPECT_EQ(bad.out, "");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tamarind::testing
