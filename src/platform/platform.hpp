// The bundle of platform facilities that set-up builds once and passes down by reference. Components
// take the narrowest piece they need (a Clock&, a Sealer&), never the whole bundle, and nothing here
// is ever reached through a global.
#pragma once

#include "platform/clock.hpp"
#include "platform/folder_watch.hpp"
#include "platform/folders.hpp"
#include "platform/random.hpp"
#include "platform/sealer.hpp"

namespace zt::platform {

struct Platform {
  Clock& clock;
  Folders& folders;
  Random& random;
  Sealer& sealer;
  FolderWatching& folder_watching;
};

}  // namespace zt::platform
