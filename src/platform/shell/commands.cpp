/*
 * Delivers a call's single answer: explicit answers, destruction and overwriting all end in send,
 * which uses up the sink, so an empty sink marks a reply that owes nothing.
 */
#include "platform/shell/commands.hpp"

#include <utility>

namespace zt::platform::shell {

const std::string* RawBody::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (h.name == name) return &h.value;
  }
  return nullptr;
}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // Must run before command_ is replaced, so the failure names the old call.
    if (sink_) send(std::unexpected("Command " + command_ + " got no answer"));
    command_ = std::move(other.command_);
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Reply::~Reply() {
  if (sink_) send(std::unexpected("Command " + command_ + " got no answer"));
}

void Reply::send(Answer answer) {
  if (!sink_) return;
  // A moved-from std::function need not be empty, so sink_ is cleared explicitly, before the sink
  // runs.
  auto sink = std::move(sink_);
  sink_ = nullptr;
  sink(std::move(answer));
}

std::string command_not_found_text(std::string_view command) {
  std::string text = "Command ";
  text += command;
  text += " not found";
  return text;
}

}  // namespace zt::platform::shell
