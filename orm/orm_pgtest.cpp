// Writing and reading records through a handle, on databases of their own.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "models/konsumen.h"
#include "models/transaksi.h"
#include "models/transaksi_details.h"
#include "orm/pgtest_support.h"
#include "structs/structs.h"

namespace tamarind::orm {
namespace {

using datetime::DateTime;
using datetime::Zone;
using testing::AliasedDatabase;
using testing::CaptureSync;
using testing::kStartUp;

// Every test gets a fresh database under a new alias and is synchronised with the start-up options
// before its body runs. So all tables exist and every serial sequence is unused. The printed
// output and any sync error are discarded, so a failed sync only shows up through later failing
// expectations.
struct SyncedDatabase : AliasedDatabase {
  explicit SyncedDatabase(std::string_view zone_name = {}, PoolOptions options = {})
      : AliasedDatabase(zone_name, options) {
    CaptureSync(alias, kStartUp);
  }
};

// Builds a Konsumens with fixed name, salary and date of birth, plus the given nik. Tests vary nik
// to tell rows apart or to carry unusual text.
models::Konsumens AKonsumens(std::string nik) {
  models::Konsumens k;
  k.Konsumen.Nik = std::move(nik);
  k.Konsumen.Full_name = "Budi";
  k.Konsumen.Salary = 5000000;
  k.Date_birth = datetime::DateOfBirth("1990-05-17");
  return k;
}

// On the fresh database the serial keys start at 1, so the two inserts return 1 and 2. Insert also
// writes the key back into the record. The creation stamp is expected to be set and expressed in
// the local zone. The date of birth is expected to be stored as the bare calendar day.
TEST(WriteTest, InsertReturnsKeysAndStampsInLocalZone) {
  SyncedDatabase db;
  Orm orm(db.alias);
  models::Konsumens first = AKonsumens("1");
  models::Konsumens second = AKonsumens("2");
  EXPECT_EQ(orm.Insert(first), 1);
  EXPECT_EQ(orm.Insert(second), 2);
  EXPECT_EQ(second.Id, 2);
  EXPECT_FALSE(second.Created_date.IsZero());
  EXPECT_EQ(second.Created_date.zone(), Zone::Local());
  EXPECT_EQ(db.database.Scalar("SELECT date_birth::text FROM konsumens WHERE id = 2"),
            "1990-05-17");
}

// An insert with an explicit key of 5 is expected to move the table's sequence up to it. The next
// keyless insert then gets 6 instead of starting at 1.
TEST(WriteTest, InsertWithKeyMovesTheSequence) {
  SyncedDatabase db;
  Orm orm(db.alias);
  models::Transaksi_details detail;
  detail.Id = 5;
  EXPECT_EQ(orm.Insert(detail), 5);
  models::Transaksi_details next;
  EXPECT_EQ(orm.Insert(next), 6);
}

// created_date is read as text before the update and compared afterwards. The model's update text
// sets updated_date but not created_date, so the creation time must not change. Update returns the
// number of rows it changed: 1 for the stored row, 0 for a record that was never inserted.
TEST(WriteTest, UpdateKeepsCreationTimeAndCountsRows) {
  SyncedDatabase db;
  Orm orm(db.alias);
  models::Transaksis transaksi;
  transaksi.Transaksi.No_kontrak = "K-1";
  orm.Insert(transaksi);
  const auto created = db.database.Scalar("SELECT created_date::text FROM transaksis");
  transaksi.Transaksi.Otr = 42;
  EXPECT_EQ(orm.Update(transaksi), 1);
  EXPECT_EQ(db.database.Scalar("SELECT created_date::text FROM transaksis"), created);
  EXPECT_EQ(db.database.Scalar("SELECT otr FROM transaksis"), "42");
  models::Transaksi_details missing;
  EXPECT_EQ(orm.Update(missing), 0);
}

// The nik holds a single quote, double quotes, a question mark, a $1, backslashes and a line feed.
// Reading the row back by its key must give the same bytes. So neither placeholder rewriting nor
// quoting may touch values.
TEST(WriteTest, TextValuesReachTheRowUnchanged) {
  SyncedDatabase db;
  Orm orm(db.alias);
  const std::string tricky = "it's \"quoted\" ? $1 \\ back\\slash\n";
  models::Konsumens k = AKonsumens(tricky);
  orm.Insert(k);
  record::List<models::Konsumens> read;
  orm.Select(k.Id, read);
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->size(), 1U);
  EXPECT_EQ(read->front().Konsumen.Nik, tricky);
}

// The day-first text is what the test name calls a zero date of birth. The insert is expected to
// throw an Error that carries the server's SQLSTATE and counts as a data error. Id stays 0 because
// no key came back.
TEST(WriteTest, ZeroDateOfBirthIsRefusedWithItsSqlstate) {
  SyncedDatabase db;
  Orm orm(db.alias);
  models::Konsumens k = AKonsumens("1");
  k.Date_birth = datetime::DateOfBirth("17-05-1990");
  try {
    orm.Insert(k);
    ADD_FAILURE() << "stored";
  } catch (const Error& error) {
    EXPECT_EQ(error.sqlstate(), "23502");
    EXPECT_TRUE(error.IsDataError());
  }
  EXPECT_EQ(k.Id, 0);
}

TEST(WriteTest, TextHoldingNulIsRefusedWholeAsADataError) {
  SyncedDatabase db;
  Orm orm(db.alias);
  const auto expect_refused = [](const Error& error) {
    EXPECT_EQ(error.sqlstate(), "22021");
    EXPECT_TRUE(error.IsDataError());
  };
  // The explicit length of 8 keeps the "X" after the NUL; the constructor taking only a char
  // pointer would stop at the NUL.
  models::Konsumens cut = AKonsumens(std::string("PZ-NUL\0X", 8));
  try {
    orm.Insert(cut);
    ADD_FAILURE() << "stored";
  } catch (const Error& error) {
    expect_refused(error);
  }

  // InsertEach gives one outcome per record, in order. It does not stop at the refused middle
  // record: the records on either side are still stored.
  std::vector<models::Konsumens> batch = {AKonsumens("1"), cut, AKonsumens("3")};
  const auto outcomes = orm.InsertEach(std::span(batch));
  ASSERT_EQ(outcomes.size(), 3U);
  EXPECT_FALSE(outcomes[0].error.has_value());
  ASSERT_TRUE(outcomes[1].error.has_value());
  expect_refused(*outcomes[1].error);
  EXPECT_FALSE(outcomes[2].error.has_value());

  // The length of 19 keeps " Hidden Suffix" after the NUL. The whole update must be refused, not
  // cut at the NUL.
  batch[0].Konsumen.Full_name = std::string("Budi\0 Hidden Suffix", 19);
  try {
    orm.Update(batch[0]);
    ADD_FAILURE() << "updated";
  } catch (const Error& error) {
    expect_refused(error);
  }
  // Rows are listed in key order as nik/full_name. Only the two accepted records exist, and the
  // first still has its original name after the refused update.
  EXPECT_EQ(db.database.Scalar("SELECT string_agg(nik || '/' || full_name, ',' ORDER BY id) "
                               "FROM konsumens"),
            "1/Budi,3/Budi");
}

// With one connection, every statement is prepared on the same session, and pg_prepared_statements
// lists only that session's statements. Ordered by prepare time, they must match the model's
// precomputed texts byte for byte, and Raw's ? must appear as $1. The listing query is itself
// prepared, so it comes last.
TEST(WriteTest, StatementTextsThatReachTheServer) {
  SyncedDatabase db("", PoolOptions{.max_connections = 1});
  Orm orm(db.alias);
  models::Transaksis transaksi;
  orm.Insert(transaksi);
  orm.Update(transaksi);
  record::List<models::Transaksis> all;
  orm.Select(std::nullopt, all);
  orm.Select(1, all);
  record::List<models::Transaksi_details> details;
  const std::array<int64_t, 1> args{1};
  orm.Raw("SELECT * FROM transaksi_details WHERE id__transaksi = ?", args, details);
  record::List<structs::GetKonsumen> texts;
  orm.Raw("SELECT statement AS nik FROM pg_prepared_statements ORDER BY prepare_time", {}, texts);
  ASSERT_TRUE(texts.has_value());
  std::vector<std::string> statements;
  // The listing aliases statement as nik, so each text lands in the Konsumen.Nik field of a
  // structs::GetKonsumen record.
  for (const auto& text : *texts) statements.push_back(text.Konsumen.Nik);
  EXPECT_EQ(statements,
            (std::vector<std::string>{
                detail::ModelOf<models::Transaksis>().insert_without_key,
                detail::ModelOf<models::Transaksis>().update,
                detail::ModelOf<models::Transaksis>().select_all,
                detail::ModelOf<models::Transaksis>().select_by_id,
                "SELECT * FROM transaksi_details WHERE id__transaksi = $1",
                "SELECT statement AS nik FROM pg_prepared_statements ORDER BY prepare_time",
            }));
}

// A time-zone setting for the test database, with the UTC offset expected at 1 March 2024 in that
// zone. New York is -5 then because daylight saving time has not yet begun.
struct ZoneCase {
  std::string_view timezone;
  std::chrono::seconds offset;
};

class ZoneTest : public ::testing::TestWithParam<ZoneCase> {};

// The database's zone must not shift stored values. The date of birth stays the same calendar day,
// and created_date stays the same instant, checked on the server as epoch seconds. Both are read
// back expressed in the alias's zone, whose offset is then compared.
TEST_P(ZoneTest, DatesKeepTheirCalendarDayAndTimesTheirInstant) {
  SyncedDatabase db(GetParam().timezone);
  const Zone zone = AliasZone(db.alias);
  EXPECT_EQ(zone.Name(), GetParam().timezone);
  Orm orm(db.alias);
  models::Konsumens k = AKonsumens("1");
  const DateTime created =
      DateTime::FromCivil({.year = 2024, .month = 3, .day = 1, .hour = 10}, Zone{});
  k.Created_date = created;
  orm.Insert(k);
  EXPECT_EQ(db.database.Scalar("SELECT date_birth::text FROM konsumens"), "1990-05-17");
  EXPECT_EQ(db.database.Scalar("SELECT extract(epoch FROM created_date)::bigint::text FROM "
                               "konsumens"),
            std::to_string(created.seconds().time_since_epoch().count()));

  record::List<models::Konsumens> read;
  EXPECT_EQ(orm.Select(std::nullopt, read), 1);
  ASSERT_TRUE(read.has_value());
  const models::Konsumens& row = read->front();
  EXPECT_EQ(row.Date_birth, datetime::DateOfBirth("1990-05-17").In(zone));
  EXPECT_EQ(row.Created_date, created.In(zone));
  EXPECT_EQ(row.Created_date.ToCivil().offset, GetParam().offset);

  // Writing back a row read in a non-UTC zone must still store the same day for date_birth.
  models::Konsumens updated = row;
  orm.Update(updated);
  EXPECT_EQ(db.database.Scalar("SELECT date_birth::text FROM konsumens"), "1990-05-17");
}

INSTANTIATE_TEST_SUITE_P(Zones, ZoneTest,
                         ::testing::Values(ZoneCase{"UTC", std::chrono::hours(0)},
                                           ZoneCase{"Asia/Jakarta", std::chrono::hours(7)},
                                           ZoneCase{"America/New_York", std::chrono::hours(-5)}),
                         [](const auto& param_info) {
                           // gtest parameter names may hold only letters, digits and underscores,
                           // so "America/New_York" becomes "America_New_York".
                           std::string name(param_info.param.timezone);
                           for (char& c : name) c = (c == '/') ? '_' : c;
                           return name;
                         });

// Select for a key that matches nothing returns 0 and a list that is present but empty. Raw with
// no rows returns 0 and leaves the list without a value, so the two calls differ on an empty
// result.
TEST(ReadTest, SelectByMissingKeyGivesEmptyListAndRawGivesNone) {
  SyncedDatabase db;
  Orm orm(db.alias);
  record::List<models::Transaksis> selected;
  EXPECT_EQ(orm.Select(99, selected), 0);
  ASSERT_TRUE(selected.has_value());
  EXPECT_TRUE(selected->empty());
  record::List<models::Transaksi_details> raw;
  EXPECT_EQ(orm.Raw("SELECT * FROM transaksi_details", {}, raw), 0);
  EXPECT_FALSE(raw.has_value());
}

// Raw fills a nested view record by matching each result column to a field found by walking its
// nested members. When two columns have the same name, the later one is applied last and wins, so
// Id ends up 7.
TEST(ReadTest, RawFillsViewRecordsByWalkAndLaterColumnWins) {
  SyncedDatabase db;
  Orm orm(db.alias);
  models::Konsumens k = AKonsumens("3201");
  orm.Insert(k);
  models::Transaksis t;
  t.Transaksi.Id_konsumen = k.Id;
  t.Transaksi.Nama_aset = "Motor";
  orm.Insert(t);
  record::List<structs::GetAllTransaksi> joined;
  const std::array<int64_t, 1> args{t.Id};
  EXPECT_EQ(orm.Raw("SELECT t.id AS Id_transaksi, t.id_konsumen, t.nama_aset, "
                    "k.id AS Konsumen_id, k.nik, k.salary FROM transaksis t "
                    "JOIN konsumens k ON k.id = t.id_konsumen WHERE t.id = ?",
                    args, joined),
            1);
  ASSERT_TRUE(joined.has_value());
  const auto& row = joined->front();
  EXPECT_EQ(row.Data_transaksi.Id_transaksi, t.Id);
  EXPECT_EQ(row.Data_transaksi.Transaksi.Nama_aset, "Motor");
  EXPECT_EQ(row.Data_konsumen.Konsumen_id, k.Id);
  EXPECT_EQ(row.Data_konsumen.Konsumen.Nik, "3201");
  EXPECT_EQ(row.Data_konsumen.Konsumen.Salary, 5000000);

  record::List<models::Transaksis> twice;
  orm.Raw("SELECT 1 AS id, 7 AS id", {}, twice);
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(twice->front().Id, 7);
}

// A NULL leaves the field at its zero value: 0, empty text or a zero date. A non-null value of the
// wrong type makes Raw throw, and the message names the column in quotes.
TEST(ReadTest, NullLeavesZeroValuesAndAnUnreadableColumnIsNamed) {
  SyncedDatabase db;
  Orm orm(db.alias);
  record::List<models::Konsumens> rows;
  ASSERT_EQ(orm.Raw("SELECT NULL::int AS id, ''::text AS nik, NULL::text AS full_name, "
                    "NULL::date AS date_birth, NULL::timestamptz AS created_date, 7 AS salary",
                    {}, rows),
            1);
  const models::Konsumens& row = rows->front();
  EXPECT_EQ(row.Id, 0);
  EXPECT_EQ(row.Konsumen.Nik, "");
  EXPECT_EQ(row.Konsumen.Full_name, "");
  EXPECT_TRUE(row.Date_birth.IsZero());
  EXPECT_TRUE(row.Created_date.IsZero());
  EXPECT_EQ(row.Konsumen.Salary, 7);

  record::List<models::Konsumens> unreadable;
  try {
    orm.Raw("SELECT 1 AS id, 1.5::float8 AS salary", {}, unreadable);
    ADD_FAILURE() << "a float column was read into an integer field";
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what()).find("\"salary\""), std::string::npos) << error.what();
  }
}

// With 2500 records, InsertEach must store every one and give the last the key 2500. Raw must then
// return all 2500 rows without any implicit limit.
TEST(ReadTest, ManyRowsWithoutLimitAndPipelinedInserts) {
  SyncedDatabase db;
  Orm orm(db.alias);
  std::vector<models::Transaksi_details> details(2500);
  for (std::size_t i = 0; i < details.size(); ++i) {
    details[i].Transaksi_detail.Bulan = static_cast<int32_t>(i);
  }
  const auto outcomes = orm.InsertEach(std::span(details));
  ASSERT_EQ(outcomes.size(), 2500U);
  EXPECT_FALSE(outcomes.back().error.has_value());
  EXPECT_EQ(details.back().Id, 2500);
  record::List<models::Transaksi_details> all;
  EXPECT_EQ(orm.Raw("SELECT * FROM transaksi_details", {}, all), 2500);
}

// When the statement fails, Raw throws and leaves the target list without a value.
TEST(ReadTest, FailedReadLeavesTargetAndThrows) {
  SyncedDatabase db;
  Orm orm(db.alias);
  record::List<models::Transaksi_details> target;
  EXPECT_THROW(orm.Raw("SELECT * FROM no_such_table", {}, target), Error);
  EXPECT_FALSE(target.has_value());
}

}  // namespace
}  // namespace tamarind::orm
