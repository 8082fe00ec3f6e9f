/*
 * Reads and sets the brightness of the monitors ddcutil lists, opening each one just for its turn.
 * Both public methods hold the mutex for a whole pass and add one result per listed monitor, so a
 * position means the same monitor in both as long as the list stays the same.
 */
#include "platform/linux/pc/ddc_monitors.hpp"

#include <ddcutil_c_api.h>

#include <functional>
#include <memory>

namespace zt::platform::linux_ddc {
namespace {

constexpr DDCA_Vcp_Feature_Code kBrightness = 0x10;

// Calls `each` with the position and an open handle (or nullptr when it cannot be opened) of every
// monitor ddcutil detects, in its display-number order.
void for_each_monitor(const std::function<void(std::size_t, DDCA_Display_Handle)>& each) {
  DDCA_Display_Info_List* list = nullptr;
  // Without a list the callback never runs, and the callers return an empty vector.
  if (ddca_get_display_info_list2(false, &list) != 0 || list == nullptr) return;
  std::unique_ptr<DDCA_Display_Info_List, void (*)(DDCA_Display_Info_List*)> owned(
      list, ddca_free_display_info_list);
  for (int i = 0; i < list->ct; ++i) {
    DDCA_Display_Handle handle = nullptr;
    // A monitor that cannot be opened is still reported, because skipping it would shift the
    // positions of those after it.
    if (ddca_open_display2(list->info[i].dref, true, &handle) != 0) handle = nullptr;
    each(static_cast<std::size_t>(i), handle);
    if (handle != nullptr) ddca_close_display(handle);
  }
}

}  // namespace

std::vector<MonitorBrightness> DdcMonitors::read_brightness() {
  std::lock_guard guard(mutex_);
  std::vector<MonitorBrightness> out;
  for_each_monitor([&](std::size_t, DDCA_Display_Handle handle) {
    MonitorBrightness reading;
    DDCA_Non_Table_Vcp_Value value{};
    // A failed read leaves the default reading in this place. Each value comes as two bytes: sh 1
    // and sl 44 give 1 * 256 + 44 = 300.
    if (handle != nullptr && ddca_get_non_table_vcp_value(handle, kBrightness, &value) == 0) {
      // The feature's own minimum is 0; monitors report the maximum and the current value.
      reading = {true, 0, static_cast<std::uint32_t>(value.sh << 8 | value.sl),
                 static_cast<std::uint32_t>(value.mh << 8 | value.ml)};
    }
    out.push_back(reading);
  });
  return out;
}

std::vector<bool> DdcMonitors::write_brightness(const std::vector<std::optional<std::uint32_t>>& values) {
  std::lock_guard guard(mutex_);
  std::vector<bool> accepted;
  for_each_monitor([&](std::size_t i, DDCA_Display_Handle handle) {
    bool done = false;
    // A position beyond the list or without a value leaves the monitor untouched and reports
    // false, just like a refused write.
    if (handle != nullptr && i < values.size() && values[i]) {
      // Limited to what two bytes hold: 70000 becomes 65535, where plain truncation would send
      // 4464.
      const std::uint32_t v = std::min<std::uint32_t>(*values[i], 0xFFFF);
      done = ddca_set_non_table_vcp_value(handle, kBrightness, static_cast<std::uint8_t>(v >> 8),
                                          static_cast<std::uint8_t>(v & 0xFF)) == 0;
    }
    accepted.push_back(done);
  });
  return accepted;
}

}  // namespace zt::platform::linux_ddc
