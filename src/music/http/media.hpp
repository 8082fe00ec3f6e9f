// Answers a request for a downloaded track: the whole file, or the one byte range the browser asks
// for. On a TCP connection the bytes go from the file to the socket with sendfile(2), without a
// copy through the program; on any other stream, in pieces of 64 KiB through one buffer.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "net/stream.hpp"

namespace zt::music {

// The content type by the file name's extension (exact, case-sensitive).
[[nodiscard]] std::string_view media_content_type(const std::filesystem::path& path);

// Writes the whole answer: 200 or 206 with the bytes, 416 for a range outside the file, 404 "gone"
// when the file cannot be opened. `range` is the request's trimmed Range header, if any. Failures
// only end the answer early; `write_timeout` bounds each wait for the client to take more bytes.
void serve_media_range(net::Stream& stream, const std::filesystem::path& path,
                       std::optional<std::string_view> range, std::chrono::milliseconds write_timeout);

// "+5" and "5" read as 5; an empty text, a lone sign, any other character or an overflow is none.
[[nodiscard]] std::optional<std::uint64_t> read_u64_decimal(std::string_view text);

}  // namespace zt::music
