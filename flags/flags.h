#pragma once
// Command-line options of the common single-dash kind: "-name", "--name", "-name=value", and for
// value options also "-name value". Written here rather than taken from a library because its
// exact messages and usage layout are part of the command line's contract.

#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace tamarind::flags {

class FlagSet {
 public:
  explicit FlagSet(std::string name);

  // Defines an option; its default is the target's value at definition time.
  void String(std::string_view name, std::string* value, std::string_view usage);
  void Bool(std::string_view name, bool* value, std::string_view usage);

  enum class Result { kParsed, kHelp, kError };

  // Reads options until the first argument that is not one ("-" alone, or one not starting with
  // "-"), or after a "--", which is consumed. On kHelp and kError the message (if any) and the
  // usage have already been written to `err`.
  Result Parse(std::span<const std::string> args, std::FILE* err);

  // The arguments after the options.
  std::span<const std::string> Args() const { return rest_; }

  void PrintUsage(std::FILE* out) const;

 private:
  enum class Kind { kString, kBool };
  struct Option {
    Kind kind;
    void* target;
    std::string usage;
    std::string default_value;
  };

  Result Fail(std::FILE* err, const std::string& message) const;

  std::string name_;
  std::map<std::string, Option, std::less<>> options_;  // ordered: usage lists them by name
  std::span<const std::string> rest_;
};

}  // namespace tamarind::flags
