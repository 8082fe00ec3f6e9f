// The sound facility from the sound module (SDL's output and FFmpeg's decoders in a library of their
// own), loaded at the first call that needs it: a start that plays nothing maps neither library.
//
// The module is looked for at each given path in turn; the first that loads is kept for the
// process's life. When none loads, the facility is one without devices or decoders: listing is
// empty, opening fails with "audio.no_device" and decoding with "audio.bad_data", each carrying the
// loader's reason, and no later call tries again.
//
// Thread rules: as Audio's, every member from any thread; the first calls at once load it once.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio.hpp"

namespace zt::platform {

class LoadedAudio final : public Audio {
 public:
  explicit LoadedAudio(std::vector<std::filesystem::path> module_paths);
  ~LoadedAudio() override;
  LoadedAudio(const LoadedAudio&) = delete;
  LoadedAudio& operator=(const LoadedAudio&) = delete;

  [[nodiscard]] std::vector<std::string> list_output_device_names() override;
  [[nodiscard]] Result<std::unique_ptr<AudioSink>> open_output(const std::string& name) override;
  [[nodiscard]] Result<DecodedAudio> decode_audio(std::string_view bytes) override;
  [[nodiscard]] Result<std::unique_ptr<AudioDecoder>> open_decoder(const std::filesystem::path& path,
                                                                   std::string_view extension) override;

  // Whether the module is loaded now (it is not before the first call that needs it).
  [[nodiscard]] bool loaded() const;

 private:
  Audio* module_audio();

  std::vector<std::filesystem::path> paths_;
  std::once_flag once_;
  std::unique_ptr<Audio> audio_;
  std::string why_;  // set once, under once_, when no module loaded
  std::atomic<bool> loaded_{false};
};

// The sound module's file beside the running program (none when the program's own path is unknown).
[[nodiscard]] std::vector<std::filesystem::path> audio_module_paths();

}  // namespace zt::platform
