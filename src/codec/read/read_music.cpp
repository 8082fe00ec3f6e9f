// The music section and its four sources.
#include "codec/read/driver_text.hpp"
#include "codec/read/driver_value.hpp"

namespace zt::read {

ZT_READ_RECORD(records::DonationSource, )
ZT_READ_RECORD(records::PointsSource, )
ZT_READ_RECORD(records::ChatSource, )
ZT_READ_RECORD(records::OverlayLook, )
ZT_READ_RECORD(records::MusicConfig, )

}  // namespace zt::read
