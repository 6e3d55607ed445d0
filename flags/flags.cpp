/*
 * Parses single-dash command-line options into variables the caller owns, and formats their usage
 * text. String and Bool store each option in a name-ordered map with its kind, a pointer to its
 * target, and the target's current value as its default. Parse walks the arguments front to back,
 * writes each recognized value straight into its target, and leaves the unread tail in rest_ for
 * Args. Every failure goes through Fail, which prints the message and then the usage.
 */
#include "flags/flags.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "text/text.h"

namespace tamarind::flags {
namespace {

// The only spellings accepted after '=' on a bool option; any other value is a parse error.
constexpr std::array<std::string_view, 6> kTrueWords = {"1", "t", "T", "TRUE", "true", "True"};
constexpr std::array<std::string_view, 6> kFalseWords = {"0", "f", "F", "FALSE", "false", "False"};

bool Contains(std::span<const std::string_view> words, std::string_view word) {
  for (const auto candidate : words) {
    if (candidate == word) return true;
  }
  return false;
}

}  // namespace

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

void FlagSet::String(std::string_view name, std::string* value, std::string_view usage) {
  // Defining the same name again replaces the earlier option, and the default is read from *value
  // at this point.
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
    // A lone "-" or any argument not starting with '-' ends the options, and it stays in rest_.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t hyphens = 1;
    if (arg[1] == '-') {
      hyphens = 2;
      // A bare "--" is consumed and ends the options, so "-v -- -force" leaves just "-force".
      if (arg.size() == 2) {
        args = args.subspan(1);
        break;
      }
    }
    std::string_view name = std::string_view(arg).substr(hyphens);
    // After one or two hyphens are stripped, a third hyphen or a leading '=' is rejected, as in
    // "---v" and "-=v".
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Fail(err, fmt::format("bad flag syntax: {}", arg));
    }
    args = args.subspan(1);

    std::string_view value;
    bool has_value = false;
    // Only the first '=' splits the name from the value, so "-db=x=y" sets db to "x=y".
    if (const auto equals = name.find('=', 1); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      has_value = true;
    }

    const auto found = options_.find(name);
    if (found == options_.end()) {
      // help and h get this handling only when they are not defined as options.
      if (name == "help" || name == "h") {
        PrintUsage(err);
        return Result::kHelp;
      }
      return Fail(err, fmt::format("flag provided but not defined: -{}", name));
    }
    Option& option = found->second;
    if (option.kind == Kind::kBool) {
      bool& target = *static_cast<bool*>(option.target);
      // A bool option never takes the next argument: "-v false" sets v to true, and "false" then
      // ends the options and becomes the first of rest_.
      if (!has_value || Contains(kTrueWords, value)) {
        target = true;
      } else if (Contains(kFalseWords, value)) {
        target = false;
      } else {
        return Fail(err, fmt::format("invalid boolean value {} for -{}: parse error",
                                     text::Quote(value), name));
      }
      continue;
    }
    if (!has_value) {
      // Without '=', a value option takes the next argument whatever it looks like, so "-db -v"
      // sets db to "-v".
      if (args.empty()) return Fail(err, fmt::format("flag needs an argument: -{}", name));
      value = args.front();
      args = args.subspan(1);
    }
    *static_cast<std::string*>(option.target) = std::string(value);
  }
  // rest_ is a view into the caller's args and is valid only while they live.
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
      // Each continuation line of a multi-line usage gets the same indent.
      if (c == '\n') entry += "    \t";
    }
    // A default equal to the zero value (false, or an empty string) is not shown. A string default
    // that is shown is quoted.
    const bool zero_default =
        option.kind == Kind::kBool ? option.default_value == "false" : option.default_value.empty();
    if (!zero_default) {
      entry += option.kind == Kind::kString
                   ? fmt::format(" (default {})", text::Quote(option.default_value))
                   : fmt::format(" (default {})", option.default_value);
    }
    text += entry;
    text += '\n';
  }
  std::fputs(text.c_str(), out);
}

}  // namespace tamarind::flags
