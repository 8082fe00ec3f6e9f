// Removes what an older local speech engine left in the tts folder (a private Python runtime, its
// model and its temporary recordings). Nothing is ever installed here; the program speaks through
// the maker's speech service.
#pragma once

#include <filesystem>

namespace zt::voice {

// When "python/python.exe" or "v5_ru.pt" is in `tts_folder`: removes the folder "python", the
// engine's named files and every "say-*.wav" directly in it (names compared byte for byte), then
// the folder itself when it is empty by then. Links are removed, never followed. Every failure is
// ignored; a later start tries again while one of the two marks is still there.
void remove_legacy_local_tts(const std::filesystem::path& tts_folder);

}  // namespace zt::voice
