// Linked into the tests that open windows.
#include <cstdlib>

// The toolkit's libraries keep caches for the life of the process (font configuration, the
// JavaScript engine's atom tables) that the leak checker sees as leaks at exit. Only those
// libraries' own allocations are excused; a leak through our code keeps its frames and is still
// reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libwebkit2gtk-4.1.so\n";
}

namespace {

// The accessibility bridge talks to a bus the test machine does not have and leaks while failing
// to; the tests do not need it.
[[maybe_unused]] const int no_at_bridge = ::setenv("NO_AT_BRIDGE", "1", 0);

// Xvfb has no GPU: WebKit's web process starts about a second sooner when it paints with the CPU
// than when it first sets up GL on the software rasteriser. (Its children inherit these.)
[[maybe_unused]] const int no_dmabuf = ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
[[maybe_unused]] const int cpu_painting = ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);

}  // namespace
