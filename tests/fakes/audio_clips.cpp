/*
 * Runs ffmpeg through the shell, reads the clip from its standard output and keeps the bytes in a
 * process-wide map keyed by all five spec fields, so a repeated spec starts no second process.
 */
#include "fakes/audio_clips.hpp"

#include <cstdio>
#include <map>
#include <mutex>
#include <tuple>

namespace zt::fakes {

std::string audio_clip(const ClipSpec& spec) {
  static std::mutex mutex;
  static std::map<std::tuple<std::string, double, int, int, int>, std::string> made;
  const auto key = std::tuple(spec.format, spec.seconds, spec.rate, spec.channels, spec.frequency);
  std::lock_guard lock(mutex);
  if (auto found = made.find(key); found != made.end()) return found->second;

  const std::string command =
      "ffmpeg -nostdin -loglevel error -f lavfi -i 'sine=frequency=" + std::to_string(spec.frequency) +
      ":duration=" + std::to_string(spec.seconds) + "' -ar " + std::to_string(spec.rate) + " -ac " +
      std::to_string(spec.channels) + " -f " + spec.format + " pipe:1";
  std::string bytes;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) bytes.append(buffer, n);
    // A non-zero exit drops what was read, so a partial clip is not returned as a whole one.
    if (::pclose(pipe) != 0) bytes.clear();
  }
  made[key] = bytes;
  return bytes;
}

}  // namespace zt::fakes
