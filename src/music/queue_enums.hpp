// Where a music request came from and where its track stands, as the music state reports them.
#pragma once

#include <cstdint>

namespace zt::music {

enum class RequestSource : std::uint8_t { donation, points, chat, streamer };
enum class ItemStatus : std::uint8_t { pending, queued, fetching, ready, playing, failed };

}  // namespace zt::music
