// The sound module: SDL's output and FFmpeg's decoders in a library the program loads only when it
// first plays or decodes something (see loaded_audio.hpp).
#include <new>

#include "platform/linux/audio_module.hpp"
#include "platform/linux/sdl_audio.hpp"

extern "C" __attribute__((visibility("default"))) zt::platform::Audio* zt_audio_module_make() {
  return new (std::nothrow) zt::platform::SdlAudio();
}
