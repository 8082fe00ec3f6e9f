// Copies that the threads working with the credentials take out of the settings before they let the
// lock go.
//
// The connection threads' generation tests are the counter's own (`Generation::still_current` over
// the value the thread started with), and their sinks are the roads' own: the donation road's
// `on_donation_event`, the chat sources' callbacks set up with the State.
#pragma once

#include "codec/records/settings.hpp"

namespace zt::app {

// An independent copy of a sign-in (the scope list included), to use after the settings lock is
// released.
[[nodiscard]] records::Auth clone_auth(const records::Auth& auth);

}  // namespace zt::app
