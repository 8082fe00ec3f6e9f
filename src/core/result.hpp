// Failures and results shared by every layer.
//
// A failure carries a message key and its named arguments; the text is looked up in the catalogues
// only at the edges (log, status, command replies). `Result<T>` is the return type of anything that
// can fail below those edges.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zt {

// One named argument of a message. Values are turned into text when the argument is made, so no
// caller's formatting runs later under a translation lock.
struct MessageArg {
  std::string name;
  std::string value;

  MessageArg(std::string arg_name, std::string text) : name(std::move(arg_name)), value(std::move(text)) {}
  MessageArg(std::string arg_name, std::string_view text) : name(std::move(arg_name)), value(text) {}
  MessageArg(std::string arg_name, const char* text) : name(std::move(arg_name)), value(text) {}
  template <typename N>
    requires(std::is_integral_v<N> && !std::is_same_v<N, bool> && !std::is_same_v<N, char>)
  MessageArg(std::string arg_name, N number) : name(std::move(arg_name)), value(std::to_string(number)) {}
  MessageArg(std::string arg_name, double number);

  friend bool operator==(const MessageArg&, const MessageArg&) = default;
};

struct Fail {
  std::string key;
  std::vector<MessageArg> args;

  Fail() = default;
  explicit Fail(std::string message_key, std::vector<MessageArg> message_args = {})
      : key(std::move(message_key)), args(std::move(message_args)) {}

  // The value of the named argument, or "" when there is none.
  [[nodiscard]] std::string_view arg(std::string_view arg_name) const;

  friend bool operator==(const Fail&, const Fail&) = default;
};

template <typename T>
using Result = std::expected<T, Fail>;

using Status = Result<void>;

inline std::unexpected<Fail> fail(std::string key, std::vector<MessageArg> args = {}) {
  return std::unexpected<Fail>(Fail(std::move(key), std::move(args)));
}

inline Status ok() { return {}; }

}  // namespace zt

// Propagates a failure: `auto v = ZT_TRY(parse(x));` or `ZT_TRY(save());`.
// A GNU statement expression: GCC and clang both have it, and it keeps call sites flat.
#define ZT_TRY(expr)                                                   \
  __extension__({                                                      \
    auto&& zt_try_result_ = (expr);                                    \
    if (!zt_try_result_) return std::unexpected(std::move(zt_try_result_).error()); \
    std::move(zt_try_result_).value();                                 \
  })
