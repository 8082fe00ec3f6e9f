// A stream over bytes in memory for the fuzz targets: reads hand out the input in pieces of a size
// the input itself picks, so readers meet every split of a line; writes are kept.
#pragma once

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "net/stream.hpp"

namespace zt::fuzzing {

class MemoryStream final : public net::Stream {
 public:
  MemoryStream(std::string_view input, std::size_t piece)
      : input_(input), piece_(std::max<std::size_t>(piece, 1)) {}

  Result<net::ReadResult> read_some(std::span<char> buffer, net::Millis) override {
    if (input_.empty() || closed_) return net::ReadResult{.kind = net::ReadResult::Kind::closed};
    const std::size_t n = std::min({buffer.size(), input_.size(), piece_});
    std::memcpy(buffer.data(), input_.data(), n);
    input_.remove_prefix(n);
    return net::ReadResult{.kind = net::ReadResult::Kind::data, .size = n};
  }
  Status write_all(std::string_view bytes, net::Millis) override {
    written_.append(bytes);
    return {};
  }
  void close() override { closed_ = true; }

  [[nodiscard]] const std::string& written() const { return written_; }

 private:
  std::string_view input_;
  std::size_t piece_;
  std::string written_;
  bool closed_ = false;
};

}  // namespace zt::fuzzing
