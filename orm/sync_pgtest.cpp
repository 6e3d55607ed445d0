// Schema synchronisation on databases of their own; console output compared whole.

#include <gtest/gtest.h>

#include <string>

#include "orm/pgtest_support.h"

namespace tamarind::orm {
namespace {

using testing::AliasedDatabase;
using testing::CaptureSync;
using testing::kCreateBlocks;
using testing::kSqlAll;
using testing::kStartUp;

// The three skip lines, in the order sync visits the tables; output is compared whole, so any
// extra line fails a test.
constexpr std::string_view kAllExist =
    "table `konsumens` already exists, skip\n"
    "table `transaksis` already exists, skip\n"
    "table `transaksi_details` already exists, skip\n";

// A fresh database must print kCreateBlocks, report no error and end with 27 columns across the
// three tables.
TEST(SyncTest, EmptyDatabaseGetsThreeCreateBlocks) {
  AliasedDatabase db;
  std::optional<Error> error;
  EXPECT_EQ(CaptureSync(db.alias, kStartUp, &error), kCreateBlocks);
  EXPECT_FALSE(error.has_value());
  EXPECT_EQ(db.database.Scalar("SELECT count(*) FROM information_schema.columns WHERE "
                               "table_name IN ('konsumens', 'transaksis', 'transaksi_details')"),
            "27");
}

// The first sync creates the tables, so the second must print only the skip lines.
TEST(SyncTest, CompleteDatabaseIsLeftAlone) {
  AliasedDatabase db;
  CaptureSync(db.alias, kStartUp);
  EXPECT_EQ(CaptureSync(db.alias, kStartUp), kAllExist);
}

// The expected output is identical whether konsumens is empty or holds a row, because the added
// column carries DEFAULT ''.
TEST(SyncTest, MissingColumnIsAddedWithOrWithoutRows) {
  for (const bool with_rows : {false, true}) {
    // Labels each failure with the pass that produced it.
    SCOPED_TRACE(with_rows);
    AliasedDatabase db;
    CaptureSync(db.alias, kStartUp);
    db.database.Query("ALTER TABLE konsumens DROP COLUMN legal_name");
    if (with_rows) {
      // legal_name is left out because it was just dropped.
      db.database.Query(
          "INSERT INTO konsumens (nik, date_birth, created_date, updated_date) "
          "VALUES ('1', '1990-05-17', now(), now())");
    }
    EXPECT_EQ(CaptureSync(db.alias, kStartUp),
              "table `konsumens` already exists, skip\n"
              "add column `tamarind/models.Konsumens.Konsumen.Legal_name` for table `konsumens`\n"
              "    ALTER TABLE \"konsumens\" ADD COLUMN \"legal_name\" text NOT NULL  DEFAULT '' \n"
              "table `transaksis` already exists, skip\n"
              "table `transaksi_details` already exists, skip\n");
  }
}

// date_birth comes back as date NOT NULL with no default, so the existing row makes PostgreSQL
// refuse it with SQLSTATE 23502. Output ends at the error line, and the two later tables are never
// reported.
TEST(SyncTest, RefusedDateColumnIsEchoedThenItsErrorAndSyncStops) {
  AliasedDatabase db;
  CaptureSync(db.alias, kStartUp);
  db.database.Query("ALTER TABLE konsumens DROP COLUMN date_birth");
  db.database.Query(
      "INSERT INTO konsumens (nik, created_date, updated_date) VALUES ('1', now(), now())");
  std::optional<Error> error;
  const std::string out = CaptureSync(db.alias, kStartUp, &error);
  // ASSERT rather than EXPECT, because the checks below dereference error.
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(out,
            "table `konsumens` already exists, skip\n"
            "add column `tamarind/models.Konsumens.Date_birth` for table `konsumens`\n"
            "    ALTER TABLE \"konsumens\" ADD COLUMN \"date_birth\" date NOT NULL \n"
            "    " +
                std::string(error->what()) + "\n");
  EXPECT_EQ(error->sqlstate(), "23502");
}

// With force, each table is dropped and the DROP is echoed, then everything is created as on an
// empty database; the row inserted first must be gone.
TEST(SyncTest, ForceDropsAndCreatesWithEchoes) {
  AliasedDatabase db;
  CaptureSync(db.alias, kStartUp);
  db.database.Query("INSERT INTO transaksis (created_date, updated_date) VALUES (now(), now())");
  const std::string out =
      CaptureSync(db.alias, SyncOptions{.force = true, .verbose = true, .report = true});
  EXPECT_EQ(out,
            "drop table `konsumens`\n    DROP TABLE IF EXISTS \"konsumens\"\n\n"
            "drop table `transaksis`\n    DROP TABLE IF EXISTS \"transaksis\"\n\n"
            "drop table `transaksi_details`\n    DROP TABLE IF EXISTS \"transaksi_details\"\n\n" +
                std::string(kCreateBlocks));
  EXPECT_EQ(db.database.Scalar("SELECT count(*) FROM transaksis"), "0");
}

// SqlAll returns the CREATE statements as text, checked whole against kSqlAll.
TEST(SqlAllTest, CreateStatementsSeparatedByEmptyLines) {
  testing::EnsureDefault();
  const std::string all = SqlAll(kDefaultAlias);
  EXPECT_EQ(all, kSqlAll);
}

}  // namespace
}  // namespace tamarind::orm
