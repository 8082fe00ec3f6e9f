// The voice section and its commands.
#include "codec/read/driver_text.hpp"
#include "codec/read/driver_value.hpp"

namespace zt::read {

ZT_READ_RECORD(records::TtsCommand, )
ZT_READ_RECORD(records::Tts, )
ZT_READ_LIST(records::TtsCommand, )

}  // namespace zt::read
