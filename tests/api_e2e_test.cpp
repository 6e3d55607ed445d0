// The HTTP API of the real executable over loopback: every route's answer and status, the
// checks, the refused writes and reads, and a registration's trip through the queue.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/database.h"
#include "tests/support/http_client.h"
#include "tests/support/process.h"

namespace tamarind::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kJsonType = "application/json; charset=utf-8";

// The stamped times differ from run to run: each well-formed one becomes "<time>".
std::string MaskStamps(const std::string& body) {
  static const std::regex kStamp(
      R"re("(Created_date|Updated_date)":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)")re");
  return std::regex_replace(body, kStamp, R"("$1":"<time>")");
}

bool Logged(const std::string& err, std::string_view text) {
  return std::regex_search(
      err, std::regex(fmt::format(R"(\d{{4}}/\d\d/\d\d \d\d:\d\d:\d\d {}\n)", text)));
}

std::string Quoted(std::string_view text) { return fmt::format("\"{}\"", text); }

// A body that passes the consumer check; `salary` and `date_birth` vary per case.
std::string KonsumenBody(std::string_view nik, int salary = 5000000,
                         std::string_view date_birth = "1990-05-17") {
  return fmt::format(
      R"({{"Nik":"{}","Full_name":"Budi Santoso","Legal_name":"Budi S","Place_birth":"Bandung",)"
      R"("Date_birth":"{}","Salary":{},"Foto_ktp":"ktp.jpg","Foto_selfie":"selfie.jpg"}})",
      nik, date_birth, salary);
}

// One request and the answer it must get.
struct Exchange {
  std::string method;
  std::string target;
  std::string body;
  unsigned status;
  std::string answer;
};

// One executable for the whole suite, on a database of its own; each test starts from empty
// tables with fresh keys.
class ApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    database_ = std::make_unique<TempDatabase>();
    port_ = FreePort();
    worker_ =
        std::make_unique<Process>(std::vector<std::string>{TamarindPath()},
                                  EnvChanges{{"DATABASE_DSN", database_->dsn()},
                                             {"HTTP_ADDR", fmt::format("127.0.0.1:{}", port_)}},
                                  std::filesystem::temp_directory_path());
    ASSERT_TRUE(worker_->WaitForOutput(" [*] Waiting for messages"))
        << worker_->Stdout() << worker_->Stderr();
  }

  static void TearDownTestSuite() {
    worker_->Signal(SIGTERM);
    worker_->Wait();
    worker_.reset();
    database_.reset();
  }

  void SetUp() override {
    ASSERT_TRUE(worker_) << "the executable did not start";
    Sql("TRUNCATE konsumens, transaksis, transaksi_details RESTART IDENTITY");
  }

  static HttpReply Send(std::string_view method, std::string_view target,
                        std::string_view body = {}) {
    return SendHttp(port_, {.method = method, .target = target, .body = body});
  }
  // The registrations the executable has published so far, as its log counts them.
  static std::size_t Published() {
    const std::string err = worker_->Stderr();
    const std::regex sent(R"( \[x\] Sent send data)");
    return static_cast<std::size_t>(
        std::distance(std::sregex_iterator(err.begin(), err.end(), sent), std::sregex_iterator()));
  }
  static std::vector<Row> Sql(std::string_view sql) { return database_->Query(sql); }
  static std::optional<std::string> Scalar(std::string_view sql) { return database_->Scalar(sql); }

  static void AddKonsumen(std::string_view nik) {
    Sql(fmt::format(
        "INSERT INTO konsumens (nik, full_name, legal_name, place_birth, salary, foto_ktp, "
        "foto_selfie, date_birth, created_date, updated_date) VALUES ('{}', 'Sari', 'Sari W', "
        "'Medan', 7000, 'k.jpg', 's.jpg', '1985-01-02', now(), now())",
        nik));
  }
  static void AddTransaksi(int id_konsumen, std::string_view no_kontrak) {
    Sql(fmt::format(
        "INSERT INTO transaksis (id_konsumen, no_kontrak, otr, admin_fee, jml_cicilan, "
        "jml_bunga, nama_aset, created_date, updated_date) VALUES ({}, '{}', 20000, 500, 12, "
        "300, 'Motor', now(), now())",
        id_konsumen, no_kontrak));
  }
  static void AddDetail(int id_transaksi, int bulan) {
    Sql(
        fmt::format("INSERT INTO transaksi_details (id__transaksi, bulan, cicilan, created_date, "
                    "updated_date) VALUES ({}, {}, 1800, now(), now())",
                    id_transaksi, bulan));
  }

  static std::string TransaksiJson(int id_transaksi, int id_konsumen, std::string_view no_kontrak,
                                   std::string_view nik) {
    return fmt::format(
        R"({{"Data_transaksi":{{"Id_transaksi":{},"Id_konsumen":{},"No_kontrak":"{}","Otr":20000,)"
        R"("Admin_fee":500,"Jml_cicilan":12,"Jml_bunga":300,"Nama_aset":"Motor"}},)"
        R"("Data_konsumen":{{"Konsumen_id":{},"Nik":"{}","Full_name":"Sari","Legal_name":"Sari W",)"
        R"("Place_birth":"Medan","Salary":7000,"Foto_ktp":"k.jpg","Foto_selfie":"s.jpg"}}}})",
        id_transaksi, id_konsumen, no_kontrak, id_konsumen, nik);
  }

  static void ExpectAnswers(const std::vector<Exchange>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{} {} {}", c.method, c.target, c.body));
      const HttpReply reply = Send(c.method, c.target, c.body);
      EXPECT_EQ(reply.status, c.status);
      EXPECT_EQ(reply.body, c.answer);
      EXPECT_EQ(reply.Header("Content-Type"), kJsonType);
    }
  }

  static inline std::unique_ptr<TempDatabase> database_;
  static inline std::unique_ptr<Process> worker_;
  static inline uint16_t port_ = 0;
};

TEST_F(ApiTest, ReadsThatFindNothingAnswerNull) {
  AddKonsumen("K1");
  AddTransaksi(1, "T1");  // a transaction without instalments
  ExpectAnswers({
      {"GET", "/konsumen/2", "", 200, "null"},
      {"GET", "/konsumen/abc", "", 200, "null"},
      {"GET", "/transaksi/2", "", 200, "null"},
      {"GET", "/transaksi/abc", "", 200, "null"},
      {"GET", "/transaksi/konsumen/2", "", 200, "null"},
      {"GET", "/transaksidetails/", "", 200, "null"},
      {"GET", "/transaksidetails/1", "", 200, "null"},
  });
  Sql("TRUNCATE konsumens, transaksis RESTART IDENTITY");
  ExpectAnswers({{"GET", "/konsumen/", "", 200, "null"}, {"GET", "/transaksi/", "", 200, "null"}});
}

TEST_F(ApiTest, BodiesThatFailTheirCheckAre400AndWriteNothing) {
  AddKonsumen("K1");
  AddTransaksi(1, "T1");
  AddDetail(1, 1);
  const std::string no_salary = KonsumenBody("K9", 0);
  ExpectAnswers({
      {"POST", "/konsumen/", "{}", 400, Quoted("Nik Can not be empty")},
      {"POST", "/konsumen/", "not json", 400, Quoted("Nik Can not be empty")},
      {"PUT", "/konsumen/1", no_salary, 400, Quoted("Salary Can not be empty")},
      {"POST", "/transaksi/", R"({"Id_konsumen":1,"No_kontrak":"T2","Otr":"5"})", 400,
       Quoted("Otr Can not be empty")},
      {"PUT", "/transaksi/1", "", 400, Quoted("Id_konsumen Can not be empty")},
      {"POST", "/transaksidetails/", R"({"Id_Transaksi":3})", 400,
       Quoted("Bulan Can not be empty")},
      {"PUT", "/transaksidetails/1", R"({"Id_Transaksi":1,"Bulan":2})", 400,
       Quoted("Cicilan Can not be empty")},
  });
  EXPECT_EQ(Scalar("SELECT count(*) || nik || salary FROM konsumens GROUP BY nik, salary"),
            "1K17000");
  EXPECT_EQ(Scalar("SELECT count(*) || no_kontrak FROM transaksis GROUP BY no_kontrak"), "1T1");
  EXPECT_EQ(Scalar("SELECT count(*) || '/' || bulan || '/' || cicilan FROM transaksi_details "
                   "GROUP BY bulan, cicilan"),
            "1/1/1800");
}

TEST_F(ApiTest, TextsHoldingNulAre400AndNothingIsStoredCutShort) {
  AddKonsumen("K1");
  AddTransaksi(1, "T1");
  std::string hidden_suffix = KonsumenBody("K1");
  hidden_suffix.replace(hidden_suffix.find("Budi Santoso"), 12, R"(Budi\u0000 Hidden Suffix)");
  const std::string transaksi =
      R"({"Id_konsumen":1,"No_kontrak":"K-NUL\u0000-REST","Otr":1,"Admin_fee":1,)"
      R"("Jml_cicilan":1,"Jml_bunga":1,"Nama_aset":"A"})";
  const std::size_t published = Published();
  ExpectAnswers({
      {"PUT", "/konsumen/1", hidden_suffix, 400,
       Quoted("Full_name Can not contain the character U+0000")},
      {"POST", "/konsumen/", KonsumenBody(R"(\u0000)"), 400,
       Quoted("Nik Can not contain the character U+0000")},
      {"POST", "/transaksi/", transaksi, 400,
       Quoted("No_kontrak Can not contain the character U+0000")},
      {"PUT", "/transaksi/1", transaksi, 400,
       Quoted("No_kontrak Can not contain the character U+0000")},
  });
  EXPECT_EQ(Scalar("SELECT nik || ' ' || full_name FROM konsumens"), "K1 Sari");
  EXPECT_EQ(Scalar("SELECT count(*) || no_kontrak FROM transaksis GROUP BY no_kontrak"), "1T1");
  EXPECT_EQ(Published(), published);
}

TEST_F(ApiTest, DateOfBirthThatIsNoDateIs400AndNothingHappens) {
  AddKonsumen("K1");
  const std::string bad_date = Quoted("Date_birth must be a date in the form YYYY-MM-DD");
  ExpectAnswers({
      {"POST", "/konsumen/", KonsumenBody("K2", 100, "17-05-1990"), 400, bad_date},
      {"POST", "/konsumen/", KonsumenBody("K2", 100, "abc"), 400, bad_date},
      {"PUT", "/konsumen/1", KonsumenBody("K2", 100, "1990-02-30"), 400, bad_date},
      {"PUT", "/konsumen/1", KonsumenBody("K2", 100, "1990-2-3"), 400, bad_date},
  });
  EXPECT_EQ(Scalar("SELECT nik || ' ' || date_birth FROM konsumens"), "K1 1985-01-02");
  EXPECT_THAT(worker_->Stderr(), Not(HasSubstr("Sent send data")));
}

TEST_F(ApiTest, RegistrationTravelsThroughTheQueueToAStoredRow) {
  const std::string body = KonsumenBody("3171000000000001");
  const HttpReply created = Send("POST", "/konsumen/", body);
  EXPECT_EQ(created.status, 200u);
  EXPECT_EQ(created.body, Quoted("Successfully insert data"));
  EXPECT_TRUE(Logged(worker_->Stderr(), R"( \[x\] Sent send data)")) << worker_->Stderr();

  ASSERT_TRUE(Eventually([] { return Scalar("SELECT count(*) FROM konsumens") == "1"; }))
      << worker_->Stderr();
  const HttpReply read = Send("GET", "/konsumen/1");
  EXPECT_EQ(read.status, 200u);
  const std::string stored =
      R"({"Id":1,"Nik":"3171000000000001","Full_name":"Budi Santoso","Legal_name":"Budi S",)"
      R"("Place_birth":"Bandung","Salary":5000000,"Foto_ktp":"ktp.jpg","Foto_selfie":"selfie.jpg",)"
      R"("Date_birth":"1990-05-17T00:00:00Z","Created_date":"<time>","Updated_date":"<time>"})";
  EXPECT_EQ(MaskStamps(read.body), fmt::format("[{}]", stored));
  EXPECT_EQ(Scalar("SELECT date_birth::text FROM konsumens"), "1990-05-17");
  EXPECT_EQ(MaskStamps(Send("GET", "/konsumen/").body), fmt::format("[{}]", stored));
}

TEST_F(ApiTest, ConsumerUpdateAnswersWithThePathTextOr404) {
  AddKonsumen("K1");
  ExpectAnswers({
      {"PUT", "/konsumen/001", KonsumenBody("K1-new", -5, "2000-02-29"), 200,
       Quoted("Successfully update data with id  =  001")},
      {"PUT", "/konsumen/99", KonsumenBody("K99"), 404, Quoted("Data not found")},
      {"PUT", "/konsumen/abc", KonsumenBody("K0"), 404, Quoted("Data not found")},
  });
  EXPECT_EQ(Scalar("SELECT nik || ' ' || salary || ' ' || date_birth FROM konsumens"),
            "K1-new -5 2000-02-29");
}

TEST_F(ApiTest, TransactionsAreListedWithTheirConsumers) {
  AddKonsumen("K1");
  AddKonsumen("K2");
  AddTransaksi(2, "T1");
  AddTransaksi(2, "T2");
  AddTransaksi(7, "T3");  // its consumer does not exist: the join leaves it out
  const std::string both =
      fmt::format("[{},{}]", TransaksiJson(1, 2, "T1", "K2"), TransaksiJson(2, 2, "T2", "K2"));
  ExpectAnswers({
      {"GET", "/transaksi/", "", 200, both},
      {"GET", "/transaksi/konsumen/2", "", 200, both},
      {"GET", "/transaksi/konsumen/1", "", 200, "null"},
  });
  const HttpReply one = Send("GET", "/transaksi/2");
  EXPECT_EQ(one.status, 200u);
  EXPECT_EQ(MaskStamps(one.body),
            R"([{"Id":2,"Id_konsumen":2,"No_kontrak":"T2","Otr":20000,"Admin_fee":500,)"
            R"("Jml_cicilan":12,"Jml_bunga":300,"Nama_aset":"Motor","Created_date":"<time>",)"
            R"("Updated_date":"<time>"}])");
}

TEST_F(ApiTest, TransactionWritesTakeOnlyTheDataPart) {
  AddKonsumen("K1");
  AddTransaksi(1, "T1");
  const std::string body =
      R"({"Id":99,"Id_konsumen":1,"No_kontrak":"T9","Otr":1,"Admin_fee":2,"Jml_cicilan":3,)"
      R"("Jml_bunga":4,"Nama_aset":"Mobil"})";
  ExpectAnswers({
      {"POST", "/transaksi/", body, 200, Quoted("Successfully save data")},
      {"PUT", "/transaksi/001", body, 200, Quoted("Successfully update data with id  =  001")},
      {"PUT", "/transaksi/42", body, 404, Quoted("Data not found")},
  });
  const auto rows = Sql("SELECT id, no_kontrak, nama_aset FROM transaksis ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (Row{"1", "T9", "Mobil"}));
  EXPECT_EQ(rows[1], (Row{"2", "T9", "Mobil"}));
}

TEST_F(ApiTest, InstalmentsAreReadByConsumerKeyAndWrittenByInstalmentKey) {
  AddKonsumen("K1");
  AddKonsumen("K2");
  AddTransaksi(2, "T1");  // transaction 1 belongs to consumer 2
  AddDetail(1, 1);
  AddDetail(1, 2);
  const std::string expected = fmt::format(
      R"({{"Transaksis":[{}],"Transaksi_details":[)"
      R"({{"Id":1,"Id_Transaksi":1,"Bulan":1,"Cicilan":1800,"Created_date":"<time>","Updated_date":"<time>"}},)"
      R"({{"Id":2,"Id_Transaksi":1,"Bulan":2,"Cicilan":1800,"Created_date":"<time>","Updated_date":"<time>"}}]}})",
      TransaksiJson(1, 2, "T1", "K2"));
  for (const std::string target : {"/transaksidetails/", "/transaksidetails/2"}) {
    SCOPED_TRACE(target);
    const HttpReply reply = Send("GET", target);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(MaskStamps(reply.body), expected);
  }
  ExpectAnswers({
      {"GET", "/transaksidetails/1", "", 200, "null"},
      {"POST", "/transaksidetails/", R"({"Id":50,"Id_Transaksi":1,"Bulan":3,"Cicilan":900})", 200,
       Quoted("Successfully save data")},
      {"PUT", "/transaksidetails/2", R"({"Id_Transaksi":1,"Bulan":12,"Cicilan":700})", 200,
       Quoted("Successfully update data with id  =  2")},
      {"PUT", "/transaksidetails/77", R"({"Id_Transaksi":1,"Bulan":1,"Cicilan":1})", 404,
       Quoted("Data not found")},
  });
  const auto rows = Sql("SELECT id, bulan, cicilan FROM transaksi_details ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1], (Row{"2", "12", "700"}));
  EXPECT_EQ(rows[2], (Row{"3", "3", "900"}));
}

TEST_F(ApiTest, WritesTheDatabaseRefusesAre500) {
  AddKonsumen("K1");
  AddTransaksi(1, "T1");
  AddDetail(1, 1);
  Sql("ALTER TABLE konsumens ADD CONSTRAINT api_test_salary CHECK (salary > 0)");
  Sql("ALTER TABLE transaksis ADD CONSTRAINT api_test_otr CHECK (otr > 0)");
  Sql("ALTER TABLE transaksi_details ADD CONSTRAINT api_test_cicilan CHECK (cicilan > 0)");
  const std::string transaksi = R"({"Id_konsumen":1,"No_kontrak":"T2","Otr":-1,"Admin_fee":1,)"
                                R"("Jml_cicilan":1,"Jml_bunga":1,"Nama_aset":"A"})";
  const std::string detail = R"({"Id_Transaksi":1,"Bulan":1,"Cicilan":-1})";
  ExpectAnswers({
      {"PUT", "/konsumen/1", KonsumenBody("K1", -5), 500, Quoted("Error")},
      {"POST", "/transaksi/", transaksi, 500, Quoted("Error")},
      {"PUT", "/transaksi/1", transaksi, 500, Quoted("Error")},
      {"POST", "/transaksidetails/", detail, 500, Quoted("Error")},
      {"PUT", "/transaksidetails/1", detail, 500, Quoted("Error")},
  });
  Sql("ALTER TABLE konsumens DROP CONSTRAINT api_test_salary");
  Sql("ALTER TABLE transaksis DROP CONSTRAINT api_test_otr");
  Sql("ALTER TABLE transaksi_details DROP CONSTRAINT api_test_cicilan");
}

TEST_F(ApiTest, ReadsTheDatabaseCannotRunAre500) {
  AddKonsumen("K1");
  AddTransaksi(1, "T1");
  AddDetail(1, 1);
  // Every read names columns of both tables that are gone for the moment.
  Sql("ALTER TABLE konsumens RENAME COLUMN full_name TO api_test_away");
  Sql("ALTER TABLE transaksis RENAME COLUMN nama_aset TO api_test_away");
  ExpectAnswers({
      {"GET", "/konsumen/", "", 500, Quoted("Error")},
      {"GET", "/konsumen/1", "", 500, Quoted("Error")},
      {"GET", "/transaksi/1", "", 500, Quoted("Error")},
  });
  Sql("ALTER TABLE konsumens RENAME COLUMN api_test_away TO full_name");
  Sql("ALTER TABLE transaksis RENAME COLUMN api_test_away TO nama_aset");
}

}  // namespace
}  // namespace tamarind::testing
