// The `orm` command line: syncdb, sqlall and help.

#include <fmt/format.h>

#include <cstdio>
#include <optional>

#include "flags/flags.h"
#include "orm/detail/internal.h"

namespace tamarind::orm {

namespace {

// The usage text that RunCommand prints for a bare `orm`, for `orm help` and after an unknown
// command name.
constexpr std::string_view kUsage =
    "orm command usage:\n"
    "\n"
    "    syncdb     - auto create tables\n"
    "    sqlall     - print sql of create tables\n"
    "    help       - print this help\n"
    "\n";

// The exit status after options that were not parsed: help asked for is no failure.
int StatusOf(flags::FlagSet::Result result) {
  // Any result other than kParsed or kHelp is a parse failure, so `-h` ends with 0 while `-x` or
  // `-force=maybe` ends with 2.
  return result == flags::FlagSet::Result::kHelp ? 0 : 2;
}

int Syncdb(std::span<const std::string> args) {
  std::string alias(kDefaultAlias);
  bool force = false;
  bool verbose = false;
  flags::FlagSet options("orm command: syncdb");
  options.String("db", &alias, "DataBase alias name");
  options.Bool("force", &force, "drop tables before create");
  options.Bool("v", &verbose, "verbose info");
  // Parse writes its own message and the options' usage to standard error; the alias stays
  // `default` unless `-db` names another.
  if (const auto result = options.Parse(args, stderr); result != flags::FlagSet::Result::kParsed) {
    return StatusOf(result);
  }
  // Progress lines are printed and every table is attempted; the error RunSyncdb gives back is not
  // looked at, so the status stays 0 once it returns.
  RunSyncdb(alias, SyncOptions{
                       .force = force, .verbose = verbose, .report = true, .stop_on_error = false});
  return 0;
}

int Sqlall(std::span<const std::string> args) {
  std::string alias(kDefaultAlias);
  flags::FlagSet options("orm command: sqlall");
  options.String("db", &alias, "DataBase alias name");
  if (const auto result = options.Parse(args, stderr); result != flags::FlagSet::Result::kParsed) {
    return StatusOf(result);
  }
  fmt::print("{}\n", SqlAll(alias));
  return 0;
}

}  // namespace

std::optional<int> RunCommand(std::span<const std::string> args) {
  // Only an exact "orm" is taken, so "ORM" or "Orm" gives nullopt and the caller goes on as usual.
  if (args.size() < 2 || args[1] != "orm") return std::nullopt;
  // Bootstrap runs before the name is read, so even `orm help` needs the alias `default` and
  // throws SetupError without it.
  detail::Bootstrap();
  const std::string_view name = args.size() > 2 ? std::string_view(args[2]) : std::string_view();
  // For "prog orm syncdb -force -v", the options are args[3] onward: "-force", "-v".
  const auto options = args.size() > 3 ? args.subspan(3) : std::span<const std::string>();
  if (name == "syncdb") return Syncdb(options);
  if (name == "sqlall") return Sqlall(options);
  // A bare `orm` and `orm help` print only the usage, yet both end with 2 like an unknown name.
  if (!name.empty() && name != "help") fmt::print("unknown command {}\n", name);
  fmt::print("{}", kUsage);
  return 2;
}

}  // namespace tamarind::orm
