// The small records shared by the sections: rewards, rules, audiences, streaks, the tutorial state,
// the Twitch sign-in and the key-action groups.
#include "codec/read/driver_text.hpp"
#include "codec/read/driver_value.hpp"

namespace zt::read {

ZT_READ_RECORD(records::Reward, )
ZT_READ_RECORD(records::Rule, )
ZT_READ_RECORD(records::Who, )
ZT_READ_RECORD(records::Streak, )
ZT_READ_RECORD(records::Tutor, )
ZT_READ_RECORD(records::Auth, )
ZT_READ_RECORD(records::Group, )
ZT_READ_LIST(std::string, )
ZT_READ_LIST(records::Rule, )
ZT_READ_LIST(records::Group, )

}  // namespace zt::read
