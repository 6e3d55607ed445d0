// The `orm` command line: syncdb, sqlall and help.

#include <fmt/format.h>

#include <cstdlib>

#include "flags/flags.h"
#include "orm/internal.h"

namespace tamarind::orm {

namespace {

constexpr std::string_view kUsage =
    "orm command usage:\n"
    "\n"
    "    syncdb     - auto create tables\n"
    "    sqlall     - print sql of create tables\n"
    "    help       - print this help\n"
    "\n";

[[noreturn]] void Exit(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status);
}

[[noreturn]] void ExitOnOptions(flags::FlagSet::Result result) {
  Exit(result == flags::FlagSet::Result::kHelp ? 0 : 2);
}

void Syncdb(std::span<const std::string> args) {
  std::string alias(kDefaultAlias);
  bool force = false;
  bool verbose = false;
  flags::FlagSet options("orm command: syncdb");
  options.String("db", &alias, "DataBase alias name");
  options.Bool("force", &force, "drop tables before create");
  options.Bool("v", &verbose, "verbose info");
  if (const auto result = options.Parse(args, stderr); result != flags::FlagSet::Result::kParsed) {
    ExitOnOptions(result);
  }
  RunSyncdb(alias, SyncOptions{
                       .force = force, .verbose = verbose, .report = true, .stop_on_error = false});
}

void Sqlall(std::span<const std::string> args) {
  std::string alias(kDefaultAlias);
  flags::FlagSet options("orm command: sqlall");
  options.String("db", &alias, "DataBase alias name");
  if (const auto result = options.Parse(args, stderr); result != flags::FlagSet::Result::kParsed) {
    ExitOnOptions(result);
  }
  fmt::print("{}\n", SqlAll(alias));
}

}  // namespace

void RunCommand(std::span<const std::string> args) {
  if (args.size() < 2 || args[1] != "orm") return;
  detail::Bootstrap();
  const std::string_view name = args.size() > 2 ? std::string_view(args[2]) : std::string_view();
  const auto options = args.size() > 3 ? args.subspan(3) : std::span<const std::string>();
  if (name == "syncdb") {
    Syncdb(options);
    Exit(0);
  }
  if (name == "sqlall") {
    Sqlall(options);
    Exit(0);
  }
  if (!name.empty() && name != "help") fmt::print("unknown command {}\n", name);
  fmt::print("{}", kUsage);
  Exit(2);
}

}  // namespace tamarind::orm
