// The start task: what set-up leaves to a thread of its own because it may wait on the shared
// keyring's lock, so that the window is shown without waiting for it.
#pragma once

#include <string>

#include "app/bridge_tools.hpp"
#include "app/state.hpp"
#include "zav/keyring/keyring.hpp"
#include "zav/registry/app_registry.hpp"

namespace zt::app {

// This program's entry in the maker's list of applications, for the executable at `exe`.
[[nodiscard]] zav::AppEntry program_entry(std::string exe);

// The full path of the running executable; "" when the system does not say.
[[nodiscard]] std::string own_executable();

// Registers the program in the maker's list (and its registry record), starts the local bridge with
// the program's tools, the link to the chat river and asks for a rewards sync. A failed registration is
// logged
// ("start.keyring_failed") and the rest still runs; so does a bridge that cannot start
// ("bridge.failed"). Without a keyring (its folder could not be resolved) nothing runs.
void start_services(State& state, const keyring::Keyring* keyring, const std::string& exe,
                    BridgeToolEffects effects = {}, bridge::BridgeOptions bridge_options = {});

}  // namespace zt::app
