/*
 * Forwards sound calls to an Audio object made by a shared library, which is loaded on demand. The
 * forwarding methods first go through module_audio(), where simultaneous first callers wait for
 * one single attempt. After it audio_ and why_ no longer change, so they are read without a lock.
 */
#include "platform/linux/loaded_audio.hpp"

#include <dlfcn.h>

#include "platform/linux/audio_module.hpp"

namespace zt::platform {

LoadedAudio::LoadedAudio(std::vector<std::filesystem::path> module_paths) : paths_(std::move(module_paths)) {}

// The module's library stays mapped after this: its objects are gone, but code of it may still be on
// a stack that SDL's own threads unwind.
LoadedAudio::~LoadedAudio() = default;

// The lambda also returns normally when no path worked, which marks the flag as done and makes the
// failure final.
Audio* LoadedAudio::module_audio() {
  std::call_once(once_, [this] {
    std::string reasons;
    for (const auto& path : paths_) {
      // RTLD_NOW resolves functions here, so a missing one fails the load with a reason instead of
      // ending the process at a later call.
      void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!library) {
        // Asked once and kept, because dlerror() clears its message when read.
        const char* error = ::dlerror();
        if (!reasons.empty()) reasons += "; ";
        reasons += error ? error : path.string();
        continue;
      }
      // A library without the entry point and one whose entry point returns null are treated
      // alike: the next path gets its turn.
      auto* make = reinterpret_cast<AudioModuleMake>(::dlsym(library, kAudioModuleEntry));
      Audio* made = make ? make() : nullptr;
      if (!made) {
        if (!reasons.empty()) reasons += "; ";
        reasons += path.string() + ": not a sound module";
        continue;
      }
      audio_.reset(made);
      loaded_.store(true);
      return;
    }
    why_ = "the sound module could not be loaded (" + (reasons.empty() ? std::string("no path") : reasons) + ")";
  });
  return audio_.get();
}

// Reads only the flag, so asking does not load anything.
bool LoadedAudio::loaded() const {
  return loaded_.load();
}

std::vector<std::string> LoadedAudio::list_output_device_names() {
  Audio* audio = module_audio();
  return audio ? audio->list_output_device_names() : std::vector<std::string>{};
}

Result<std::unique_ptr<AudioSink>> LoadedAudio::open_output(const std::string& name) {
  Audio* audio = module_audio();
  if (!audio) return fail("audio.no_device", {{"error", why_}});
  return audio->open_output(name);
}

Result<DecodedAudio> LoadedAudio::decode_audio(std::string_view bytes) {
  Audio* audio = module_audio();
  if (!audio) return fail("audio.bad_data", {{"error", why_}});
  return audio->decode_audio(bytes);
}

Result<std::unique_ptr<AudioDecoder>> LoadedAudio::open_decoder(const std::filesystem::path& path,
                                                                std::string_view extension) {
  Audio* audio = module_audio();
  if (!audio) return fail("audio.bad_data", {{"error", why_}});
  return audio->open_decoder(path, extension);
}

// The link leads to the running program: for /opt/app/bin/run the module is looked for in
// /opt/app/bin. An empty list ends up as "no path" in the reason.
std::vector<std::filesystem::path> audio_module_paths() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return {self.parent_path() / kAudioModuleFile};
}

}  // namespace zt::platform
