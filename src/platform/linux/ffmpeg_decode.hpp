// Decoding a whole audio file held in memory with FFmpeg (libavformat, libavcodec, libswresample),
// to interleaved floats at the file's own rate and channel count.
//
// Thread rules: any thread, concurrently (each call has its own contexts).
#pragma once

#include <string_view>

#include "core/result.hpp"
#include "platform/audio.hpp"

namespace zt::platform {

// A WAV header is read as WAV first; anything else is probed. Fails with "audio.bad_data" {error}.
[[nodiscard]] Result<DecodedAudio> ffmpeg_decode_audio(std::string_view bytes);

// A media file decoded piece by piece through 64 KiB buffered reads (see AudioDecoder).
[[nodiscard]] Result<std::unique_ptr<AudioDecoder>> ffmpeg_open_decoder(const std::filesystem::path& path,
                                                                        std::string_view extension);

// True when the bytes begin with a RIFF header of the WAVE form.
[[nodiscard]] bool has_wav_header(std::string_view bytes);

}  // namespace zt::platform
