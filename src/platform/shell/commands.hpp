// The command channel between the pages and the back end.
//
// A page calls a command by name with a JSON object of arguments (or, for an upload, raw bytes with
// their request headers) and gets exactly one answer: a JSON value, or an error text. The shell hands
// every call to the dispatcher on one IPC thread of its own, in arrival order, never on the main
// thread, so a slow command never freezes a window. The dispatcher answers through the `Reply` it is
// given: at once, or later from any thread after moving the `Reply` into its own task.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zt::platform::shell {

struct Header {
  std::string name;  // lower-case
  std::string value;

  friend bool operator==(const Header&, const Header&) = default;
};

// The payload of a raw-bytes call: the request body exactly as sent, and its headers.
struct RawBody {
  std::string bytes;
  std::vector<Header> headers;

  // The value of the first header of that (lower-case) name, or nullptr.
  [[nodiscard]] const std::string* header(std::string_view name) const;
};

struct Call {
  std::string window;   // label of the calling window
  std::string command;  // exactly as the page sent it
  // The JSON text of the arguments as the page sent it (not parsed here), or a raw body.
  std::variant<std::string, RawBody> payload;

  [[nodiscard]] bool is_raw() const { return std::holds_alternative<RawBody>(payload); }
};

// Success: the JSON text of the result. Failure: the error text shown to the user.
using Answer = std::expected<std::string, std::string>;

// The one answer of a call. Move-only; any thread may answer, and only the first answer counts.
// A reply destroyed unanswered answers the failure "Command <name> got no answer", so a page's
// promise never hangs on a lost call.
class Reply {
 public:
  using Sink = std::function<void(Answer)>;

  Reply(std::string command, Sink sink) : command_(std::move(command)), sink_(std::move(sink)) {}
  Reply(Reply&& other) noexcept
      : command_(std::move(other.command_)), sink_(std::exchange(other.sink_, nullptr)) {}
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void answer(std::string json_text) { send(Answer(std::move(json_text))); }
  void fail(std::string error_text) { send(std::unexpected(std::move(error_text))); }
  void send(Answer answer);

  [[nodiscard]] bool answered() const { return !sink_; }

 private:
  std::string command_;
  Sink sink_;
};

// Runs on the IPC thread, once per call. Returns false when it does not know the command; the shell
// then answers "Command <name> not found" (unless the reply was already used).
using Dispatcher = std::function<bool(Call& call, Reply& reply)>;

// "Command <name> not found": the answer to a name no dispatcher knows.
[[nodiscard]] std::string command_not_found_text(std::string_view command);

}  // namespace zt::platform::shell
