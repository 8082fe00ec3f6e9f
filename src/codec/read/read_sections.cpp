// The roulette and Twitch-event sections, and the step lists they and the rules hold.
#include "codec/read/driver_text.hpp"
#include "codec/read/driver_value.hpp"

namespace zt::read {

ZT_READ_RECORD(records::RouletteOption, )
ZT_READ_RECORD(records::Roulette, )
ZT_READ_RECORD(records::EventAction, )
ZT_READ_RECORD(records::TwitchEvents, )
ZT_READ_LIST(records::RouletteOption, )
ZT_READ_LIST(records::Step, )

}  // namespace zt::read
