/*
 * Takes a command's named arguments out of its JSON payload as typed values, or gives an error
 * text naming the argument and the command. The constructor parses the payload once and reports
 * nothing itself: it keeps what went wrong, and the error comes out when an argument is asked for.
 * The getters first find the value through required or optional, then have a reader check its
 * kind, and failure words each refusal in the same way.
 */
#include "app/commands/arguments.hpp"

#include <utility>

#include "codec/json/error.hpp"
#include "codec/json/parse.hpp"
#include "codec/read/kinds.hpp"
#include "codec/read/save_config_arg.hpp"
#include "core/utf8.hpp"

namespace zt::app::commands {
namespace {

// Passes a read value on, or hands the reader's error text to fail, which adds the argument and
// the command to it.
template <class T>
Taken<T> reason_of(const read::ReadResult<T>& read, auto&& fail) {
  if (read) return *read;
  return std::unexpected(fail(read.error().to_string()));
}

}  // namespace

// Leaves the object in one of three states: raw, parsed with payload_ set, or unreadable with
// payload_ empty and the reason in parse_error_. required checks them in that order.
Arguments::Arguments(std::string_view command, const platform::shell::Call& call) : command_(command) {
  // Raw calls leave before std::get, which throws when the payload does not hold a string.
  if (call.is_raw()) {
    is_raw_ = true;
    return;
  }
  const std::string& text = std::get<std::string>(call.payload);
  // A call without arguments may come with no text at all: that is an empty payload, not bad JSON.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    // A null payload has no keys, so required reports a missing key while optional answers that
    // nothing was given.
    payload_.emplace(nullptr);
    return;
  }
  // The reader takes valid UTF-8 only; a page's text always is, so anything else is refused whole.
  if (!is_valid_utf8(text)) {
    parse_error_ = std::string(kNotUtf8);
    return;
  }
  auto parsed = json::parse_json(text);
  if (parsed) {
    payload_.emplace(std::move(*parsed));
  } else {
    parse_error_ = parsed.error().to_string();
  }
}

std::string Arguments::failure(std::string_view name, std::string_view reason) const {
  return read::invalid_args_text(name, command_, reason);
}

Taken<const json::Value*> Arguments::required(std::string_view name) const {
  if (is_raw_) {
    std::string reason = "command " + command_ + " expected a value for key ";
    reason += name;
    reason += " but the IPC call used a bytes payload";
    return std::unexpected(failure(name, reason));
  }
  if (!payload_) return std::unexpected(failure(name, parse_error_));
  // A payload that is not an object, such as an array or null, is treated as one without keys. A
  // key whose value is null does count as found here, and it is left to the reader to accept or
  // refuse it.
  const json::Value* found = payload_->is_object() ? payload_->find(name) : nullptr;
  if (found == nullptr) {
    std::string reason = "command " + command_ + " missing required key ";
    reason += name;
    return std::unexpected(failure(name, reason));
  }
  return found;
}

Taken<const json::Value*> Arguments::optional(std::string_view name) const {
  // In these two states required is certain to fail, so it is called for its error text. An
  // unreadable payload is thus reported and not taken for an argument left out.
  if (is_raw_ || !payload_) return required(name);
  if (!payload_->is_object()) return nullptr;
  const json::Value* found = payload_->find(name);
  // A null pointer in a successful result means "not given": a missing key and an explicit null
  // are the same to the caller.
  if (found == nullptr || found->is_null()) return nullptr;
  return found;
}

// This is a macro because it returns from the getter that uses it and reads that getter's name.
// The expression in how dereferences found, so it must be evaluated only after the check on the
// line before.
#define ZT_TAKE(found, how)                                       \
  if (!(found)) return std::unexpected(std::move(found).error()); \
  return reason_of(how, [&](const std::string& reason) { return failure(name, reason); })

Taken<std::string> Arguments::text(std::string_view name) const {
  auto found = required(name);
  // The first star opens the result, the second follows the pointer to the JSON value.
  ZT_TAKE(found, read::value_to_string_ref(**found));
}

Taken<double> Arguments::number(std::string_view name) const {
  auto found = required(name);
  ZT_TAKE(found, read::value_to_f64(**found));
}

Taken<bool> Arguments::yes_no(std::string_view name) const {
  auto found = required(name);
  ZT_TAKE(found, read::value_to_bool(**found));
}

Taken<std::uint64_t> Arguments::unsigned_integer(std::string_view name) const {
  auto found = required(name);
  ZT_TAKE(found, read::value_to_u64(**found));
}

#undef ZT_TAKE

Taken<json::Value> Arguments::value(std::string_view name) const {
  auto found = required(name);
  if (!found) return std::unexpected(std::move(found).error());
  // Returns a copy of the value of whatever kind it is, null included.
  return **found;
}

// One element of the wrong kind fails the whole list, with no partial result. An empty array gives
// an empty list, and order and duplicates are kept.
Taken<std::vector<std::uint32_t>> Arguments::id_list(std::string_view name) const {
  auto found = required(name);
  if (!found) return std::unexpected(std::move(found).error());
  const json::Value& list = **found;
  if (!list.is_array()) {
    return std::unexpected(failure(name, json::invalid_type(json::describe(list), "a sequence").to_string()));
  }
  std::vector<std::uint32_t> ids;
  ids.reserve(list.as_array().size());
  for (const json::Value& element : list.as_array()) {
    auto id = read::value_to_u32(element);
    if (!id) return std::unexpected(failure(name, id.error().to_string()));
    ids.push_back(*id);
  }
  return ids;
}

namespace {

// Has three outcomes: the error of the lookup, an empty optional when nothing was given, or the
// value read. T is named by the caller, and what the reader gives is turned into it.
template <class T, class Read>
Taken<std::optional<T>> take_optional(const Taken<const json::Value*>& found, Read&& read, auto&& fail) {
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr) return std::optional<T>();
  auto value = read(**found);
  if (!value) return std::unexpected(fail(value.error().to_string()));
  return std::optional<T>(std::move(*value));
}

}  // namespace

// With {"note": null} or no "note" at all this gives an empty optional, while {"note": 5} is an
// error: leaving an argument out is allowed, the wrong kind is not.
Taken<std::optional<std::string>> Arguments::optional_text(std::string_view name) const {
  return take_optional<std::string>(optional(name), read::value_to_string_ref,
                                    [&](const std::string& reason) { return failure(name, reason); });
}

Taken<std::optional<double>> Arguments::optional_number(std::string_view name) const {
  return take_optional<double>(optional(name), read::value_to_f64,
                               [&](const std::string& reason) { return failure(name, reason); });
}

Taken<std::optional<bool>> Arguments::optional_yes_no(std::string_view name) const {
  return take_optional<bool>(optional(name), read::value_to_bool,
                             [&](const std::string& reason) { return failure(name, reason); });
}

Taken<std::optional<std::uint64_t>> Arguments::optional_unsigned_integer(std::string_view name) const {
  return take_optional<std::uint64_t>(optional(name), read::value_to_u64,
                                      [&](const std::string& reason) { return failure(name, reason); });
}

}  // namespace zt::app::commands
