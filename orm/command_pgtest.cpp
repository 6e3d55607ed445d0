// Every `orm` command line, run in a probe wired like the worker's start-up.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "orm/pgtest_support.h"
#include "tests/support/database.h"
#include "tests/support/process.h"

namespace tamarind::orm {
namespace {

// The probe synchronises its tables at start-up, so once they exist every run's standard output
// begins with these three lines.
constexpr std::string_view kStartUp =
    "table `konsumens` already exists, skip\n"
    "table `transaksis` already exists, skip\n"
    "table `transaksi_details` already exists, skip\n";

constexpr std::string_view kUsage =
    "orm command usage:\n\n"
    "    syncdb     - auto create tables\n"
    "    sqlall     - print sql of create tables\n"
    "    help       - print this help\n\n";

constexpr std::string_view kSyncdbOptions =
    "Usage of orm command: syncdb:\n"
    "  -db string\n"
    "    \tDataBase alias name (default \"default\")\n"
    "  -force\n"
    "    \tdrop tables before create\n"
    "  -v\tverbose info\n";

// One command line after the probe path, the exit status it must end with, its whole standard
// output and the head of its standard error; an empty head means standard error must be empty.
struct Case {
  std::vector<std::string> args;
  int status;
  std::string out;       // whole standard output
  std::string err_head;  // how standard error begins
};

TEST(CommandTest, EveryCommandLine) {
  tamarind::testing::TempDatabase db;
  const std::string probe = std::getenv("ORM_PROBE");
  // PROBE_DSN points every probe run at the same temporary database.
  const tamarind::testing::EnvChanges env{{"PROBE_DSN", db.dsn()}};
  // The first run finds no tables, so it prints the create blocks; each later run finds all three
  // and prints kStartUp instead.
  const auto first = tamarind::testing::Run({probe}, env);
  ASSERT_EQ(first.exit.status, 0) << first.err;
  ASSERT_EQ(first.out, testing::kCreateBlocks);

  // With -force and -v, syncdb drops each table in registration order, echoing the statement
  // indented under its progress line, then recreates them.
  const std::string drops =
      "drop table `konsumens`\n    DROP TABLE IF EXISTS \"konsumens\"\n\n"
      "drop table `transaksis`\n    DROP TABLE IF EXISTS \"transaksis\"\n\n"
      "drop table `transaksi_details`\n    DROP TABLE IF EXISTS \"transaksi_details\"\n\n";
  const std::string start(kStartUp);
  // "ORM" and "Orm" are not "orm", so the probe only starts; plain `orm syncdb` prints kStartUp
  // twice, once at start-up and once from the command; `-h` ends with 0 but its usage goes to
  // standard error.
  const Case cases[] = {
      {{}, 0, start, ""},
      {{"ORM"}, 0, start, ""},
      {{"Orm", "sqlall"}, 0, start, ""},
      {{"orm"}, 2, start + std::string(kUsage), ""},
      {{"orm", "help"}, 2, start + std::string(kUsage), ""},
      {{"orm", "foo"}, 2, start + "unknown command foo\n" + std::string(kUsage), ""},
      {{"orm", "sqlall"}, 0, start + std::string(testing::kSqlAll) + "\n", ""},
      {{"orm", "syncdb"}, 0, start + start, ""},
      {{"orm", "syncdb", "-force", "-v"},
       0,
       start + drops + std::string(testing::kCreateBlocks),
       ""},
      {{"orm", "syncdb", "-db", "other"}, 2, start, "unknown DataBase alias name other\n"},
      {{"orm", "sqlall", "-db=other"}, 2, start, "unknown DataBase alias name other\n"},
      {{"orm", "syncdb", "-x"},
       2,
       start,
       "flag provided but not defined: -x\n" + std::string(kSyncdbOptions)},
      {{"orm", "syncdb", "-h"}, 0, start, std::string(kSyncdbOptions)},
      {{"orm", "syncdb", "-force=maybe"},
       2,
       start,
       "invalid boolean value \"maybe\" for -force: parse error\n" + std::string(kSyncdbOptions)},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{probe};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string line;
    // The trace label joins the arguments with a space after each, e.g. "orm syncdb -v ".
    for (const auto& arg : c.args) line += arg + " ";
    SCOPED_TRACE(line);
    const auto run = tamarind::testing::Run(argv, env);
    EXPECT_EQ(run.exit.status, c.status);
    EXPECT_EQ(run.out, c.out);
    // Only the head is compared, since a reported SetupError goes on to write where it was found
    // on standard error.
    EXPECT_EQ(run.err.substr(0, c.err_head.size()), c.err_head);
    if (c.err_head.empty()) {
      EXPECT_EQ(run.err, "");
    }
  }
}

// Port 1 refuses the connection: registration logs one "[ORM]" line for the failed ping, then
// start-up synchronisation ends for want of the alias `default`, giving two lines on standard
// output and status 2.
TEST(CommandTest, UnreachableDatabaseEndsAtTheFirstSchemaOperation) {
  const std::string probe = std::getenv("ORM_PROBE");
  const auto run = tamarind::testing::Run(
      {probe}, {{"PROBE_DSN", "host=127.0.0.1 port=1 user=postgres dbname=none sslmode=disable"}});
  EXPECT_EQ(run.exit.status, 2);
  const std::string tail = "must have one register DataBase alias named `default`\n";
  ASSERT_GE(run.out.size(), tail.size());
  EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
  EXPECT_TRUE(run.out.starts_with("[ORM]"));
  EXPECT_NE(run.out.find(" register db Ping `default`, "), std::string::npos);
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2);
}

}  // namespace
}  // namespace tamarind::orm
