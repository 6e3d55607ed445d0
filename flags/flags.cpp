#include "flags/flags.h"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace tamarind::flags {
namespace {

constexpr std::array<std::string_view, 6> kTrueWords = {"1", "t", "T", "TRUE", "true", "True"};
constexpr std::array<std::string_view, 6> kFalseWords = {"0", "f", "F", "FALSE", "false", "False"};

bool Contains(std::span<const std::string_view> words, std::string_view word) {
  for (const auto candidate : words) {
    if (candidate == word) return true;
  }
  return false;
}

// Length of the valid UTF-8 sequence at the start of `text`, or 0.
std::size_t Utf8SequenceLength(std::string_view text, char32_t& rune) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    rune = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    rune = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    rune = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    rune = (rune << 6) | (byte(i) & 0x3F);
  }
  const bool overlong = (length == 3 && rune < 0x800) || (length == 4 && rune < 0x10000);
  const bool surrogate = rune >= 0xD800 && rune <= 0xDFFF;
  if (overlong || surrogate || rune > 0x10FFFF) return 0;
  return length;
}

}  // namespace

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

void FlagSet::String(std::string_view name, std::string* value, std::string_view usage) {
  options_.insert_or_assign(std::string(name),
                            Option{Kind::kString, value, std::string(usage), *value});
}

void FlagSet::Bool(std::string_view name, bool* value, std::string_view usage) {
  options_.insert_or_assign(
      std::string(name), Option{Kind::kBool, value, std::string(usage), *value ? "true" : "false"});
}

FlagSet::Result FlagSet::Fail(std::FILE* err, const std::string& message) const {
  fmt::print(err, "{}\n", message);
  PrintUsage(err);
  return Result::kError;
}

FlagSet::Result FlagSet::Parse(std::span<const std::string> args, std::FILE* err) {
  while (!args.empty()) {
    const std::string& arg = args.front();
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t hyphens = 1;
    if (arg[1] == '-') {
      hyphens = 2;
      if (arg.size() == 2) {
        args = args.subspan(1);
        break;
      }
    }
    std::string_view name = std::string_view(arg).substr(hyphens);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Fail(err, fmt::format("bad flag syntax: {}", arg));
    }
    args = args.subspan(1);

    std::string_view value;
    bool has_value = false;
    if (const auto equals = name.find('=', 1); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      has_value = true;
    }

    const auto found = options_.find(name);
    if (found == options_.end()) {
      if (name == "help" || name == "h") {
        PrintUsage(err);
        return Result::kHelp;
      }
      return Fail(err, fmt::format("flag provided but not defined: -{}", name));
    }
    Option& option = found->second;
    if (option.kind == Kind::kBool) {
      bool& target = *static_cast<bool*>(option.target);
      if (!has_value || Contains(kTrueWords, value)) {
        target = true;
      } else if (Contains(kFalseWords, value)) {
        target = false;
      } else {
        return Fail(
            err, fmt::format("invalid boolean value {} for -{}: parse error", Quote(value), name));
      }
      continue;
    }
    if (!has_value) {
      if (args.empty()) return Fail(err, fmt::format("flag needs an argument: -{}", name));
      value = args.front();
      args = args.subspan(1);
    }
    *static_cast<std::string*>(option.target) = std::string(value);
  }
  rest_ = args;
  return Result::kParsed;
}

void FlagSet::PrintUsage(std::FILE* out) const {
  std::string text = fmt::format("Usage of {}:\n", name_);
  for (const auto& [name, option] : options_) {
    std::string entry = fmt::format("  -{}", name);
    if (option.kind == Kind::kString) entry += " string";
    // Short entries keep the usage on their line; longer ones move it under the name.
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    for (const char c : option.usage) {
      entry += c;
      if (c == '\n') entry += "    \t";
    }
    const bool zero_default =
        option.kind == Kind::kBool ? option.default_value == "false" : option.default_value.empty();
    if (!zero_default) {
      entry += option.kind == Kind::kString
                   ? fmt::format(" (default {})", Quote(option.default_value))
                   : fmt::format(" (default {})", option.default_value);
    }
    text += entry;
    text += '\n';
  }
  std::fputs(text.c_str(), out);
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const char c = text.front();
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      char32_t rune = 0;
      const std::size_t length = Utf8SequenceLength(text, rune);
      if (length == 0) {
        out += fmt::format("\\x{:02x}", byte);
        text.remove_prefix(1);
      } else {
        // Line and paragraph separators and the like are not printable as they stand.
        const bool printable =
            rune >= 0xA0 && rune != 0xAD && rune != 0x2028 && rune != 0x2029 && rune != 0xFEFF;
        if (printable) {
          out.append(text.substr(0, length));
        } else {
          out += rune > 0xFFFF ? fmt::format("\\U{:08x}", static_cast<uint32_t>(rune))
                               : fmt::format("\\u{:04x}", static_cast<uint32_t>(rune));
        }
        text.remove_prefix(length);
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += fmt::format("\\x{:02x}", byte);
        } else {
          out += c;
        }
    }
    text.remove_prefix(1);
  }
  out += '"';
  return out;
}

}  // namespace tamarind::flags
