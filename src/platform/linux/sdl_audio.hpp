// The sound facility on SDL2 audio (output) and FFmpeg (decoding).
//
// SDL's audio subsystem starts on the first use; when no driver starts (no sound server, no card),
// listing is empty and opening fails with "audio.no_device", and a later call tries again. Each sink
// opens its own SDL device in 32-bit float at the device's rate and channel count; SDL's audio
// stream converts what is appended.
//
// SDL_AUDIODRIVER chooses the driver as SDL documents ("disk" with SDL_DISKAUDIOFILE, "dummy").
#pragma once

#include "platform/audio.hpp"

namespace zt::platform {

class SdlAudio final : public Audio {
 public:
  SdlAudio() = default;
  ~SdlAudio() override;
  SdlAudio(const SdlAudio&) = delete;
  SdlAudio& operator=(const SdlAudio&) = delete;

  [[nodiscard]] std::vector<std::string> list_output_device_names() override;
  [[nodiscard]] Result<std::unique_ptr<AudioSink>> open_output(const std::string& name) override;
  [[nodiscard]] Result<DecodedAudio> decode_audio(std::string_view bytes) override;
  [[nodiscard]] Result<std::unique_ptr<AudioDecoder>> open_decoder(const std::filesystem::path& path,
                                                                   std::string_view extension) override;

 private:
  bool started_ = false;
};

}  // namespace zt::platform
