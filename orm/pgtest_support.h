#pragma once
// For the mapper's server tests: the models and the alias `default` registered once per test
// process, and further aliases each on a database of its own.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "models/register.h"
#include "orm/orm.h"
#include "tests/support/database.h"

namespace tamarind::orm::testing {

inline void EnsureDefault() {
  static const auto database = std::make_unique<tamarind::testing::TempDatabase>();
  static const bool registered = [] {
    models::RegisterModels();
    return !RegisterDataBase(kDefaultAlias, "postgres", database->dsn()).has_value();
  }();
  ASSERT_TRUE(registered);
}

// A database of its own under a new alias name, with the given time-zone setting when one is
// named.
struct AliasedDatabase {
  tamarind::testing::TempDatabase database;
  std::string alias;

  explicit AliasedDatabase(std::string_view zone_name = {}, PoolOptions options = {}) {
    static std::atomic<int> counter{0};
    EnsureDefault();
    alias = "test_alias_" + std::to_string(counter++);
    if (!zone_name.empty()) {
      database.Query("ALTER DATABASE " + database.name() + " SET timezone TO '" +
                     std::string(zone_name) + "'");
    }
    const auto error = RegisterDataBase(alias, "postgres", database.dsn(), options);
    EXPECT_FALSE(error.has_value()) << *error;
  }
};

inline std::string CaptureSync(std::string_view alias, SyncOptions options,
                               std::optional<Error>* error = nullptr) {
  ::testing::internal::CaptureStdout();
  auto result = RunSyncdb(alias, options);
  std::fflush(stdout);
  if (error != nullptr) *error = std::move(result);
  return ::testing::internal::GetCapturedStdout();
}

inline constexpr SyncOptions kStartUp{
    .force = false, .verbose = true, .report = true, .stop_on_error = true};

}  // namespace tamarind::orm::testing
