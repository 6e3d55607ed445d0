// A small program wired as the worker's start-up is: models, the alias `default` on
// PROBE_DSN, the start-up synchronisation, then the `orm` command line.

#include <cstdlib>
#include <string>
#include <vector>

#include "models/register.h"
#include "orm/orm.h"

int main(int argc, char** argv) {
  using namespace tamarind;
  models::RegisterModels();
  const char* dsn = std::getenv("PROBE_DSN");
  try {
    orm::OpenDefaultAlias(dsn == nullptr ? "" : dsn, orm::PoolOptions{});
    const std::vector<std::string> args(argv, argv + argc);
    return orm::RunCommand(args).value_or(0);
  } catch (const orm::SetupError& error) {
    error.Report();
    return 2;
  }
}
