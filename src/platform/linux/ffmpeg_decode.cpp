/*
 * Turns encoded audio into interleaved 32-bit float samples with FFmpeg, either a whole clip held
 * in memory or a file piece by piece. Both ways build the same chain: a reader behind FFmpeg's
 * custom input, the demuxer, the decoder, and a resampler that keeps the rate and channel count,
 * with append_frame() collecting its output. ffmpeg_decode_audio() runs the chain to its end in
 * one call, while ffmpeg_open_decoder() returns an object that keeps it alive between next() and
 * seek(). The demuxer reads through the input and the input through the reader, so they must be
 * released in that order.
 */
#include "platform/linux/ffmpeg_decode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace zt::platform {

namespace {

constexpr int kIoBufferSize = 32 * 1024;
// A decoded file larger than this (about 45 minutes of 48 kHz stereo) is refused rather than
// growing without bound on a hostile input.
constexpr std::size_t kMaxSamples = std::size_t{256} * 1024 * 1024 / sizeof(float);

// FFmpeg's closing functions take the address of a pointer so that they can null it; here that is
// the deleter's own parameter. The custom input survives this call, because AVFMT_FLAG_CUSTOM_IO
// leaves it to its owner.
struct FormatCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct IoCloser {
  void operator()(AVIOContext* io) const {
    // FFmpeg may have replaced the buffer it was given, so the one freed is the context's current
    // buffer, not the pointer first allocated. avio_context_free() does not free it.
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct CodecCloser {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameCloser {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketCloser {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct SwrCloser {
  void operator()(SwrContext* context) const { swr_free(&context); }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using IoPtr = std::unique_ptr<AVIOContext, IoCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketCloser>;
using SwrPtr = std::unique_ptr<SwrContext, SwrCloser>;

std::string av_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Wraps a reason in the "audio.bad_data" failure, with the text under "error". Running out of
// memory while a chain is built for a clip is reported this way too.
std::unexpected<Fail> bad_data(std::string error) {
  return fail("audio.bad_data", {{"error", std::move(error)}});
}

// The bytes as FFmpeg's custom input: reads and seeks inside the span.
struct MemoryReader {
  // Only a view: the caller's bytes must outlive the reader and the input context that points at
  // it.
  std::string_view bytes;
  std::size_t at = 0;

  static int read(void* opaque, std::uint8_t* buffer, int size) {
    auto* self = static_cast<MemoryReader*>(opaque);
    const std::size_t left = self->bytes.size() - self->at;
    // The end must be reported as AVERROR_EOF; a custom read function may not return 0 for it.
    if (left == 0) return AVERROR_EOF;
    const std::size_t n = std::min(left, static_cast<std::size_t>(size));
    std::memcpy(buffer, self->bytes.data() + self->at, n);
    self->at += n;
    return static_cast<int>(n);
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<MemoryReader*>(opaque);
    const auto size = static_cast<std::int64_t>(self->bytes.size());
    // AVSEEK_SIZE asks for the total size and must not move the position.
    if ((whence & AVSEEK_SIZE) != 0) return size;
    std::int64_t target = 0;
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET: target = offset; break;
      case SEEK_CUR: target = static_cast<std::int64_t>(self->at) + offset; break;
      case SEEK_END: target = size + offset; break;
      default: return -1;
    }
    // A target equal to the size is allowed, and the next read then reports the end. Since `at`
    // never passes the size, the subtraction in read() cannot wrap around.
    if (target < 0 || target > size) return -1;
    self->at = static_cast<std::size_t>(target);
    return target;
  }
};

void quiet_ffmpeg_once() {
  // The log level is global to FFmpeg in this process; call_once keeps threads that decode at the
  // same time from setting it twice.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// Converts one decoded frame and appends it to `out`.
Status append_frame(SwrContext* swr, const AVFrame* frame, int channels, DecodedAudio& out) {
  // An upper bound on the samples per channel, counting what the resampler still holds; the vector
  // is cut to the real number after the conversion.
  const int capacity = swr_get_out_samples(swr, frame->nb_samples);
  if (capacity < 0) return bad_data(av_text(capacity));
  const std::size_t before = out.samples.size();
  const std::size_t room = static_cast<std::size_t>(capacity) * static_cast<std::size_t>(channels);
  // The limit counts floats over all channels: 256 MiB / 4 = 67,108,864, which 48 kHz stereo
  // (96,000 a second) reaches after about 699 seconds. It is tested before the vector grows, and
  // on failure `out` keeps what it had.
  if (before + room > kMaxSamples) return bad_data("the audio is too long");
  out.samples.resize(before + room);
  // The output is interleaved, so there is a single plane and one pointer is enough. It is taken
  // after the resize, which may move the samples.
  auto* target = reinterpret_cast<std::uint8_t*>(out.samples.data() + before);
  const int made = swr_convert(swr, &target, capacity,
                               frame ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr,
                               frame ? frame->nb_samples : 0);
  if (made < 0) {
    out.samples.resize(before);
    return bad_data(av_text(made));
  }
  // swr_convert counts samples per channel: 1152 from a stereo frame keep 2304 floats.
  out.samples.resize(before + static_cast<std::size_t>(made) * static_cast<std::size_t>(channels));
  return ok();
}

}  // namespace

// Bytes 4 to 7 hold the RIFF size and are not looked at, so a header with a wrong or placeholder
// size still counts as WAV.
bool has_wav_header(std::string_view bytes) {
  return bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WAVE";
}

// Decodes a whole clip in one call. Every failure carries "audio.bad_data"; the bytes are only
// read during the call, so the caller need not keep them afterwards.
Result<DecodedAudio> ffmpeg_decode_audio(std::string_view bytes) {
  quiet_ffmpeg_once();
  if (bytes.empty()) return bad_data("no data");

  MemoryReader reader{bytes};
  auto* io_buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
  if (io_buffer == nullptr) return bad_data(av_text(AVERROR(ENOMEM)));
  // From here the context owns the buffer and IoCloser frees both; only when the allocation fails
  // must the buffer be freed by hand.
  IoPtr io(avio_alloc_context(io_buffer, kIoBufferSize, 0, &reader, &MemoryReader::read, nullptr,
                              &MemoryReader::seek));
  if (!io) {
    av_free(io_buffer);
    return bad_data(av_text(AVERROR(ENOMEM)));
  }

  AVFormatContext* raw_format = avformat_alloc_context();
  if (raw_format == nullptr) return bad_data(av_text(AVERROR(ENOMEM)));
  raw_format->pb = io.get();
  raw_format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // A WAV header picks the demuxer outright, so FFmpeg does not probe the content; anything else
  // is probed.
  const AVInputFormat* forced = has_wav_header(bytes) ? av_find_input_format("wav") : nullptr;
  // On failure avformat_open_input frees the context itself.
  if (int rc = avformat_open_input(&raw_format, nullptr, forced, nullptr); rc < 0)
    return bad_data(av_text(rc));
  // Declared after `io` and `reader`, so it is destroyed before them, while the input it points to
  // still exists.
  FormatPtr format(raw_format);
  if (int rc = avformat_find_stream_info(format.get(), nullptr); rc < 0) return bad_data(av_text(rc));

  const AVCodec* codec = nullptr;
  const int stream_index = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (stream_index < 0 || codec == nullptr)
    return bad_data(av_text(stream_index < 0 ? stream_index : AVERROR_DECODER_NOT_FOUND));
  const AVStream* stream = format->streams[stream_index];

  CodecPtr decoder(avcodec_alloc_context3(codec));
  if (!decoder) return bad_data(av_text(AVERROR(ENOMEM)));
  if (int rc = avcodec_parameters_to_context(decoder.get(), stream->codecpar); rc < 0)
    return bad_data(av_text(rc));
  if (int rc = avcodec_open2(decoder.get(), codec, nullptr); rc < 0) return bad_data(av_text(rc));

  const int rate = decoder->sample_rate;
  int channels = decoder->ch_layout.nb_channels;
  if (rate <= 0 || channels <= 0) return bad_data("no sample rate or channels");

  AVChannelLayout in_layout{};
  // Some files give only a channel count without saying which speaker each channel is for; the
  // resampler needs a real layout, so the default one for that count is used.
  if (decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_default(&in_layout, channels);
  } else if (int rc = av_channel_layout_copy(&in_layout, &decoder->ch_layout); rc < 0) {
    return bad_data(av_text(rc));
  }
  AVChannelLayout out_layout{};
  av_channel_layout_default(&out_layout, channels);
  SwrContext* raw_swr = nullptr;
  // The rate is the same on both sides, so the work left is turning the decoder's sample format,
  // often one plane per channel, into interleaved floats.
  int rc = swr_alloc_set_opts2(&raw_swr, &out_layout, AV_SAMPLE_FMT_FLT, rate, &in_layout,
                               decoder->sample_fmt, rate, 0, nullptr);
  av_channel_layout_uninit(&in_layout);
  av_channel_layout_uninit(&out_layout);
  // Taken over before `rc` is checked, so an error return frees whatever was allocated.
  SwrPtr swr(raw_swr);
  if (rc < 0) return bad_data(av_text(rc));
  if (rc = swr_init(swr.get()); rc < 0) return bad_data(av_text(rc));

  DecodedAudio out;
  out.rate = rate;
  out.channels = channels;
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!packet || !frame) return bad_data(av_text(AVERROR(ENOMEM)));

  // Drains every frame the decoder has ready; a changed channel count mid-file is refused.
  auto drain = [&]() -> Status {
    for (;;) {
      int got = avcodec_receive_frame(decoder.get(), frame.get());
      // EAGAIN means the decoder wants another packet, EOF that it has been flushed; both end this
      // round without an error.
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return ok();
      if (got < 0) return bad_data(av_text(got));
      // The resampler was set up for one rate and channel count, and `out` can describe only one.
      if (frame->ch_layout.nb_channels != channels || frame->sample_rate != rate) {
        av_frame_unref(frame.get());
        return bad_data("the audio changes its format");
      }
      Status appended = append_frame(swr.get(), frame.get(), channels, out);
      av_frame_unref(frame.get());
      if (!appended) return appended;
    }
  };

  // Set once the decoder accepts a packet; it separates a file that breaks off part-way from one
  // that cannot be read at all.
  bool decoded_any = false;
  for (;;) {
    int read = av_read_frame(format.get(), packet.get());
    if (read == AVERROR_EOF) break;
    if (read < 0) {
      // A file cut short still gives what was read before the break.
      if (decoded_any) break;
      return bad_data(av_text(read));
    }
    if (packet->stream_index == stream_index) {
      int sent = avcodec_send_packet(decoder.get(), packet.get());
      // The same packet object is filled again by the next av_read_frame, so its data is released
      // on each pass.
      av_packet_unref(packet.get());
      // A damaged packet in the middle is skipped, as players do.
      if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) return bad_data(av_text(sent));
      if (sent >= 0) decoded_any = true;
      ZT_TRY(drain());
    } else {
      av_packet_unref(packet.get());
    }
  }
  // A null packet tells the decoder that no more input comes, so that it gives out the frames it
  // was holding back.
  avcodec_send_packet(decoder.get(), nullptr);
  ZT_TRY(drain());
  // What the resampler still holds.
  for (;;) {
    const std::size_t before = out.samples.size();
    // An upper bound that can stay above zero when nothing more comes out, so the loop also ends
    // once a conversion makes no samples.
    const int pending = swr_get_out_samples(swr.get(), 0);
    if (pending <= 0) break;
    out.samples.resize(before + static_cast<std::size_t>(pending) * static_cast<std::size_t>(channels));
    auto* target = reinterpret_cast<std::uint8_t*>(out.samples.data() + before);
    const int made = swr_convert(swr.get(), &target, pending, nullptr, 0);
    out.samples.resize(before +
                       static_cast<std::size_t>(std::max(made, 0)) * static_cast<std::size_t>(channels));
    if (made <= 0) break;
  }
  // Reached when the container opened but no packet gave a sample, for example when all of them
  // were damaged.
  if (out.samples.empty()) return bad_data("no audio samples");
  return out;
}

}  // namespace zt::platform

namespace zt::platform {
namespace {

constexpr int kFileBufferSize = 64 * 1024;

// The file as FFmpeg's custom input, read through our own 64 KiB buffer.
struct FileReader {
  int fd = -1;
  ~FileReader() {
    if (fd >= 0) ::close(fd);
  }
  static int read(void* opaque, std::uint8_t* buffer, int size) {
    auto* self = static_cast<FileReader*>(opaque);
    for (;;) {
      // A signal can interrupt the read before any byte arrives; that is retried, because FFmpeg
      // would take an error as the end of the input.
      const ssize_t n = ::read(self->fd, buffer, static_cast<std::size_t>(size));
      if (n > 0) return static_cast<int>(n);
      if (n == 0) return AVERROR_EOF;
      if (errno != EINTR) return AVERROR(errno);
    }
  }
  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<FileReader*>(opaque);
    // The size comes from fstat, which leaves the file position alone, unlike a seek to the end.
    if ((whence & AVSEEK_SIZE) != 0) {
      struct stat info {};
      return ::fstat(self->fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
    }
    // AVSEEK_FORCE is FFmpeg's own flag and lseek would reject it; the remaining values are the
    // ordinary SEEK_ constants.
    return ::lseek(self->fd, offset, whence & ~AVSEEK_FORCE);
  }
};

// Decodes one file step by step. The order of the members matters: they are destroyed from the
// last to the first, so the demuxer closes before its input, and the input before the reader that
// holds the descriptor. next() and seek() change the same demuxer and decoder state without a
// lock, so calls must not overlap.
class FfmpegFileDecoder final : public AudioDecoder {
 public:
  std::unique_ptr<FileReader> reader;
  IoPtr io;
  FormatPtr format;
  CodecPtr decoder;
  SwrPtr swr;
  // Allocated together with the object, where failure cannot be reported; ffmpeg_open_decoder()
  // checks both before it hands the object out.
  PacketPtr packet{av_packet_alloc()};
  FramePtr frame{av_frame_alloc()};
  int stream_index = -1;
  int rate_ = 0;
  int channels_ = 0;
  double duration_ = 0;
  // Set at the end of the track or at an error that ends it; next() then returns nothing until
  // seek() clears it.
  bool finished_ = false;

  [[nodiscard]] int rate() const override { return rate_; }
  [[nodiscard]] int channels() const override { return channels_; }
  [[nodiscard]] double duration() const override { return duration_; }

  // Returns the samples of at least one frame, reading as many packets as that takes. An empty
  // vector means the track has ended, because the loop stops without samples only when finished_
  // is set. Each call starts a new buffer, so the size limit in append_frame() applies to one call
  // and not to the whole track.
  std::vector<float> next() override {
    DecodedAudio out;
    out.rate = rate_;
    out.channels = channels_;
    while (!finished_ && out.samples.empty()) {
      // Frames the decoder already holds come first.
      for (;;) {
        const int got = avcodec_receive_frame(decoder.get(), frame.get());
        if (got == AVERROR(EAGAIN)) break;
        // Covers AVERROR_EOF as well as real decoding errors; either way, samples already
        // collected in this call are still returned.
        if (got < 0) {
          finished_ = true;
          break;
        }
        // A frame whose rate or channel count differs from what rate() and channels() promise is
        // left out and the track goes on, whereas ffmpeg_decode_audio() fails there.
        if (frame->nb_samples > 0 && frame->ch_layout.nb_channels == channels_ &&
            frame->sample_rate == rate_) {
          if (!append_frame(swr.get(), frame.get(), channels_, out)) finished_ = true;
        }
        av_frame_unref(frame.get());
      }
      if (!out.samples.empty() || finished_) break;
      const int read = av_read_frame(format.get(), packet.get());
      if (read < 0) {
        // The end, or a read error that ends the track: drain what the decoder still holds.
        avcodec_send_packet(decoder.get(), nullptr);
        for (;;) {
          const int got = avcodec_receive_frame(decoder.get(), frame.get());
          if (got < 0) break;
          if (frame->nb_samples > 0 && frame->ch_layout.nb_channels == channels_ &&
              frame->sample_rate == rate_) {
            (void)append_frame(swr.get(), frame.get(), channels_, out);
          }
          av_frame_unref(frame.get());
        }
        finished_ = true;
        break;
      }
      // Packets of other streams, such as embedded cover art, are read past.
      if (packet->stream_index == stream_index) {
        const int sent = avcodec_send_packet(decoder.get(), packet.get());
        // A damaged packet is skipped; any other failure ends the track.
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) finished_ = true;
      }
      av_packet_unref(packet.get());
    }
    return std::move(out.samples);
  }

  // Moves to the last seekable point at or before `seconds`; nothing is trimmed, so the next
  // samples may start a little earlier than asked. When both attempts fail, the decoder and
  // finished_ stay as they were.
  bool seek(double seconds) override {
    const AVStream* stream = format->streams[stream_index];
    const double base = av_q2d(stream->time_base);
    // Written this way round so that NaN is refused along with zero.
    if (!(base > 0)) return false;
    // Seeking counts in the stream's own units: with a time base of 1/44100, 2 seconds are 88,200
    // ticks.
    const double ticks = seconds / base;
    // INT64_MAX is about 9.22e18, and converting a larger double to an integer is undefined, so
    // such values are capped.
    const auto target = ticks >= 9.2e18 ? INT64_MAX : static_cast<std::int64_t>(ticks);
    // The target is also the upper end of the permitted range, which rules out landing after it;
    // the older call is tried when a format cannot do this.
    if (avformat_seek_file(format.get(), stream_index, INT64_MIN, target, target, 0) < 0 &&
        av_seek_frame(format.get(), stream_index, target, AVSEEK_FLAG_BACKWARD) < 0) {
      return false;
    }
    // Drops frames from the old position and lets a decoder that was flushed at the end of the
    // track accept packets again.
    avcodec_flush_buffers(decoder.get());
    finished_ = false;
    return true;
  }
};

}  // namespace

// Opens a file and builds the whole chain inside one object, so that every early return releases
// what exists so far. The failure key tells the stage: "audio.open_failed" for the file,
// "audio.bad_data" for the container, "audio.no_audio" when no stream can be decoded,
// "audio.codec" for the decoder and resampler.
Result<std::unique_ptr<AudioDecoder>> ffmpeg_open_decoder(const std::filesystem::path& path,
                                                          std::string_view extension) {
  quiet_ffmpeg_once();
  auto d = std::make_unique<FfmpegFileDecoder>();
  d->reader = std::make_unique<FileReader>();
  d->reader->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (d->reader->fd < 0) return fail("audio.open_failed", {{"error", std::strerror(errno)}});
  auto* io_buffer = static_cast<std::uint8_t*>(av_malloc(kFileBufferSize));
  if (io_buffer == nullptr) return bad_data(av_text(AVERROR(ENOMEM)));
  // The input context stores the reader's raw address; the reader has its own heap allocation, so
  // that address holds however the decoder's owner is moved.
  d->io.reset(avio_alloc_context(io_buffer, kFileBufferSize, 0, d->reader.get(), &FileReader::read, nullptr,
                                 &FileReader::seek));
  if (!d->io) {
    av_free(io_buffer);
    return bad_data(av_text(AVERROR(ENOMEM)));
  }
  AVFormatContext* raw_format = avformat_alloc_context();
  if (raw_format == nullptr) return bad_data(av_text(AVERROR(ENOMEM)));
  raw_format->pb = d->io.get();
  raw_format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The name only gives the probe the extension as a hint.
  const std::string hint = "track." + std::string(extension);
  if (int rc = avformat_open_input(&raw_format, hint.c_str(), nullptr, nullptr); rc < 0)
    return bad_data(av_text(rc));
  // Stored only now, because a failed open has already freed the context and a second close must
  // not follow.
  d->format.reset(raw_format);
  if (int rc = avformat_find_stream_info(d->format.get(), nullptr); rc < 0) return bad_data(av_text(rc));

  const AVCodec* codec = nullptr;
  // Takes the first audio stream for which this FFmpeg has a decoder, so an audio stream it cannot
  // decode does not hide a later one.
  for (unsigned i = 0; i < d->format->nb_streams; ++i) {
    const AVCodecParameters* par = d->format->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if (const AVCodec* found = avcodec_find_decoder(par->codec_id)) {
      codec = found;
      d->stream_index = static_cast<int>(i);
      break;
    }
  }
  if (codec == nullptr) return fail("audio.no_audio");
  const AVStream* stream = d->format->streams[d->stream_index];
  auto codec_failed = [](int rc) { return fail("audio.codec", {{"error", av_text(rc)}}); };
  d->decoder.reset(avcodec_alloc_context3(codec));
  if (!d->decoder) return codec_failed(AVERROR(ENOMEM));
  if (int rc = avcodec_parameters_to_context(d->decoder.get(), stream->codecpar); rc < 0)
    return codec_failed(rc);
  if (int rc = avcodec_open2(d->decoder.get(), codec, nullptr); rc < 0) return codec_failed(rc);
  // A decoder may not know its rate or channels before the first frame; 44100 Hz and stereo are
  // assumed then, and next() passes on only frames that match.
  d->rate_ = d->decoder->sample_rate > 0 ? d->decoder->sample_rate : 44100;
  d->channels_ = d->decoder->ch_layout.nb_channels > 0 ? d->decoder->ch_layout.nb_channels : 2;
  // The stream's own length counts in its time base: 441,000 ticks of 1/44100 are 10 seconds. The
  // container's length counts in microseconds and is the second choice; with neither, the duration
  // stays 0.
  if (stream->duration > 0 && stream->time_base.den > 0) {
    d->duration_ = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  } else if (d->format->duration > 0) {
    d->duration_ = static_cast<double>(d->format->duration) / AV_TIME_BASE;
  }

  AVChannelLayout in_layout{};
  if (d->decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || d->decoder->ch_layout.nb_channels <= 0) {
    av_channel_layout_default(&in_layout, d->channels_);
  } else if (int rc = av_channel_layout_copy(&in_layout, &d->decoder->ch_layout); rc < 0) {
    return codec_failed(rc);
  }
  AVChannelLayout out_layout{};
  av_channel_layout_default(&out_layout, d->channels_);
  SwrContext* raw_swr = nullptr;
  int rc = swr_alloc_set_opts2(&raw_swr, &out_layout, AV_SAMPLE_FMT_FLT, d->rate_, &in_layout,
                               d->decoder->sample_fmt, d->rate_, 0, nullptr);
  // Both layouts are released before `rc` is examined, so no return below has to do it.
  av_channel_layout_uninit(&in_layout);
  av_channel_layout_uninit(&out_layout);
  d->swr.reset(raw_swr);
  if (rc < 0) return codec_failed(rc);
  if (rc = swr_init(d->swr.get()); rc < 0) return codec_failed(rc);
  if (!d->packet || !d->frame) return codec_failed(AVERROR(ENOMEM));
  return std::unique_ptr<AudioDecoder>(std::move(d));
}

}  // namespace zt::platform
