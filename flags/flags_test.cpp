/*
 * Tests FlagSet with three options: db (a string defaulting to "default"), and force and v
 * (bools). Each case parses an argument list and compares the resulting values, the error output
 * and the leftover arguments. ParseSyncdb builds a fresh set for each case and captures everything
 * Parse writes to err in memory. One table covers every accepted form. The other checks that each
 * failure or help request writes its message followed by the full usage.
 */
#include "flags/flags.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace tamarind::flags {
namespace {

// Options appear sorted by name. db shows its quoted default, force's usage moves under its name,
// and v's usage stays on its line after a tab.
constexpr std::string_view kSyncdbUsage =
    "Usage of orm command: syncdb:\n"
    "  -db string\n"
    "    \tDataBase alias name (default \"default\")\n"
    "  -force\n"
    "    \tdrop tables before create\n"
    "  -v\tverbose info\n";

struct Outcome {
  FlagSet::Result result;
  std::string err;
  std::string db;
  bool force;
  bool verbose;
  std::vector<std::string> rest;
};

Outcome ParseSyncdb(std::vector<std::string> args) {
  std::string db = "default";
  bool force = false;
  bool verbose = false;
  FlagSet set("orm command: syncdb");
  set.String("db", &db, "DataBase alias name");
  set.Bool("force", &force, "drop tables before create");
  set.Bool("v", &verbose, "verbose info");

  // open_memstream grows buffer as it is written to. buffer and size are final only after fclose,
  // which is why fclose comes before the copy.
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* err = open_memstream(&buffer, &size);
  const auto result = set.Parse(args, err);
  std::fclose(err);
  std::string text(buffer, size);
  std::free(buffer);
  // db, force and verbose are read after Parse has written into them through the pointers the set
  // holds.
  return Outcome{result, text,    db,
                 force,  verbose, std::vector<std::string>(set.Args().begin(), set.Args().end())};
}

TEST(FlagSetTest, ReadsOptionsInEveryAcceptedForm) {
  struct Case {
    std::vector<std::string> args;
    std::string db;
    bool force;
    bool verbose;
    std::vector<std::string> rest;
  };
  const std::vector<Case> cases = {
      {{}, "default", false, false, {}},
      {{"-force", "-v"}, "default", true, true, {}},
      {{"--force", "--v=false"}, "default", true, false, {}},
      {{"-db", "other"}, "other", false, false, {}},
      {{"-db=x=y"}, "x=y", false, false, {}},
      {{"-force=T", "-v=0"}, "default", true, false, {}},
      {{"-v", "rest", "-force"}, "default", false, true, {"rest", "-force"}},
      {{"-v", "-", "-force"}, "default", false, true, {"-", "-force"}},
      {{"-v", "--", "-force"}, "default", false, true, {"-force"}},
  };
  for (const auto& c : cases) {
    // Labels any failing expectation with the case's arguments.
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome outcome = ParseSyncdb(c.args);
    EXPECT_EQ(outcome.result, FlagSet::Result::kParsed);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.db, c.db);
    EXPECT_EQ(outcome.force, c.force);
    EXPECT_EQ(outcome.verbose, c.verbose);
    EXPECT_EQ(outcome.rest, c.rest);
  }
}

TEST(FlagSetTest, ReportsErrorsWithTheirMessageThenTheUsage) {
  struct Case {
    std::vector<std::string> args;
    FlagSet::Result result;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"-x"}, FlagSet::Result::kError, "flag provided but not defined: -x\n"},
      {{"---v"}, FlagSet::Result::kError, "bad flag syntax: ---v\n"},
      {{"-=v"}, FlagSet::Result::kError, "bad flag syntax: -=v\n"},
      {{"-db"}, FlagSet::Result::kError, "flag needs an argument: -db\n"},
      {{"-force=maybe"},
       FlagSet::Result::kError,
       "invalid boolean value \"maybe\" for -force: parse error\n"},
      {{"-h"}, FlagSet::Result::kHelp, ""},
      {{"--help"}, FlagSet::Result::kHelp, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome outcome = ParseSyncdb(c.args);
    EXPECT_EQ(outcome.result, c.result);
    // Help cases have an empty message, so their output is the usage alone.
    EXPECT_EQ(outcome.err, c.message + std::string(kSyncdbUsage));
  }
}

}  // namespace
}  // namespace tamarind::flags
