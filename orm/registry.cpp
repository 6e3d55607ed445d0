// The record registry and the process-ending failures of the mapper's first use.

#include <execinfo.h>
#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "orm/internal.h"

namespace tamarind::orm::detail {

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<const Model*> models;
  bool frozen = false;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

void AddModel(const Model& model) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  if (registry.frozen) {
    throw std::logic_error(
        fmt::format("model `{}` registered after the first schema operation", model.full_name));
  }
  for (const Model* known : registry.models) {
    if (known == &model) return;
  }
  registry.models.push_back(&model);
}

void Bootstrap() {
  Registry& registry = TheRegistry();
  {
    std::lock_guard lock(registry.mutex);
    registry.frozen = true;
  }
  if (FindAlias(kDefaultAlias) == nullptr) {
    Die(stdout, "must have one register DataBase alias named `default`");
  }
}

const std::vector<const Model*>& Models() { return TheRegistry().models; }

const Model& ModelNamed(std::string_view table_name) {
  const std::string table = ColumnName(table_name);
  for (const Model* model : Models()) {
    if (model->table == table) return *model;
  }
  Die(stderr, fmt::format("unknown model/table name `{}`", table));
}

Alias& RequireAlias(std::string_view name) {
  Alias* alias = FindAlias(name);
  if (alias == nullptr) Die(stderr, fmt::format("unknown DataBase alias name {}", name));
  return *alias;
}

void Die(std::FILE* out, std::string_view message) {
  fmt::print(out, "{}\n", message);
  std::fflush(out);
  std::array<void*, 64> frames{};
  const int depth = backtrace(frames.data(), static_cast<int>(frames.size()));
  fmt::print(stderr, "trace:\n");
  std::fflush(stderr);
  backtrace_symbols_fd(frames.data(), depth, STDERR_FILENO);
  std::exit(2);
}

}  // namespace tamarind::orm::detail
