/*
 * Finishes a recorded meeting in two independent ways: it removes microphone segments that merely
 * repeat what the other side said, and it turns the channel recordings into one meeting.wav. The
 * echo pass splits texts into words, compares microphone and reference segments that lie close in
 * time, and deletes the matches by row id. The audio pass first mends the channel headers, because
 * the reader takes its sample count from them, then mixes two channels or takes the microphone's
 * alone. Channel files are removed after the result has been synced.
 */
#include "managers/meeting/finalize.h"

#include <fcntl.h>
#include <unistd.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <system_error>

#include "audio_toolkit/text/custom_words.h"
#include "audio_toolkit/text/unicode.h"
#include "managers/meeting/wav_writer.h"

namespace orvalo::managers::meeting {

namespace fs = std::filesystem;
namespace text = ::orvalo::audio_toolkit::text;

// Splits text into lower-case runs of letters and digits, anything else being a separator: "Hello,
// World 2" gives "hello", "world", "2". The offsets come from decoding the lowered copy, so the
// pieces must be cut from that copy and not from the input, whose byte lengths may differ.
std::vector<std::string> segment_words(std::string_view input) {
  const std::string lower = text::to_lower(input);
  std::vector<std::string> words;
  std::string word;
  for (const auto& cp : text::decode(lower)) {
    if (text::is_alphanumeric(cp.value)) {
      word.append(lower, cp.offset, cp.length);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has no guaranteed content, so it is emptied before the next word is
      // collected.
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

namespace {

std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// One minus the edit distance over the longer text's length, on the words joined by spaces: "abcd"
// against "abcf" gives 1 - 1/4 = 0.75. Two empty texts count as equal, which also avoids dividing
// by zero.
double edit_similarity(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::string x = join(a), y = join(b);
  const std::size_t longer = std::max(text::char_count(x), text::char_count(y));
  if (longer == 0) return 1.0;
  return 1.0 - static_cast<double>(text::levenshtein(x, y)) / static_cast<double>(longer);
}

// The share of microphone words found in the reference, where each reference word can be used up
// once: "yes yes no" against "yes no" matches 2 of 3. Extra reference words do not lower the
// result. The map's keys are views into `reference`, which must outlive it.
double word_coverage(const std::vector<std::string>& mic, const std::vector<std::string>& reference) {
  if (mic.empty()) return 0.0;
  std::map<std::string_view, std::size_t> available;
  for (const auto& w : reference) ++available[w];
  std::size_t matched = 0;
  for (const auto& w : mic) {
    auto it = available.find(w);
    if (it != available.end() && it->second > 0) {
      --it->second;
      ++matched;
    }
  }
  return static_cast<double>(matched) / static_cast<double>(mic.size());
}

// A segment with its text already split, so that the pairwise comparison does not split it again
// for every pair.
struct Row {
  std::int64_t id;
  std::string speaker;
  std::int64_t start_ms, end_ms;
  std::vector<std::string> words;
};

}  // namespace

// The two measures cover different cases: edit similarity tolerates words heard slightly
// differently, while coverage finds a short microphone segment inside a much longer reference,
// where the edit distance is large.
double echo_similarity(const std::vector<std::string>& mic, const std::vector<std::string>& reference) {
  return std::max(edit_similarity(mic, reference), word_coverage(mic, reference));
}

// Reads all segments before deleting, and returns how many were deleted. No transaction is opened
// here, so if a delete fails, whether the earlier ones persist depends on the caller's.
std::expected<std::size_t, core::sqlite::Error> drop_echo_bleed_segments(core::sqlite::Database& db,
                                                                        std::string_view meeting_id) {
  auto stmt = db.prepare("SELECT id, speaker, start_ms, end_ms, text FROM meeting_segments WHERE meeting_id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(meeting_id); !bound) return std::unexpected(bound.error());
  std::vector<Row> mic, references;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto id = stmt->get<std::int64_t>(0);
    auto speaker = stmt->get<std::string>(1);
    auto start = stmt->get<std::int64_t>(2);
    auto end = stmt->get<std::int64_t>(3);
    auto body = stmt->get<std::string>(4);
    if (!id) return std::unexpected(id.error());
    if (!speaker) return std::unexpected(speaker.error());
    if (!start) return std::unexpected(start.error());
    if (!end) return std::unexpected(end.error());
    if (!body) return std::unexpected(body.error());
    Row row{*id, *speaker, *start, *end, segment_words(*body)};
    // The reference side is matched by prefix, so numbered labels such as "them 2" count too;
    // segments of any other speaker are neither compared nor deleted.
    if (row.speaker.starts_with("them")) references.push_back(std::move(row));
    else if (row.speaker == "you") mic.push_back(std::move(row));
  }
  std::vector<std::int64_t> marked;
  for (const auto& m : mic) {
    if (m.words.size() < kEchoMinWords) continue;
    for (const auto& r : references) {
      if (r.words.empty()) continue;
      // Overlap test with both ranges widened by the tolerance. A microphone segment at 5000-6000
      // ms and a reference at 3000-4800 ms are compared if the tolerance exceeds 200 ms.
      if (!(m.start_ms < r.end_ms + kEchoToleranceMs && r.start_ms < m.end_ms + kEchoToleranceMs)) continue;
      if (echo_similarity(m.words, r.words) >= kEchoMinSimilarity) {
        marked.push_back(m.id);
        // One match is enough; stopping here keeps an id from being marked twice, so the returned
        // count equals the rows marked.
        break;
      }
    }
  }
  for (std::int64_t id : marked) {
    if (auto done = db.execute("DELETE FROM meeting_segments WHERE id = ?1", id); !done)
      return std::unexpected(done.error());
  }
  return marked.size();
}

namespace {

// Reads the samples of a meeting WAV file block by block.
class WavSamples {
 public:
  // Walks the RIFF chunks and returns with the stream at the first sample. The format chunk has to
  // come before the data chunk, since the sample width is checked on reaching the data.
  static std::expected<WavSamples, std::string> open(const fs::path& path) {
    WavSamples w;
    w.in_.open(path, std::ios::binary);
    if (!w.in_) return std::unexpected(path.string() + ": " + std::strerror(errno));
    char head[12];
    if (!w.in_.read(head, 12) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
      return std::unexpected(path.string() + ": not a WAV file");
    std::optional<std::uint16_t> bits;
    for (;;) {
      char chunk[8];
      if (!w.in_.read(chunk, 8)) return std::unexpected(path.string() + ": no data chunk");
      std::uint32_t size;
      std::memcpy(&size, chunk + 4, 4);
      if (std::memcmp(chunk, "fmt ", 4) == 0) {
        std::vector<char> fmt(size);
        // The bit depth sits at bytes 14 and 15 of the chunk, hence the minimum of 16.
        if (size < 16 || !w.in_.read(fmt.data(), size)) return std::unexpected(path.string() + ": bad format chunk");
        std::uint16_t b;
        std::memcpy(&b, fmt.data() + 14, 2);
        bits = b;
        // RIFF chunks are padded to an even length, and the pad byte is not part of the stated
        // size.
        if (size & 1) w.in_.ignore(1);
      } else if (std::memcmp(chunk, "data", 4) == 0) {
        // `bits` is still empty when no format chunk came first, so that case fails here as well.
        if (bits != std::optional<std::uint16_t>(16)) return std::unexpected(path.string() + ": not 16-bit PCM");
        w.left_ = size / 2;
        return w;
      } else {
        w.in_.ignore(static_cast<std::streamsize>(size) + (size & 1));
      }
    }
  }

  // The next sample, or none at the end (or when it cannot be read).
  std::optional<std::int16_t> next() {
    // Refills once the block is used up: 40000 samples arrive as 32768 and then 7232. A read that
    // yields nothing sets left_ to 0, so later calls also report the end; the caller must count
    // samples to tell a failed read from a real end.
    if (pos_ == count_) {
      if (left_ == 0) return std::nullopt;
      const std::size_t want = std::min<std::size_t>(left_, block_.size());
      in_.read(reinterpret_cast<char*>(block_.data()), static_cast<std::streamsize>(want * 2));
      count_ = static_cast<std::size_t>(in_.gcount()) / 2;
      pos_ = 0;
      left_ = count_ == 0 ? 0 : left_ - count_;
      if (count_ == 0) return std::nullopt;
    }
    return block_[pos_++];
  }

 private:
  std::ifstream in_;
  std::vector<std::int16_t> block_ = std::vector<std::int16_t>(32768);
  std::size_t pos_ = 0, count_ = 0;
  // Samples of the data chunk not yet loaded into the block.
  std::size_t left_ = 0;
};

}  // namespace

namespace {

std::string io_error(const fs::path& path, const std::error_code& ec) { return path.string() + ": " + ec.message(); }

// Size fields made true for what a channel file holds (a crash may have left them behind the data),
// so that the reader below gives every sample on disk; the sample count.
std::expected<std::uint64_t, std::string> mended_samples(const fs::path& path) {
  auto bytes = mend_meeting_wav(path);
  if (!bytes) return std::unexpected(bytes.error());
  return *bytes / 2;
}

// Waits until the data of the file at `path` is on the disk.
std::expected<void, std::string> sync_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 || ::fdatasync(fd) != 0) {
    // The message is built before close, which could overwrite errno.
    const std::string why = io_error(path, {errno, std::generic_category()});
    if (fd >= 0) ::close(fd);
    return std::unexpected(why);
  }
  ::close(fd);
  return {};
}

}  // namespace

// The channel files go only once meeting.wav holds every sample they hold and is on the disk.
std::expected<fs::path, std::string> finalize_meeting_audio(const fs::path& folder, bool has_system_audio,
                                                            bool keep_channel_files) {
  const fs::path mic = folder / "mic.wav";
  const fs::path system = folder / "system.wav";
  const fs::path out = folder / "meeting.wav";
  std::error_code ec;
  if (has_system_audio && fs::exists(system, ec)) {
    // Mending must precede opening: WavSamples trusts the size in the header. The counts are kept
    // for the completeness check after mixing.
    auto mic_samples = mended_samples(mic);
    if (!mic_samples) return std::unexpected(mic_samples.error());
    auto system_samples = mended_samples(system);
    if (!system_samples) return std::unexpected(system_samples.error());
    auto m = WavSamples::open(mic);
    if (!m) return std::unexpected(m.error());
    auto s = WavSamples::open(system);
    if (!s) return std::unexpected(s.error());
    auto writer = MeetingWavWriter::create(out);
    if (!writer) return std::unexpected(io_error(out, writer.error()));
    std::uint64_t from_mic = 0, from_system = 0;
    for (;;) {
      auto a = m->next();
      auto b = s->next();
      // The loop runs until both channels have ended; the shorter one counts as silence from its
      // end on.
      if (!a && !b) break;
      from_mic += a ? 1 : 0;
      from_system += b ? 1 : 0;
      // Added as int and then clamped, so loud passages saturate instead of wrapping: 30000 +
      // 10000 = 40000 becomes 32767.
      const int sum = static_cast<int>(a.value_or(0)) + static_cast<int>(b.value_or(0));
      const auto sample = static_cast<std::int16_t>(std::clamp(sum, -32768, 32767));
      if (auto w = writer->write_sample(sample); !w) return std::unexpected(io_error(out, w.error()));
    }
    if (auto f = writer->finalize(); !f) return std::unexpected(io_error(out, f.error()));
    if (auto f = writer->sync(); !f) return std::unexpected(io_error(out, f.error()));
    if (auto f = sync_folder(folder); !f) return std::unexpected(f.error());
    // The reader ends quietly on a failed read, so the samples mixed are compared with the mended
    // counts. Returning here leaves both channel files in place.
    if (from_mic < *mic_samples || from_system < *system_samples)
      return std::unexpected(fmt::format("{}: the channel files could not be read to their end ({} of {} and {} of {} samples)",
                                         out.string(), from_mic, *mic_samples, from_system, *system_samples));
    if (!keep_channel_files) {
      fs::remove(mic, ec);
      fs::remove(system, ec);
    }
    return out;
  }
  if (auto mended = mended_samples(mic); !mended) return std::unexpected(mended.error());
  if (keep_channel_files) {
    fs::copy_file(mic, out, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(io_error(mic, ec));
    if (auto f = sync_file(out); !f) return std::unexpected(f.error());
    if (auto f = sync_folder(folder); !f) return std::unexpected(f.error());
  } else {
    // The mended file itself becomes meeting.wav; it and the new name reach the disk before a
    // system.wav goes, and one that holds samples stays.
    if (auto f = sync_file(mic); !f) return std::unexpected(f.error());
    // On POSIX the rename replaces an existing meeting.wav in one step.
    fs::rename(mic, out, ec);
    if (ec) return std::unexpected(io_error(mic, ec));
    if (auto f = sync_folder(folder); !f) return std::unexpected(f.error());
    std::error_code size_ec;
    const auto system_size = fs::file_size(system, size_ec);
    // If system.wav does not exist, size_ec is set and the removal does nothing.
    if (size_ec || system_size <= kMeetingWavHeaderBytes) fs::remove(system, ec);
  }
  return out;
}

}  // namespace orvalo::managers::meeting
