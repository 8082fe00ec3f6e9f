#include "shared/steam/key_values.hpp"

#include <utility>

namespace zt::steam {
namespace {

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ascii_equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Moves every nested block out into a work list before the entries go, so tearing down a deep tree
// never recurses.
void dismantle(KvBlock&& root) {
  std::vector<KvBlock> pending;
  pending.push_back(std::move(root));
  while (!pending.empty()) {
    KvBlock block = std::move(pending.back());
    pending.pop_back();
    for (KvEntry& entry : block) {
      if (KvBlock* inner = entry.value.block(); inner != nullptr && !inner->empty()) {
        pending.push_back(std::move(*inner));
        inner->clear();
      }
    }
  }
}

}  // namespace

KvValue::KvValue(std::string text) : value_(std::move(text)) {}
KvValue::KvValue(KvBlock block) : value_(std::move(block)) {}
KvValue::KvValue(KvValue&&) noexcept = default;
KvValue::KvValue(const KvValue&) = default;

KvValue& KvValue::operator=(const KvValue& other) {
  if (this != &other) *this = KvValue(other);
  return *this;
}

KvValue& KvValue::operator=(KvValue&& other) noexcept {
  if (this != &other) {
    if (KvBlock* mine = block(); mine != nullptr && !mine->empty()) dismantle(std::move(*mine));
    value_ = std::move(other.value_);
  }
  return *this;
}

KvValue::~KvValue() {
  if (KvBlock* mine = block(); mine != nullptr && !mine->empty()) dismantle(std::move(*mine));
}

bool operator==(const KvValue& a, const KvValue& b) {
  return a.value_ == b.value_;
}

std::optional<KvToken> KvTokenCursor::next(bool skip_open_braces) {
  const std::size_t size = text_.size();
  while (at_ < size) {
    const char c = text_[at_];
    if (c == '{' && skip_open_braces) {
      ++at_;
      continue;
    }
    if (c == '{') {
      ++at_;
      return KvToken{KvToken::Kind::open_brace, {}};
    }
    if (c == '}') {
      ++at_;
      return KvToken{KvToken::Kind::close_brace, {}};
    }
    if (c == '"') {
      const std::size_t start = at_ + 1;
      const std::size_t end = text_.find_first_of("\"\n", start);
      if (end == std::string_view::npos) {
        at_ = size;
        return KvToken{KvToken::Kind::string, std::string(text_.substr(start))};
      }
      at_ = end + 1;
      return KvToken{KvToken::Kind::string, std::string(text_.substr(start, end - start))};
    }
    if (c == '/' && at_ + 1 < size && text_[at_ + 1] == '/') {
      const std::size_t end = text_.find('\n', at_ + 2);
      at_ = end == std::string_view::npos ? size : end + 1;
      continue;
    }
    // A lone slash, white space, unquoted words, #base lines and [$WIN32] conditions: no token.
    // Every byte here is ASCII or part of a multi-byte sequence, whose bytes are never '{', '}',
    // '"' or '/', so stepping byte by byte skips whole characters.
    ++at_;
  }
  return std::nullopt;
}

std::vector<KvToken> key_value_tokens(std::string_view text) {
  std::vector<KvToken> tokens;
  KvTokenCursor cursor(text);
  while (auto token = cursor.next()) tokens.push_back(std::move(*token));
  return tokens;
}

KvBlock parse_key_values_block(KvTokenCursor& cursor) {
  // One frame per open block: the key it will be stored under and the entries read so far. The
  // bottom frame is the block this call reads.
  struct Frame {
    std::string key;
    KvBlock entries;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{});

  // Closes the innermost block: at the bottom that ends the call, else it becomes an entry of the
  // block around it.
  auto close_block = [&stack]() -> bool {
    if (stack.size() == 1) return true;
    Frame done = std::move(stack.back());
    stack.pop_back();
    stack.back().entries.push_back(KvEntry{std::move(done.key), KvValue(std::move(done.entries))});
    return false;
  };
  auto finish = [&stack]() -> KvBlock {
    while (stack.size() > 1) {
      Frame done = std::move(stack.back());
      stack.pop_back();
      stack.back().entries.push_back(KvEntry{std::move(done.key), KvValue(std::move(done.entries))});
    }
    return std::move(stack.back().entries);
  };

  for (;;) {
    // An open brace where a key is expected is passed over.
    std::optional<KvToken> token = cursor.next(/*skip_open_braces=*/true);
    if (!token) return finish();
    if (token->kind == KvToken::Kind::close_brace) {
      if (close_block()) return finish();
      continue;
    }
    std::string key = std::move(token->text);
    std::optional<KvToken> value = cursor.next();
    if (!value) return finish();  // a key without a value is dropped
    switch (value->kind) {
      case KvToken::Kind::open_brace: stack.push_back(Frame{std::move(key), {}}); break;
      case KvToken::Kind::close_brace:
        if (close_block()) return finish();
        break;
      case KvToken::Kind::string:
        stack.back().entries.push_back(KvEntry{std::move(key), KvValue(std::move(value->text))});
        break;
    }
  }
}

KvBlock tokenize_key_values(std::string_view text) {
  KvTokenCursor cursor(text);
  return parse_key_values_block(cursor);
}

const KvEntry* find_entry_ascii_nocase(const KvBlock& block, std::string_view key) {
  for (const KvEntry& entry : block) {
    if (ascii_equal_nocase(entry.key, key)) return &entry;
  }
  return nullptr;
}

}  // namespace zt::steam
