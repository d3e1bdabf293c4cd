// Reading an imported recording: the container probe, the packet loop and decoding to float
// buffers, on FFmpeg's libavformat and libavcodec limited to an allow-list. Outside files reach
// only the demuxers of MP3, MP4/M4A, ADTS AAC, FLAC, OGG, WAV and AIFF and the decoders of MP3,
// AAC, ALAC, FLAC, Vorbis and PCM; every other codec (Opus among them) has no decoder here.
//
//   auto rec = ORVALO_TRY(probe_recording_file(path, "m4a"));   // "upload_not_found", ...
//   while (true) {
//     auto got = ORVALO_TRY(rec.read_packet());                  // "upload_unreadable: {reason}"
//     if (got == PacketRead::End) break;
//     if (got == PacketRead::OtherTrack) continue;
//     auto decoded = ORVALO_TRY(rec.decode_packet([&](const DecodedBuffer& b) { ...; return Ok(); }));
//     if (decoded == PacketDecode::Skipped) ++skipped;
//   }
//
// The file is read through a 65,536-byte buffer and decoded packet by packet; nothing grows with
// the length of the recording. One thread uses a ProbedRecording at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvalo::managers::meeting::upload {

// The error codes of an import; the interface branches on them.
namespace code {
inline constexpr std::string_view kSwitchingAccounts = "upload_switching_accounts";
inline constexpr std::string_view kUnsupportedType = "upload_unsupported_type";
inline constexpr std::string_view kNotFound = "upload_not_found";
inline constexpr std::string_view kEmpty = "upload_empty";
inline constexpr std::string_view kUnreadable = "upload_unreadable";
inline constexpr std::string_view kUnsupportedCodec = "upload_unsupported_codec";
inline constexpr std::string_view kTooLong = "upload_too_long";
inline constexpr std::string_view kDiskFull = "upload_disk_full";  // the converted audio did not fit on the disk
}  // namespace code

inline constexpr std::string_view kUploadLogTarget = "orvalo_app_lib::managers::meeting::upload";
inline constexpr std::int64_t kMaxRecordingMs = 28'800'000;  // 8 hours
inline constexpr std::size_t kReadBufferBytes = 65'536;
inline constexpr std::uint32_t kMinSampleRate = 1'000;
inline constexpr std::uint32_t kMaxSampleRate = 768'000;

// One decoded buffer as interleaved 32-bit floats (valid only during the callback).
struct DecodedBuffer {
  std::uint32_t sample_rate = 0;
  std::size_t channels = 0;
  std::size_t frames = 0;
  std::span<const float> interleaved;  // frames * channels samples
};

enum class PacketRead { Packet, OtherTrack, End };
enum class PacketDecode { Decoded, Skipped };

using BufferSink = std::function<std::expected<void, std::string>(const DecodedBuffer&)>;

class ProbedRecording {
 public:
  struct State;
  explicit ProbedRecording(std::unique_ptr<State> state);
  ProbedRecording(ProbedRecording&&) noexcept;
  ProbedRecording& operator=(ProbedRecording&&) noexcept;
  ~ProbedRecording();

  // The chosen track's declared length in whole milliseconds, when it declares one.
  std::optional<std::int64_t> declared_ms() const;

  // Reads the next packet. End: the end of the file, or a new logical stream (a track that was
  // not there at the probe). Errors: "upload_unreadable: {reason}".
  std::expected<PacketRead, std::string> read_packet();

  // Decodes the packet read last and hands each buffer it yields to `sink`, in order. Malformed
  // data and input errors of the decoder are Skipped. Errors: "upload_unreadable: {reason}" for
  // any other decoder error, "upload_unreadable" for a buffer without channels or with a rate
  // outside 1,000..768,000 Hz, or the sink's own error.
  std::expected<PacketDecode, std::string> decode_packet(const BufferSink& sink);

  // Drains what the decoder still holds at the end of the stream into `sink`.
  std::expected<void, std::string> drain(const BufferSink& sink);

 private:
  std::unique_ptr<State> state_;
};

// Opens `path`, probes its container with `extension_hint` (lower-case, without the dot) as the
// hint and picks the first track with an allowed decoder. Errors: "upload_not_found" (cannot be
// opened), "upload_unreadable" (no known container, no decodable track), "upload_unsupported_codec"
// (no decodable track and some track is Opus), "upload_too_long" (declared over 8 hours).
std::expected<ProbedRecording, std::string> probe_recording_file(const std::filesystem::path& path,
                                                                 std::string_view extension_hint);

// The import's readability test: reads at most 256 packets (all tracks counted) and succeeds at the
// first packet of the chosen track that decodes to at least one frame. Decoding errors are passed
// over; a reading error, the end of the file or 256 packets without a frame: "upload_unreadable".
std::expected<void, std::string> check_recording_decodes(ProbedRecording& recording);

}  // namespace orvalo::managers::meeting::upload
