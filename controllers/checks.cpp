#include "controllers/checks.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "models/transaksi.h"
#include "models/transaksi_details.h"
#include "record/record.h"
#include "structs/structs.h"
#include "text/text.h"

namespace tamarind::controllers {
namespace {

constexpr bool IsUnicodeSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// Blank after trimming white space from both ends: nothing but white space from the front.
bool IsBlank(std::string_view text) {
  while (!text.empty()) {
    // A malformed byte decodes as U+FFFD, so it never counts as white space.
    const text::Utf8Char front = text::DecodeUtf8(text);
    if (!IsUnicodeSpace(front.code)) return false;
    text.remove_prefix(front.length);
  }
  return true;
}

bool FailsRequired(const std::string& text) { return IsBlank(text); }
bool FailsRequired(int32_t number) { return number == 0; }

template <record::Record R, std::size_t N>
constexpr bool AllNamed(const std::array<std::string_view, N>& keys) {
  for (const std::string_view key : keys) {
    bool found = false;
    for (const auto& field : record::Fields<R>()) found = found || field.name == key;
    if (!found) return false;
  }
  return true;
}

// The required rule over `keys`, in their order; every field is checked and the first failure
// is reported. A body that passes it may still hold a text that could only be stored cut short;
// the first such field is reported then.
template <record::Record R, std::size_t N>
std::optional<CheckFailure> RequireAll(std::string_view body,
                                       const std::array<std::string_view, N>& keys) {
  R decoded{};
  // A decoding error is of no interest: whatever was not applied stays zero and fails below.
  json::Read(body, decoded);
  std::vector<std::string_view> failed;
  for (const std::string_view key : keys) {
    record::ForEachField(decoded, [&](const record::FieldInfo& info, const auto& value) {
      if constexpr (requires { FailsRequired(value); }) {
        if (info.name == key && FailsRequired(value)) failed.push_back(key);
      }
    });
  }
  if (!failed.empty()) return CheckFailure{failed.front(), CheckFailure::Rule::kRequired};
  if (const auto field = record::FirstTextHoldingNul(decoded)) {
    return CheckFailure{*field, CheckFailure::Rule::kNoNul};
  }
  return std::nullopt;
}

constexpr std::array<std::string_view, 8> kKonsumenKeys{"Nik",         "Full_name",  "Legal_name",
                                                        "Place_birth", "Date_birth", "Salary",
                                                        "Foto_ktp",    "Foto_selfie"};
constexpr std::array<std::string_view, 7> kTransaksiKeys{
    "Id_konsumen", "No_kontrak", "Otr", "Admin_fee", "Jml_cicilan", "Jml_bunga", "Nama_aset"};
constexpr std::array<std::string_view, 3> kTransaksiDetailKeys{"Id_Transaksi", "Bulan", "Cicilan"};

static_assert(AllNamed<structs::GetKonsumen>(kKonsumenKeys));
static_assert(AllNamed<models::Transaksis>(kTransaksiKeys));
static_assert(AllNamed<models::Transaksi_details>(kTransaksiDetailKeys));

}  // namespace

std::string CheckFailureText(const CheckFailure& failure) {
  switch (failure.rule) {
    case CheckFailure::Rule::kRequired:
      break;
    case CheckFailure::Rule::kNoNul:
      return fmt::format("{} Can not contain the character U+0000", failure.field);
  }
  return fmt::format("{} Can not be empty", failure.field);
}

std::optional<CheckFailure> AllKonsumensCheck(const web::Controller& controller) {
  return RequireAll<structs::GetKonsumen>(controller.Body(), kKonsumenKeys);
}

std::optional<CheckFailure> AllTransaksisCheck(const web::Controller& controller) {
  return RequireAll<models::Transaksis>(controller.Body(), kTransaksiKeys);
}

std::optional<CheckFailure> AllTransaksiDetailsCheck(const web::Controller& controller) {
  return RequireAll<models::Transaksi_details>(controller.Body(), kTransaksiDetailKeys);
}

}  // namespace tamarind::controllers
