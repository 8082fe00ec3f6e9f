// The key-action section: key actions, their per-game lists and the section itself.
#include "codec/read/driver_text.hpp"
#include "codec/read/driver_value.hpp"

namespace zt::read {

ZT_READ_RECORD(records::AiAction, )
ZT_READ_RECORD(records::Ai, )
ZT_READ_LIST(records::AiAction, )

}  // namespace zt::read
