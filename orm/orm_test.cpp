// Statement texts and names derived from the records, compared byte for byte.

#include "orm/orm.h"

#include <gtest/gtest.h>

#include <string>

#include "models/konsumen.h"
#include "models/transaksi.h"
#include "models/transaksi_details.h"

namespace tamarind::orm {
namespace {

using detail::ModelOf;

// The model's column of that name; the test fails when there is none.
const detail::Column& ColumnNamed(const detail::Model& model, std::string_view name) {
  // Searches the columns in order by name. On a miss it records a failure and returns the first
  // column so the caller still gets a reference. This requires model.columns to be non-empty.
  for (const detail::Column& column : model.columns) {
    if (column.name == name) return column;
  }
  ADD_FAILURE() << "no column " << name << " in " << model.table;
  return model.columns.front();
}

// Each field name is lower-cased. An underscore goes before each upper-case letter once some
// character other than an underscore has come before it. So "Id_Transaksi" gets a second
// underscore, "ABC" becomes "a_b_c", "_Abc" gets none, and "" stays empty.
TEST(ColumnNameTest, FollowsTheNamingRule) {
  struct Case {
    std::string_view field;
    std::string_view column;
  };
  for (const Case& c : {Case{"Id_Transaksi", "id__transaksi"}, Case{"Full_name", "full_name"},
                        Case{"Id", "id"}, Case{"_Abc", "_abc"}, Case{"AbcDef", "abc_def"},
                        Case{"ABC", "a_b_c"}, Case{"Transaksis", "transaksis"}, Case{"", ""}}) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(detail::ColumnName(c.field), c.column);
  }
}

// A full name is the package prefix, the record type and the field path joined by dots. So a field
// inside a nested member, such as Konsumen.Nik, carries the member's name as well.
TEST(ModelTest, FullNamesOfFields) {
  const auto& konsumens = ModelOf<models::Konsumens>();
  EXPECT_EQ(ColumnNamed(konsumens, "nik").full_name, "tamarind/models.Konsumens.Konsumen.Nik");
  EXPECT_EQ(ColumnNamed(konsumens, "date_birth").full_name, "tamarind/models.Konsumens.Date_birth");
  EXPECT_EQ(ColumnNamed(ModelOf<models::Transaksi_details>(), "id__transaksi").full_name,
            "tamarind/models.Transaksi_details.Transaksi_detail.Id_Transaksi");
}

// Texts are compared whole, including quoting and the trailing space after select texts. A keyless
// insert leaves out "id" and gets it back through RETURNING. Every update leaves out created_date
// and takes the key as its last parameter.
TEST(ModelTest, WriteStatements) {
  struct Case {
    std::string_view actual;
    std::string_view expected;
  };
  const Case cases[] = {
      {ModelOf<models::Konsumens>().insert_without_key,
       R"(INSERT INTO "konsumens" ("nik", "full_name", "legal_name", "place_birth", "salary", "foto_ktp", "foto_selfie", "date_birth", "created_date", "updated_date") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) RETURNING "id")"},
      {ModelOf<models::Transaksis>().insert_without_key,
       R"(INSERT INTO "transaksis" ("id_konsumen", "no_kontrak", "otr", "admin_fee", "jml_cicilan", "jml_bunga", "nama_aset", "created_date", "updated_date") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) RETURNING "id")"},
      {ModelOf<models::Transaksi_details>().insert_without_key,
       R"(INSERT INTO "transaksi_details" ("id__transaksi", "bulan", "cicilan", "created_date", "updated_date") VALUES ($1, $2, $3, $4, $5) RETURNING "id")"},
      {ModelOf<models::Transaksi_details>().insert_with_key,
       R"(INSERT INTO "transaksi_details" ("id", "id__transaksi", "bulan", "cicilan", "created_date", "updated_date") VALUES ($1, $2, $3, $4, $5, $6) RETURNING "id")"},
      {ModelOf<models::Transaksi_details>().setval,
       R"(SELECT setval(pg_get_serial_sequence('transaksi_details', 'id'), (SELECT MAX("id") FROM "transaksi_details"));)"},
      {ModelOf<models::Konsumens>().update,
       R"(UPDATE "konsumens" SET "nik" = $1, "full_name" = $2, "legal_name" = $3, "place_birth" = $4, "salary" = $5, "foto_ktp" = $6, "foto_selfie" = $7, "date_birth" = $8, "updated_date" = $9 WHERE "id" = $10)"},
      {ModelOf<models::Transaksis>().update,
       R"(UPDATE "transaksis" SET "id_konsumen" = $1, "no_kontrak" = $2, "otr" = $3, "admin_fee" = $4, "jml_cicilan" = $5, "jml_bunga" = $6, "nama_aset" = $7, "updated_date" = $8 WHERE "id" = $9)"},
      {ModelOf<models::Transaksi_details>().update,
       R"(UPDATE "transaksi_details" SET "id__transaksi" = $1, "bulan" = $2, "cicilan" = $3, "updated_date" = $4 WHERE "id" = $5)"},
      {ModelOf<models::Konsumens>().select_all,
       R"(SELECT T0."id", T0."nik", T0."full_name", T0."legal_name", T0."place_birth", T0."salary", T0."foto_ktp", T0."foto_selfie", T0."date_birth", T0."created_date", T0."updated_date" FROM "konsumens" T0 )"},
      {ModelOf<models::Transaksis>().select_by_id,
       R"(SELECT T0."id", T0."id_konsumen", T0."no_kontrak", T0."otr", T0."admin_fee", T0."jml_cicilan", T0."jml_bunga", T0."nama_aset", T0."created_date", T0."updated_date" FROM "transaksis" T0 WHERE T0."id" = $1 )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.actual, c.expected);
  }
}

// The key is a serial primary key. Integer and text columns get NOT NULL with a zero default,
// while dates get NOT NULL with no default. The double space before DEFAULT and the trailing
// spaces are part of the expected texts. These records have no index statements.
TEST(ModelTest, SchemaStatements) {
  const auto& konsumens = ModelOf<models::Konsumens>();
  EXPECT_EQ(detail::CreateStatement(ModelOf<models::Transaksi_details>()),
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
            ");");
  struct Case {
    std::string_view column;
    std::string_view statement;
  };
  for (
      const Case& c : {
          Case{"id", R"(ALTER TABLE "konsumens" ADD COLUMN "id" integer NOT NULL  DEFAULT 0 )"},
          Case{"legal_name",
               R"(ALTER TABLE "konsumens" ADD COLUMN "legal_name" text NOT NULL  DEFAULT '' )"},
          Case{"date_birth", R"(ALTER TABLE "konsumens" ADD COLUMN "date_birth" date NOT NULL )"},
          Case{
              "created_date",
              R"(ALTER TABLE "konsumens" ADD COLUMN "created_date" timestamp with time zone NOT NULL )"},
      }) {
    SCOPED_TRACE(c.statement);
    EXPECT_EQ(detail::AddColumnStatement(konsumens, ColumnNamed(konsumens, c.column)), c.statement);
  }
  EXPECT_EQ(detail::DropStatement(konsumens), R"(DROP TABLE IF EXISTS "konsumens")");
  EXPECT_TRUE(detail::IndexStatements(konsumens).empty());
}

// A name the mapper does not know is the caller's to report: the process goes on.
TEST(SetupErrorTest, UnknownAliasIsThrownNotFatal) {
  // SqlAll raises SetupError either from Bootstrap, when no `default` alias is registered, or from
  // RequireAlias for the unknown name. So this test needs no database.
  EXPECT_THROW(SqlAll("no_such_alias"), SetupError);
}

TEST(PlaceholderTest, RewritesEveryQuestionMark) {
  // Each ? becomes $n, numbered from 1 in order of appearance; text without one comes back
  // unchanged.
  EXPECT_EQ(detail::RewritePlaceholders("SELECT ? , ?"), "SELECT $1 , $2");
  EXPECT_EQ(detail::RewritePlaceholders("SELECT 1"), "SELECT 1");
}

}  // namespace
}  // namespace tamarind::orm
