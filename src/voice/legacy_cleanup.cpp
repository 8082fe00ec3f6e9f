#include "voice/legacy_cleanup.hpp"

#include <string_view>
#include <system_error>
#include <vector>

namespace zt::voice {

void remove_legacy_local_tts(const std::filesystem::path& tts_folder) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  // symlink_status: a link named like a mark counts as there, and is never followed below.
  auto present = [&](const fs::path& path) { return fs::exists(fs::symlink_status(path, ignored)); };
  if (!present(tts_folder / "python" / "python.exe") && !present(tts_folder / "v5_ru.pt")) return;

  // remove_all removes a link itself, not what it points to.
  fs::remove_all(tts_folder / "python", ignored);
  for (const char* name : {"v5_ru.pt", "v5_ru.pt.part", "installed.ok", "tts_server.py", "python.tar.gz"}) {
    fs::remove(tts_folder / name, ignored);
  }
  std::vector<fs::path> recordings;
  for (fs::directory_iterator it(tts_folder, ignored), end; !ignored && it != end; it.increment(ignored)) {
    const std::string name = it->path().filename().string();
    const std::string_view view(name);
    if (view.size() >= 8 && view.starts_with("say-") && view.ends_with(".wav"))
      recordings.push_back(it->path());
  }
  for (const fs::path& recording : recordings) {
    std::error_code each;
    fs::remove(recording, each);
  }
  ignored.clear();
  // Only an empty folder goes.
  fs::remove(tts_folder, ignored);
}

}  // namespace zt::voice
