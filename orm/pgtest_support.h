/*
 * Sets up the fixtures for the mapper's server tests. EnsureDefault creates one temporary database
 * per process and registers the models and the alias `default` on it once. This has to come before
 * any synchronisation, because Bootstrap freezes the registry and requires a `default` alias.
 * AliasedDatabase gives each test its own temporary database under a fresh alias name, optionally
 * with a time-zone setting. CaptureSync runs a synchronisation on such an alias and returns what
 * it printed, which tests compare with kCreateBlocks or kSqlAll.
 */
#pragma once
// For the mapper's server tests: the models and the alias `default` registered once per test
// process, and further aliases each on a database of its own.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "models/register.h"
#include "orm/orm.h"
#include "tests/support/database.h"

namespace tamarind::orm::testing {

// The function-local statics create the database and run the registration once per process, using
// C++'s thread-safe static initialisation; later calls only re-check the stored result. The
// database sits in a static unique_ptr, so it lives until the process exits. Registration counts
// as done only when RegisterDataBase returns no error. The ASSERT_TRUE returns from this helper
// only, not from the calling test.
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
    // The counter is shared by every instance, so each alias name is unique within the process:
    // test_alias_0, test_alias_1 and so on. It is atomic, so two constructions running at once
    // cannot take the same number.
    static std::atomic<int> counter{0};
    EnsureDefault();
    alias = "test_alias_" + std::to_string(counter++);
    // ALTER DATABASE ... SET only affects sessions that start afterwards. That is why it runs
    // before the alias is registered on this database.
    if (!zone_name.empty()) {
      database.Query("ALTER DATABASE " + database.name() + " SET timezone TO '" +
                     std::string(zone_name) + "'");
    }
    const auto error = RegisterDataBase(alias, "postgres", database.dsn(), options);
    EXPECT_FALSE(error.has_value()) << *error;
  }
};

// Redirects stdout into gtest's capture, runs RunSyncdb on the alias, and returns everything that
// was printed. The fflush pushes output still buffered by C stdio (fmt::print writes there) into
// the capture before it is collected. When error is given, the sync's result is stored in it; with
// nullptr the result is dropped, and a failure is visible only in the returned text.
inline std::string CaptureSync(std::string_view alias, SyncOptions options,
                               std::optional<Error>* error = nullptr) {
  ::testing::internal::CaptureStdout();
  auto result = RunSyncdb(alias, options);
  std::fflush(stdout);
  if (error != nullptr) *error = std::move(result);
  return ::testing::internal::GetCapturedStdout();
}

// These are the options that OpenDefaultAlias also uses: no tables are dropped, progress lines and
// statements are printed, and the run stops at the first failure.
inline constexpr SyncOptions kStartUp{
    .force = false, .verbose = true, .report = true, .stop_on_error = true};

// The output of a verbose synchronisation of an empty database: every record's create block.
inline constexpr std::string_view kCreateBlocks =
    "create table `konsumens` \n"
    "    -- --------------------------------------------------\n"
    "    --  Table Structure for `tamarind/models.Konsumens`\n"
    "    -- --------------------------------------------------\n"
    "    CREATE TABLE IF NOT EXISTS \"konsumens\" (\n"
    "        \"id\" serial NOT NULL PRIMARY KEY,\n"
    "        \"nik\" text NOT NULL DEFAULT '' ,\n"
    "        \"full_name\" text NOT NULL DEFAULT '' ,\n"
    "        \"legal_name\" text NOT NULL DEFAULT '' ,\n"
    "        \"place_birth\" text NOT NULL DEFAULT '' ,\n"
    "        \"salary\" integer NOT NULL DEFAULT 0 ,\n"
    "        \"foto_ktp\" text NOT NULL DEFAULT '' ,\n"
    "        \"foto_selfie\" text NOT NULL DEFAULT '' ,\n"
    "        \"date_birth\" date NOT NULL,\n"
    "        \"created_date\" timestamp with time zone NOT NULL,\n"
    "        \"updated_date\" timestamp with time zone NOT NULL\n"
    "    );\n"
    "\n"
    "create table `transaksis` \n"
    "    -- --------------------------------------------------\n"
    "    --  Table Structure for `tamarind/models.Transaksis`\n"
    "    -- --------------------------------------------------\n"
    "    CREATE TABLE IF NOT EXISTS \"transaksis\" (\n"
    "        \"id\" serial NOT NULL PRIMARY KEY,\n"
    "        \"id_konsumen\" integer NOT NULL DEFAULT 0 ,\n"
    "        \"no_kontrak\" text NOT NULL DEFAULT '' ,\n"
    "        \"otr\" integer NOT NULL DEFAULT 0 ,\n"
    "        \"admin_fee\" integer NOT NULL DEFAULT 0 ,\n"
    "        \"jml_cicilan\" integer NOT NULL DEFAULT 0 ,\n"
    "        \"jml_bunga\" integer NOT NULL DEFAULT 0 ,\n"
    "        \"nama_aset\" text NOT NULL DEFAULT '' ,\n"
    "        \"created_date\" timestamp with time zone NOT NULL,\n"
    "        \"updated_date\" timestamp with time zone NOT NULL\n"
    "    );\n"
    "\n"
    "create table `transaksi_details` \n"
    "    -- --------------------------------------------------\n"
    "    --  Table Structure for `tamarind/models.Transaksi_details`\n"
    "    -- --------------------------------------------------\n"
    "    CREATE TABLE IF NOT EXISTS \"transaksi_details\" (\n"
    "        \"id\" serial NOT NULL PRIMARY KEY,\n"
    "        \"id__transaksi\" integer NOT NULL DEFAULT 0 ,\n"
    "        \"bulan\" integer NOT NULL DEFAULT 0 ,\n"
    "        \"cicilan\" integer NOT NULL DEFAULT 0 ,\n"
    "        \"created_date\" timestamp with time zone NOT NULL,\n"
    "        \"updated_date\" timestamp with time zone NOT NULL\n"
    "    );\n"
    "\n";

// The create statements of every record, as `orm sqlall` prints them (without its last line feed).
inline constexpr std::string_view kSqlAll =
    "-- --------------------------------------------------\n"
    "--  Table Structure for `tamarind/models.Konsumens`\n"
    "-- --------------------------------------------------\n"
    "CREATE TABLE IF NOT EXISTS \"konsumens\" (\n"
    "    \"id\" serial NOT NULL PRIMARY KEY,\n"
    "    \"nik\" text NOT NULL DEFAULT '' ,\n"
    "    \"full_name\" text NOT NULL DEFAULT '' ,\n"
    "    \"legal_name\" text NOT NULL DEFAULT '' ,\n"
    "    \"place_birth\" text NOT NULL DEFAULT '' ,\n"
    "    \"salary\" integer NOT NULL DEFAULT 0 ,\n"
    "    \"foto_ktp\" text NOT NULL DEFAULT '' ,\n"
    "    \"foto_selfie\" text NOT NULL DEFAULT '' ,\n"
    "    \"date_birth\" date NOT NULL,\n"
    "    \"created_date\" timestamp with time zone NOT NULL,\n"
    "    \"updated_date\" timestamp with time zone NOT NULL\n"
    ");\n"
    "\n"
    "-- --------------------------------------------------\n"
    "--  Table Structure for `tamarind/models.Transaksis`\n"
    "-- --------------------------------------------------\n"
    "CREATE TABLE IF NOT EXISTS \"transaksis\" (\n"
    "    \"id\" serial NOT NULL PRIMARY KEY,\n"
    "    \"id_konsumen\" integer NOT NULL DEFAULT 0 ,\n"
    "    \"no_kontrak\" text NOT NULL DEFAULT '' ,\n"
    "    \"otr\" integer NOT NULL DEFAULT 0 ,\n"
    "    \"admin_fee\" integer NOT NULL DEFAULT 0 ,\n"
    "    \"jml_cicilan\" integer NOT NULL DEFAULT 0 ,\n"
    "    \"jml_bunga\" integer NOT NULL DEFAULT 0 ,\n"
    "    \"nama_aset\" text NOT NULL DEFAULT '' ,\n"
    "    \"created_date\" timestamp with time zone NOT NULL,\n"
    "    \"updated_date\" timestamp with time zone NOT NULL\n"
    ");\n"
    "\n"
    "-- --------------------------------------------------\n"
    "--  Table Structure for `tamarind/models.Transaksi_details`\n"
    "-- --------------------------------------------------\n"
    "CREATE TABLE IF NOT EXISTS \"transaksi_details\" (\n"
    "    \"id\" serial NOT NULL PRIMARY KEY,\n"
    "    \"id__transaksi\" integer NOT NULL DEFAULT 0 ,\n"
    "    \"bulan\" integer NOT NULL DEFAULT 0 ,\n"
    "    \"cicilan\" integer NOT NULL DEFAULT 0 ,\n"
    "    \"created_date\" timestamp with time zone NOT NULL,\n"
    "    \"updated_date\" timestamp with time zone NOT NULL\n"
    ");";

}  // namespace tamarind::orm::testing
