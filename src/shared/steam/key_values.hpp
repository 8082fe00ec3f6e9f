// A tolerant reader of Valve's KeyValues text (the .vdf, .vcfg and .lst files of Steam and its
// games): quoted keys and values, braces for blocks, "//" comments. It never fails: text that does
// not fit the form gives whatever entries could be formed, and the caller picks what it needs.
//
// Nesting is followed with an explicit stack, and trees are torn down without recursion, so a
// hostile file of a million nested blocks costs memory, never the thread's stack. Pure functions;
// any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zt::steam {

struct KvEntry;
using KvBlock = std::vector<KvEntry>;

struct KvToken {
  enum class Kind : unsigned char { open_brace, close_brace, string };
  Kind kind = Kind::string;
  std::string text{};  // the string's text; empty for braces
  friend bool operator==(const KvToken&, const KvToken&) = default;
};

// An entry's value: its text, or a block of entries in file order (keys may repeat).
class KvValue {
 public:
  KvValue() = default;
  // Defined out of line, where KvEntry is complete: building the variant here would instantiate
  // std::vector<KvEntry> on an incomplete type, which older compilers and libraries reject.
  explicit KvValue(std::string text);
  explicit KvValue(KvBlock block);
  KvValue(KvValue&&) noexcept;
  KvValue& operator=(KvValue&&) noexcept;
  KvValue(const KvValue&);
  KvValue& operator=(const KvValue&);
  ~KvValue();

  [[nodiscard]] bool is_block() const { return std::holds_alternative<KvBlock>(value_); }
  [[nodiscard]] const std::string* text() const { return std::get_if<std::string>(&value_); }
  [[nodiscard]] const KvBlock* block() const { return std::get_if<KvBlock>(&value_); }
  [[nodiscard]] KvBlock* block() { return std::get_if<KvBlock>(&value_); }

  friend bool operator==(const KvValue&, const KvValue&);

 private:
  std::variant<std::string, KvBlock> value_;
};

struct KvEntry {
  std::string key{};  // exactly as written between the quotes
  KvValue value{};
  friend bool operator==(const KvEntry&, const KvEntry&) = default;
};

// Cuts KeyValues text into tokens lazily, one at a time: open braces that the parser passes over
// cost nothing.
class KvTokenCursor {
 public:
  explicit KvTokenCursor(std::string_view text) : text_(text) {}
  // The next token, or nothing at the end of the text; open braces are passed over when asked.
  [[nodiscard]] std::optional<KvToken> next(bool skip_open_braces = false);

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// Every token of `text`, in order.
[[nodiscard]] std::vector<KvToken> key_value_tokens(std::string_view text);

// Reads entries from the cursor up to and including the close brace that ends the block, or to the
// end of the tokens. Nested blocks are read in the same call.
[[nodiscard]] KvBlock parse_key_values_block(KvTokenCursor& cursor);

// The root block of a whole text; tokens after a close brace that ends the root are ignored.
[[nodiscard]] KvBlock tokenize_key_values(std::string_view text);

// The first entry of `block` whose key equals `key`, ASCII letters compared without case.
[[nodiscard]] const KvEntry* find_entry_ascii_nocase(const KvBlock& block, std::string_view key);

}  // namespace zt::steam
