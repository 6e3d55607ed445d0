/*
 * Checks ReadRegistration and RefusalText against a table of bodies, and checks that the row
 * leaves its key and stamps to the record mapper.
 */
#include "rabbits/registration.h"

#include <gtest/gtest.h>

namespace tamarind::rabbits {
namespace {

using namespace std::string_view_literals;

TEST(ReadRegistrationTest, FillsTheRowOrSaysWhyItCannotBe) {
  struct Case {
    std::string_view body;
    std::string_view nik;
    int32_t salary;
    std::string_view refusal;
  };
  // Each case gives the expected Nik, Salary and refusal, where an empty refusal means storable.
  // Keys match regardless of case, a string Salary leaves 0, and February 30 is refused. The body
  // null ends in the date refusal, not the JSON one, while the unterminated object sets nothing,
  // so its Nik stays empty. The sv suffix keeps the embedded NUL in the expected Nik, where a
  // plain literal would stop at it.
  const Case cases[] = {
      {R"({"Nik":"320","Salary":5000,"Date_birth":"1990-05-17"})", "320", 5000, ""},
      {R"({"nik":"321","SALARY":"5000","Date_birth":"1990-05-17"})", "321", 0, ""},
      {R"({"Nik":"322","Date_birth":"1990-02-30"})", "322", 0,
       "Date_birth is not a real day written YYYY-MM-DD"},
      {R"({"Nik":"323"})", "323", 0, "Date_birth is not a real day written YYYY-MM-DD"},
      {"null", "", 0, "Date_birth is not a real day written YYYY-MM-DD"},
      {"just some words", "", 0, "the body is not a JSON object with readable members"},
      {R"(["1990-05-17"])", "", 0, "the body is not a JSON object with readable members"},
      {R"({"Nik":"324","Date_birth":"1990-05-17")", "", 0,
       "the body is not a JSON object with readable members"},
      {R"({"Nik":"PZ-NUL\u0000X","Date_birth":"1990-05-17"})", "PZ-NUL\0X"sv, 0,
       "Nik holds U+0000, which a stored text cannot"},
      {R"({"Nik":"325","Foto_selfie":"\u0000","Date_birth":"1990-05-17"})", "325", 0,
       "Foto_selfie holds U+0000, which a stored text cannot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const Registration registration = ReadRegistration(c.body);
    EXPECT_EQ(registration.fate == Fate::kStorable, c.refusal.empty());
    EXPECT_EQ(RefusalText(registration), c.refusal);
    EXPECT_EQ(registration.row.Konsumen.Nik, c.nik);
    EXPECT_EQ(registration.row.Konsumen.Salary, c.salary);
  }
}

TEST(ReadRegistrationTest, LeavesKeyAndStampsToTheRecordMapper) {
  const Registration registration = ReadRegistration(
      R"({"Nik":"1","Full_name":"Budi","Legal_name":"Budi S","Place_birth":"Bandung",)"
      R"("Foto_ktp":"k.jpg","Foto_selfie":"s.jpg","Date_birth":"2000-02-29","Id":7})");
  // 2000-02-29 is a real leap day, so the row is storable.
  ASSERT_EQ(registration.fate, Fate::kStorable);
  const models::Konsumens& row = registration.row;
  // The body's Id of 7 is not taken into the row.
  EXPECT_EQ(row.Id, 0);
  EXPECT_EQ(row.Konsumen.Full_name, "Budi");
  EXPECT_EQ(row.Konsumen.Legal_name, "Budi S");
  EXPECT_EQ(row.Konsumen.Place_birth, "Bandung");
  EXPECT_EQ(row.Konsumen.Foto_ktp, "k.jpg");
  EXPECT_EQ(row.Konsumen.Foto_selfie, "s.jpg");
  EXPECT_EQ(row.Date_birth, datetime::DateOfBirth("2000-02-29"));
  EXPECT_TRUE(row.Created_date.IsZero());
  EXPECT_TRUE(row.Updated_date.IsZero());
}

}  // namespace
}  // namespace tamarind::rabbits
