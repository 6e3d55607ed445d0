/*
 * Admits requests by bearer API keys, which are kept only as SHA-256 hashes, one per line of a
 * keys file. ApiKeys reads that file when constructed and on Reload. Admits hashes the presented
 * key and compares the result with every stored hash. The filter checks each request's
 * Authorization header this way and answers 401 on failure, letting CORS preflights through.
 */
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "text/text.h"
#include "web/web.h"

namespace tamarind::web {
namespace {

using Hash = std::array<unsigned char, 32>;

constexpr std::string_view kUnauthorizedBody = R"("Unauthorized")";
constexpr std::string_view kBearer = "Bearer ";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Hash> ParseHash(std::string_view text) {
  Hash hash{};
  // A hash must be exactly 64 hex digits, two per byte with the high digit first, so "ff" gives
  // 255. Any other length or a non-hex character rejects the line.
  if (text.size() != 2 * hash.size()) return std::nullopt;
  for (std::size_t i = 0; i < hash.size(); ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    hash[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return hash;
}

std::shared_ptr<const std::vector<Hash>> ReadHashes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw ApiKeysError(
        fmt::format("keys file {}: cannot read it: {}", file.string(), std::strerror(errno)));
  }
  auto hashes = std::make_shared<std::vector<Hash>>();
  std::string line;
  // number counts every line, blank and comment lines included, so an error names the line as an
  // editor shows it.
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    // Trimming \r lets files with CRLF endings parse. A line whose first kept character is # is a
    // comment.
    const std::string_view text = text::Trim(line, " \t\r");
    if (text.empty() || text.front() == '#') continue;
    const std::optional<Hash> hash = ParseHash(text);
    if (!hash) {
      throw ApiKeysError(
          fmt::format("keys file {} line {}: not a SHA-256 hash written as 64 hex digits",
                      file.string(), number));
    }
    hashes->push_back(*hash);
  }
  // getline stops at end of file too, so only badbit tells a read error apart from a clean end.
  if (in.bad()) {
    throw ApiKeysError(
        fmt::format("keys file {}: cannot read it: {}", file.string(), std::strerror(errno)));
  }
  return hashes;
}

Hash Sha256(std::string_view text) {
  Hash hash{};
  unsigned int size = 0;
  // This is a one-shot digest. A failure, or a length other than 32 bytes, throws instead of
  // comparing a partial hash.
  if (EVP_Digest(text.data(), text.size(), hash.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != hash.size()) {
    throw std::runtime_error("SHA-256 is not available");
  }
  return hash;
}

bool IsPreflight(const Request& request) {
  return request.method == "OPTIONS" && (!request.Header("Access-Control-Request-Method").empty() ||
                                         !request.Header("Access-Control-Request-Headers").empty());
}

}  // namespace

ApiKeys::ApiKeys(std::filesystem::path file) : file_(std::move(file)), hashes_(ReadHashes(file_)) {}

// ReadHashes throws before the store when the file is unreadable or malformed, so the previous
// list stays in force.
void ApiKeys::Reload() { hashes_.store(ReadHashes(file_)); }

bool ApiKeys::Admits(std::string_view key) const {
  const Hash presented = Sha256(key);
  // Holding the loaded pointer keeps this list alive even if Reload replaces it during the loop.
  // An empty list admits nothing.
  const std::shared_ptr<const Hashes> hashes = hashes_.load();
  // Every listed hash is compared in full, so the time taken tells nothing of which one, or
  // how much of one, matched.
  bool admitted = false;
  for (const Hash& hash : *hashes) {
    admitted |= CRYPTO_memcmp(hash.data(), presented.data(), hash.size()) == 0;
  }
  return admitted;
}

std::size_t ApiKeys::size() const { return hashes_.load()->size(); }

Filter MakeApiKeyFilter(std::shared_ptr<const ApiKeys> keys) {
  return [keys = std::move(keys)](Context& context) {
    const Request& request = context.request;
    if (IsPreflight(request)) return;
    const std::string_view authorization = request.Header("Authorization");
    // The header must be longer than "Bearer " so that the key is not empty. The scheme matches in
    // any letter case, but the key must match exactly.
    if (authorization.size() > kBearer.size() &&
        text::EqualsIgnoringAsciiCase(authorization.substr(0, kBearer.size()), kBearer) &&
        keys->Admits(authorization.substr(kBearer.size()))) {
      return;
    }
    Response& response = context.response;
    response.SetHeader("Content-Type", "application/json; charset=utf-8");
    response.SetHeader("WWW-Authenticate", "Bearer");
    response.SendStatus(401);
    response.body = kUnauthorizedBody;
  };
}

}  // namespace tamarind::web
