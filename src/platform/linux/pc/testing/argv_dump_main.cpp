// zt_argv_dump OUT ARGS...: writes every argument after OUT to the file OUT, each ending in a NUL,
// so that a test sees exactly the vector a program was started with.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string_view out_path = argv[1];
  std::FILE* out = std::fopen((std::string(out_path) + ".part").c_str(), "wb");
  if (out == nullptr) return 1;
  for (int i = 2; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, out);
  std::fclose(out);
  return std::rename((std::string(out_path) + ".part").c_str(), std::string(out_path).c_str()) == 0 ? 0 : 1;
}
