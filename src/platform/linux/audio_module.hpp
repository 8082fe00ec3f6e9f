// The sound module's one entry point, as the program looks it up after loading the library.
#pragma once

#include "platform/audio.hpp"

namespace zt::platform {

inline constexpr const char* kAudioModuleFile = "libzav-tiller-audio.so";
inline constexpr const char* kAudioModuleEntry = "zt_audio_module_make";

// Makes the module's sound facility (SDL's output, FFmpeg's decoders); the caller owns it. Null when
// it cannot be made.
using AudioModuleMake = Audio* (*)();

}  // namespace zt::platform
