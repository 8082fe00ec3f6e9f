// The client of the maker's music service: it turns a viewer's link or title into one track, has the
// service prepare that track as a file, and downloads the file to disk, resuming after a broken
// transfer instead of starting again.
//
// Every request carries the maker-service bearer token (sent to the service's own host only) and,
// all but the file download, Accept-Language in the interface language. Failures are texts ready to
// show: translated "music.net.*" messages, or the text the service itself sent.
//
// Thread rules: every member may be called from any thread and blocks the caller; the object keeps
// no state of its own beyond the shared, thread-safe HTTP clients.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "codec/json/value.hpp"
#include "music/queue.hpp"
#include "platform/clock.hpp"
#include "shared/http/clients.hpp"

namespace zt::music {

template <class T>
using Answer = std::expected<T, std::string>;

// The waits of the service's protocol, and the download's size cap; tests shorten the waits a fake
// clock cannot drive and lower the cap.
struct MusicServiceTimes {
  std::chrono::seconds resolve_total{45};
  std::chrono::seconds prepare_total{30};
  std::chrono::seconds job_total{20};
  std::chrono::milliseconds job_poll{700};
  std::chrono::seconds job_limit{900};
  // No byte for this long ends one download attempt.
  std::chrono::milliseconds file_idle{std::chrono::seconds(120)};
  std::array<std::chrono::milliseconds, 3> retry_waits{std::chrono::seconds(1), std::chrono::seconds(2),
                                                       std::chrono::seconds(3)};
  // A track file larger than this (announced, or as it arrives) is refused: "music.net.too_large".
  std::uint64_t most_file_bytes = std::uint64_t(1) << 30;
};

// The failure text of a non-2xx answer: the answer's own non-empty "error", else "music.net.login"
// (401), "music.net.too_many" (429) or "music.net.status" {status}.
[[nodiscard]] std::string music_api_status(long status, const json::Value& answer);

// "mp4" (ftyp), "webm" (EBML), "ogg" (OggS) or "bin", from the file's first bytes.
[[nodiscard]] std::string media_extension(const std::filesystem::path& path);

class MusicService {
 public:
  // `service_base` is the maker's service address without a trailing '/'; the music API lives under
  // its "/music/api". The clients and the clock must outlive the object.
  MusicService(http::HttpClients& clients, std::string_view service_base, platform::Clock& clock,
               MusicServiceTimes times = {});

  // POST base + path with a JSON body; the answer's JSON (a body that is not JSON reads as null).
  // `should_stop` (asked while the request runs; true ends it as "music.net.cancelled") lets the
  // program's end cut a wait that may last the whole time-out.
  [[nodiscard]] Answer<json::Value> music_api_request(std::string_view path, const std::string& token,
                                                      const json::Value& body, std::chrono::seconds timeout,
                                                      const std::function<bool()>& should_stop = {}) const;

  // The one track the service finds for a link or a title.
  [[nodiscard]] Answer<Track> music_resolve(const std::string& token, std::string_view query,
                                            const std::function<bool()>& should_stop = {}) const;

  // Has the service prepare the track and downloads it to `destination` through a ".part" file
  // beside it. `still_wanted` is asked before every piece and while waiting, also during the
  // preparation and the job's polls (false: "cancelled");
  // `progress` gets 0..0.5 while the service prepares, 0.5..1 while the file arrives. Both run on
  // the calling thread. No part file is left after a cancel, when every attempt broke off, or when
  // the file would pass `most_file_bytes` ("music.net.too_large", with no further attempt).
  [[nodiscard]] Answer<void> music_fetch(const std::string& token, const std::string& track_id, bool video,
                                         std::uint32_t max_height, const std::filesystem::path& destination,
                                         const std::function<bool()>& still_wanted,
                                         const std::function<void(float)>& progress) const;

  [[nodiscard]] const std::string& base() const { return base_; }

 private:
  [[nodiscard]] http::Request authorised(std::string method, std::string url, const std::string& token,
                                         bool with_language) const;
  enum class Attempt { done, retry, stop };
  [[nodiscard]] Answer<void> download(const std::string& token, const std::string& job,
                                      const std::filesystem::path& destination,
                                      const std::function<bool()>& still_wanted,
                                      const std::function<void(float)>& progress) const;

  http::HttpClients& clients_;
  std::string base_;
  std::string host_;
  platform::Clock& clock_;
  MusicServiceTimes times_;
};

// The job id as one path segment: every byte but the unreserved ones percent-encoded, and "." or
// ".." spelt out so that no one resolves it as a dot segment.
[[nodiscard]] std::string job_segment(std::string_view job);

}  // namespace zt::music
