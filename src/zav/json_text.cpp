/*
 * Reads a whole JSON text by recursive descent and gives its value, or a message with the byte
 * offset where reading stopped. The text is checked as UTF-8 once, then the first byte of each
 * value picks the method that reads it, and objects and arrays come back to the same choice for
 * their members. All methods share one position in the text: each starts on the first byte of its
 * own piece and, on success, leaves the position just behind it. The first error is passed up and
 * ends the reading.
 */
#include "zav/json_text.hpp"

#include <charconv>
#include <cstdint>

#include "core/utf8.hpp"

namespace zt::zav {
namespace {

// Bounds the recursion, so that a text of nothing but opening brackets ends in an error and not in
// an exhausted stack.
constexpr int kMaxDepth = 128;

// Good for one text: the position is not set back after a run. It only views the text, which must
// outlive it.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::expected<json::Value, std::string> document() {
    // Has to come first: string() copies bytes one by one and relies on their already forming
    // valid UTF-8.
    if (!is_valid_utf8(text_)) return error("invalid UTF-8");
    skip_blanks();
    auto v = value(0);
    if (!v) return v;
    skip_blanks();
    // Only one value may stand in the text. For "1 2" the value ends at byte 1, the blank is
    // skipped, and the message names byte 2.
    if (pos_ != text_.size()) return error("trailing characters");
    return v;
  }

 private:
  std::unexpected<std::string> error(std::string_view what) const {
    return std::unexpected(std::string(what) + " at byte " + std::to_string(pos_));
  }

  void skip_blanks() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // Moves only on a full match. Near the end substr gives a shorter piece, which simply compares
  // unequal. What follows the word is left to the caller, so "truex" fails there on the "x".
  bool consume(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // Callers skip blanks first. The depth is the number of objects and arrays already open around
  // this value.
  std::expected<json::Value, std::string> value(int depth) {
    if (pos_ >= text_.size()) return error("unexpected end");
    const char c = text_[pos_];
    if (c == '{' || c == '[') {
      // The outermost bracket is met at depth 0, so the 128th is met at 127 and passes, and the
      // 129th is met at 128 and is refused.
      if (depth >= kMaxDepth) return error("nesting too deep");
      return c == '{' ? object(depth + 1) : array(depth + 1);
    }
    if (c == '"') {
      auto s = string();
      if (!s) return std::unexpected(s.error());
      return json::Value(std::move(*s));
    }
    if (consume("true")) return json::Value(true);
    if (consume("false")) return json::Value(false);
    if (consume("null")) return json::Value(nullptr);
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    return error("expected a value");
  }

  std::expected<json::Value, std::string> object(int depth) {
    ++pos_;
    json::Value result = json::Value::object();
    skip_blanks();
    // The empty object is settled before the loop. Inside the loop a name must follow, which is
    // what refuses the trailing comma in {"a":1,}.
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return result;
    }
    while (true) {
      skip_blanks();
      if (pos_ >= text_.size() || text_[pos_] != '"') return error("expected a member name");
      auto name = string();
      if (!name) return std::unexpected(name.error());
      skip_blanks();
      if (pos_ >= text_.size() || text_[pos_] != ':') return error("expected ':'");
      ++pos_;
      skip_blanks();
      auto member = value(depth);
      if (!member) return member;
      result.set(*name, std::move(*member));
      skip_blanks();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == '}') {
        ++pos_;
        return result;
      }
      return error("expected ',' or '}'");
    }
  }

  std::expected<json::Value, std::string> array(int depth) {
    ++pos_;
    json::Value result = json::Value::array();
    skip_blanks();
    // As with objects, only an empty array may close here; in "[1,]" the bracket after the comma
    // reaches value() and is refused.
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return result;
    }
    while (true) {
      skip_blanks();
      auto element = value(depth);
      if (!element) return element;
      result.push(std::move(*element));
      skip_blanks();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == ']') {
        ++pos_;
        return result;
      }
      return error("expected ',' or ']'");
    }
  }

  std::expected<std::uint32_t, std::string> hex4() {
    // Keeps the pointers handed to from_chars inside the text.
    if (pos_ + 4 > text_.size()) return error("short \\u escape");
    std::uint32_t v = 0;
    auto [ptr, ec] = std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, v, 16);
    // from_chars stops quietly at the first character that is not a hex digit: "12G4" would give
    // 0x12, so the end pointer must show that all four were used.
    if (ec != std::errc() || ptr != text_.data() + pos_ + 4) return error("bad \\u escape");
    pos_ += 4;
    return v;
  }

  std::expected<std::string, std::string> string() {
    ++pos_;
    std::string out;
    while (true) {
      if (pos_ >= text_.size()) return error("unterminated string");
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      // Without the cast, bytes of multi-byte characters would be negative where char is signed
      // and would be taken for control characters.
      if (static_cast<unsigned char>(c) < 0x20) return error("control character in string");
      if (c != '\\') {
        out += c;
        ++pos_;
        continue;
      }
      ++pos_;
      if (pos_ >= text_.size()) return error("unterminated string");
      const char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto unit = hex4();
          if (!unit) return std::unexpected(unit.error());
          char32_t scalar = *unit;
          if (scalar >= 0xD800 && scalar <= 0xDBFF) {
            if (!consume("\\u")) return error("lone surrogate");
            auto low = hex4();
            if (!low) return std::unexpected(low.error());
            if (*low < 0xDC00 || *low > 0xDFFF) return error("lone surrogate");
            scalar = 0x10000 + ((scalar - 0xD800) << 10) + (*low - 0xDC00);
          } else if (scalar >= 0xDC00 && scalar <= 0xDFFF) {
            return error("lone surrogate");
          }
          append_utf8(out, scalar);
          break;
        }
        // The position is already behind the letter; stepping back makes the message point at it.
        default: --pos_; return error("bad escape");
      }
    }
  }

  // Checks JSON's grammar by hand before converting, because from_chars alone would take forms
  // such as "01".
  std::expected<json::Value, std::string> number() {
    const std::size_t start = pos_;
    auto digits = [&] {
      const std::size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    const bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    const std::size_t int_start = pos_;
    if (digits() == 0) return error("bad number");
    // "0" and "0.5" pass, as their integer part is a single digit; "01" does not.
    if (pos_ - int_start > 1 && text_[int_start] == '0') return error("leading zero");
    bool integral = true;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      integral = false;
      if (digits() == 0) return error("bad number");
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      integral = false;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (digits() == 0) return error("bad number");
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    // Whole numbers stay exact: with a minus as int64, otherwise as uint64. One that does not fit,
    // such as 18446744073709551616, falls through to the double below. A fraction or an exponent
    // makes a double even of "1e2".
    if (integral) {
      if (negative) {
        std::int64_t n = 0;
        if (std::from_chars(first, last, n).ec == std::errc()) return json::Value(n);
      } else {
        std::uint64_t n = 0;
        if (std::from_chars(first, last, n).ec == std::errc()) return json::Value(n);
      }
    }
    double d = 0;
    std::from_chars(first, last, d);
    return json::Value(d);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::expected<json::Value, std::string> parse_json_text(std::string_view text) {
  return Reader(text).document();
}

}  // namespace zt::zav
