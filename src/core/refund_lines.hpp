// The feed line of a channel-points refund, told only once Twitch has answered it: `accepted` (kind
// "skip") when Twitch took the refund, `unconfirmed` (kind "error") when it was asked for and not
// confirmed (Twitch refused or
// could not be reached, the program was ending, no sign-in), so the feed never tells a viewer they
// got their points back when they did not.
#pragma once

#include <string>

namespace zt {

struct RefundLines {
  std::string accepted;
  std::string unconfirmed;
};

}  // namespace zt
