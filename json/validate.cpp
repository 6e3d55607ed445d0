#include <array>
#include <cstdint>

#include "json/json.h"

namespace tamarind::json::detail {
namespace {

enum class Container : uint8_t { kObject, kArray };

// One pass over the text without recursion: the open containers live in a fixed stack, so
// neither deep nesting nor hostile input can exhaust the call stack or the heap.
class Validator {
 public:
  explicit Validator(std::string_view text) : text_(text) {}

  bool Run() {
    SkipSpace();
    if (!Value()) return false;
    while (true) {
      SkipSpace();
      if (depth_ == 0) return pos_ == text_.size();
      const Container top = open_[depth_ - 1];
      const char c = Next();
      if (c == ',') {
        SkipSpace();
        if (top == Container::kObject && !MemberHead()) return false;
        if (!Value()) return false;
      } else if ((c == '}' && top == Container::kObject) ||
                 (c == ']' && top == Container::kArray)) {
        --depth_;
      } else {
        return false;
      }
    }
  }

 private:
  // Reads one value; an opened container counts as read once its first member's value (or
  // its closing bracket) is consumed, the rest is left to Run.
  bool Value() {
    while (true) {
      switch (Next()) {
        case '{':
          if (!Open(Container::kObject)) return false;
          SkipSpace();
          if (Peek() == '}') return Close();
          if (!MemberHead()) return false;
          break;
        case '[':
          if (!Open(Container::kArray)) return false;
          SkipSpace();
          if (Peek() == ']') return Close();
          break;
        case '"':
          return StringRest();
        case 't':
          return Literal("rue");
        case 'f':
          return Literal("alse");
        case 'n':
          return Literal("ull");
        default:
          --pos_;
          return Number();
      }
    }
  }

  bool Open(Container container) {
    if (depth_ == kMaxDepth) return false;
    open_[depth_++] = container;
    return true;
  }

  // An empty container still counts as a level of nesting.
  bool Close() {
    ++pos_;
    --depth_;
    return true;
  }

  // A key, the colon and the white space before the value.
  bool MemberHead() {
    if (Next() != '"' || !StringRest()) return false;
    SkipSpace();
    if (Next() != ':') return false;
    SkipSpace();
    return true;
  }

  bool StringRest() {
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      switch (Next()) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u':
          for (int i = 0; i < 4; ++i) {
            if (!IsHex(Next())) return false;
          }
          break;
        default:
          return false;
      }
    }
    return false;
  }

  bool Literal(std::string_view rest) {
    if (text_.substr(pos_, rest.size()) != rest) return false;
    pos_ += rest.size();
    return true;
  }

  bool Number() {
    if (Peek() == '-') ++pos_;
    if (Peek() == '0') {
      ++pos_;
    } else if (!Digits()) {
      return false;
    }
    if (Peek() == '.') {
      ++pos_;
      if (!Digits()) return false;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++pos_;
      if (Peek() == '+' || Peek() == '-') ++pos_;
      if (!Digits()) return false;
    }
    return true;
  }

  // One or more decimal digits.
  bool Digits() {
    const std::size_t start = pos_;
    while (IsDigit(Peek())) ++pos_;
    return pos_ > start;
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static bool IsHex(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

  void SkipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }
  // The end of the text reads as NUL, which no rule accepts.
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  char Next() { return pos_ < text_.size() ? text_[pos_++] : (++pos_, '\0'); }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::array<Container, kMaxDepth> open_{};
};

}  // namespace

bool IsValid(std::string_view text) { return Validator(text).Run(); }

}  // namespace tamarind::json::detail
