// The record registry and the set-up failures of the mapper's first use.

#include <fmt/format.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "orm/detail/internal.h"

namespace tamarind::orm {

// Records which stream the message goes to and takes a stack trace at the point of construction,
// for Report to print later.
SetupError::SetupError(const std::string& text, Stream stream)
    : std::logic_error(text), stream_(stream), trace_(stdlog::Trace::Here()) {}

// The message is flushed before the trace is written to stderr, so the two stay in order when both
// streams share a terminal.
void SetupError::Report() const {
  std::FILE* out = stream_ == Stream::kStdout ? stdout : stderr;
  fmt::print(out, "{}\n", what());
  std::fflush(out);
  fmt::print(stderr, "trace:\n");
  trace_.Write();
}

namespace detail {

namespace {

// models keeps registration order, which is the order sync and SqlAll walk. frozen is set by the
// first Bootstrap.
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

// Identity is by address: registering the same Model object again does nothing. Any registration
// after the freeze throws.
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

// The freeze happens even when the `default` check below then throws.
void Bootstrap() {
  Registry& registry = TheRegistry();
  {
    std::lock_guard lock(registry.mutex);
    registry.frozen = true;
  }
  if (FindAlias(kDefaultAlias) == nullptr) {
    throw SetupError("must have one register DataBase alias named `default`",
                     SetupError::Stream::kStdout);
  }
}

// Read without the mutex; RunSyncdb and SqlAll call it only after Bootstrap has frozen the
// registry.
const std::vector<const Model*>& Models() { return TheRegistry().models; }

Alias& RequireAlias(std::string_view name) {
  Alias* alias = FindAlias(name);
  if (alias == nullptr) {
    throw SetupError(fmt::format("unknown DataBase alias name {}", name),
                     SetupError::Stream::kStderr);
  }
  return *alias;
}

}  // namespace detail
}  // namespace tamarind::orm
