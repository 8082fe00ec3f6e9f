// Fuzzes the bridge's request head: read from a stream in pieces the input's first byte picks, and
// fed to the head parser byte by byte, both must agree; then the checks every route runs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "memory_stream.hpp"
#include "zav/bridge/request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using namespace zt::bridge;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  zt::fuzzing::MemoryStream stream(bytes, piece);
  BufferedReader reader(stream, zt::net::Millis(0));
  const auto request = bridge_read_request(reader);

  BridgeHeadParser parser;
  BridgeHeadParser::Step step = BridgeHeadParser::Step::more;
  for (char c : bytes) {
    step = parser.feed(c);
    if (step != BridgeHeadParser::Step::more) break;
  }
  FUZZ_REQUIRE(request.has_value() == (step == BridgeHeadParser::Step::done));
  if (!request) return 0;
  FUZZ_REQUIRE(request->method == parser.request().method);
  FUZZ_REQUIRE(request->target == parser.request().target);
  FUZZ_REQUIRE(request->headers == parser.request().headers);

  (void)bridge_header_value(*request, "content-length");
  (void)bridge_has_header(*request, "Origin");
  (void)bridge_host_is_ours(*request, 17300);
  const auto failure = bridge_check_request(*request, 17300, "key");
  if (failure) FUZZ_REQUIRE(failure->status == 401 || failure->status == 403);
  return 0;
}
