#include "controllers/checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

namespace tamarind::controllers {
namespace {

using Check = std::function<std::optional<CheckFailure>(const web::Controller&)>;

// A POST with `body`, and the controller a check reads it through.
struct Posted {
  explicit Posted(std::string_view body) {
    request.method = "POST";
    request.body = body;
    controller.Init(context);
  }
  Posted(const Posted&) = delete;
  Posted& operator=(const Posted&) = delete;

  web::Request request;
  web::Response response;
  web::Context context{request, response, {}, json::Layout::kCompact};
  web::Controller controller;
};

// The text the handler answers with; empty for a pass.
std::string RunCheck(const Check& check, std::string_view body) {
  const Posted posted(body);
  const std::optional<CheckFailure> failure = check(posted.controller);
  return failure ? CheckFailureText(*failure) : "";
}

struct Case {
  std::string_view name;
  Check check;
  std::string body;
  std::string_view expected;
};

constexpr std::string_view kKonsumen =
    R"({"Nik":"1","Full_name":"Budi Santoso","Legal_name":"Budi","Place_birth":"Bandung",)"
    R"("Salary":%s,"Foto_ktp":"k.jpg","Foto_selfie":"s.jpg","Date_birth":"1990-01-02"})";

std::string Konsumen(std::string_view salary) {
  std::string body(kKonsumen);
  body.replace(body.find("%s"), 2, salary);
  return body;
}

TEST(ChecksTest, ReportsTheFirstFailingFieldInCheckOrder) {
  const Case cases[] = {
      {"empty body", AllKonsumensCheck, "", "Nik Can not be empty"},
      {"not JSON", AllKonsumensCheck, "Nik=1", "Nik Can not be empty"},
      {"no fields", AllKonsumensCheck, "{}", "Nik Can not be empty"},
      {"all present", AllKonsumensCheck, Konsumen("5000"), ""},
      {"salary zero", AllKonsumensCheck, Konsumen("0"), "Salary Can not be empty"},
      {"negative salary passes", AllKonsumensCheck, Konsumen("-5"), ""},
      {"legal name and ktp missing", AllKonsumensCheck,
       R"({"Nik":"1","Full_name":"a","Place_birth":"b","Date_birth":"c","Salary":1,
           "Foto_selfie":"s"})",
       "Legal_name Can not be empty"},
      {"date before salary", AllKonsumensCheck,
       R"({"Nik":"1","Full_name":"a","Legal_name":"l","Place_birth":"b","Salary":0,
           "Foto_ktp":"k","Foto_selfie":"s"})",
       "Date_birth Can not be empty"},
      {"date is only text", AllKonsumensCheck,
       R"({"Nik":"1","Full_name":"a","Legal_name":"l","Place_birth":"b","Date_birth":"abc",
           "Salary":3,"Foto_ktp":"k","Foto_selfie":"s"})",
       ""},
      {"transaction otr as string", AllTransaksisCheck,
       R"({"Id_konsumen":1,"No_kontrak":"K1","Otr":"100","Admin_fee":1,"Jml_cicilan":1,
           "Jml_bunga":1,"Nama_aset":"Motor"})",
       "Otr Can not be empty"},
      {"transaction otr fraction", AllTransaksisCheck,
       R"({"Id_konsumen":1,"No_kontrak":"K1","Otr":1.5,"Admin_fee":1,"Jml_cicilan":1,
           "Jml_bunga":1,"Nama_aset":"Motor"})",
       "Otr Can not be empty"},
      {"transaction otr beyond range", AllTransaksisCheck,
       R"({"Id_konsumen":1,"No_kontrak":"K1","Otr":2147483648,"Admin_fee":1,"Jml_cicilan":1,
           "Jml_bunga":1,"Nama_aset":"Motor"})",
       "Otr Can not be empty"},
      {"transaction earlier field wins", AllTransaksisCheck, R"({"Otr":"x"})",
       "Id_konsumen Can not be empty"},
      {"transaction complete", AllTransaksisCheck,
       R"({"Id_konsumen":1,"No_kontrak":"K1","Otr":9,"Admin_fee":1,"Jml_cicilan":1,
           "Jml_bunga":1,"Nama_aset":"Motor"})",
       ""},
      {"instalment", AllTransaksiDetailsCheck, R"({"Id_Transaksi":3,"Bulan":0,"Cicilan":0})",
       "Bulan Can not be empty"},
      {"instalment complete", AllTransaksiDetailsCheck,
       R"({"Id_Transaksi":3,"Bulan":1,"Cicilan":-2})", ""},
      {"nul inside a text", AllKonsumensCheck,
       R"({"Nik":"1","Full_name":"Budi\u0000 Hidden Suffix","Legal_name":"l","Place_birth":"b",
           "Date_birth":"d","Salary":1,"Foto_ktp":"k","Foto_selfie":"s"})",
       "Full_name Can not contain the character U+0000"},
      {"nul alone is not empty", AllKonsumensCheck,
       R"({"Nik":"\u0000","Full_name":"a","Legal_name":"l","Place_birth":"b",
           "Date_birth":"d","Salary":1,"Foto_ktp":"k","Foto_selfie":"s"})",
       "Nik Can not contain the character U+0000"},
      {"required rule first", AllKonsumensCheck,
       R"({"Nik":"\u0000","Full_name":"a","Legal_name":"l","Place_birth":"b",
           "Date_birth":"d","Salary":0,"Foto_ktp":"k","Foto_selfie":"s"})",
       "Salary Can not be empty"},
      {"transaction nul", AllTransaksisCheck,
       R"({"Id_konsumen":1,"No_kontrak":"K-NUL\u0000-REST","Otr":9,"Admin_fee":1,
           "Jml_cicilan":1,"Jml_bunga":1,"Nama_aset":"Motor"})",
       "No_kontrak Can not contain the character U+0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunCheck(c.check, c.body), c.expected);
  }
}

TEST(ChecksTest, TrimsUnicodeWhiteSpaceOnlyForTheTest) {
  struct NikCase {
    std::string_view nik;  // already escaped for JSON
    bool passes;
  };
  const NikCase cases[] = {
      {"   ", false},     {"\\t\\n", false},         {" 1 ", true},
      {"\\u00a0", false}, {"\\u3000\\u2028", false}, {"\\u200b", true},
      {"\\u0085x", true}, {"\\u205f\\u202f", false}, {"\\u1680", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nik);
    const std::string body = std::string(R"({"Nik":")") + std::string(c.nik) +
                             R"(","Full_name":"a","Legal_name":"l","Place_birth":"b",)"
                             R"("Date_birth":"d","Salary":1,"Foto_ktp":"k","Foto_selfie":"s"})";
    EXPECT_EQ(RunCheck(AllKonsumensCheck, body), c.passes ? "" : "Nik Can not be empty");
  }
}

// The handler answers a failure; the check itself must not, nor consume what it read.
TEST(ChecksTest, LeavesTheResponseAndTheBodyAlone) {
  const std::string body = Konsumen("0");
  const Posted posted(body);

  ASSERT_TRUE(AllKonsumensCheck(posted.controller).has_value());

  EXPECT_EQ(posted.response.status, 0u);
  EXPECT_TRUE(posted.response.headers.empty());
  EXPECT_EQ(posted.response.body, "");
  EXPECT_EQ(posted.controller.Body(), body);
}

}  // namespace
}  // namespace tamarind::controllers
