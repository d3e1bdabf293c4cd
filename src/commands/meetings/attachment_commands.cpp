/*
 * Turns a picked file or a rendered page into text for the Ask composer, or a PDF into base64. A
 * file passes the metadata checks first, is then read by the kind its name gives, and is finally
 * trimmed and measured. A PDF whose extraction yields only white space takes a second path, where
 * its pages are drawn and read as images. Size limits are tested before the costly steps and again
 * on the real bytes, because metadata and encoded lengths only estimate them.
 */
#include "commands/meetings/attachment_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "audio_toolkit/text/unicode.h"
#include "commands/dispatch/dispatcher.h"
#include "core/files.h"
#include "core/strings.h"
#include "core/unicode.h"
#include "link_text/file_text.h"
#include "managers/transcription/manager.h"
#include "runtime/await_blocking.h"
#include "settings_secrets/crypto.h"

namespace orvalo::commands {
namespace meetings {
namespace {

namespace fs = std::filesystem;
using core::unicode_trim;

constexpr std::string_view kTooLarge = "File is too large (25 MB maximum)";
constexpr std::string_view kTooLargePage = "Rendered page is too large";

enum class AttachmentKind { Text, Pdf, Image };

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Decides by the name alone; the content is judged later by the reader chosen here. An extension
// outside the list gives none, which the caller reports as unsupported.
std::optional<AttachmentKind> attachment_kind(const std::string& path) {
  const std::string ext = link_text::file_extension(path);
  if (ext == "txt" || ext == "md") return AttachmentKind::Text;
  if (ext == "pdf") return AttachmentKind::Pdf;
  if (ext == "png" || ext == "jpg" || ext == "jpeg") return AttachmentKind::Image;
  return std::nullopt;
}

// The size of the regular file `path` names (a link followed), from its metadata.
std::expected<std::uint64_t, std::string> regular_file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  return static_cast<std::uint64_t>(st.st_size);
}

// The whole file, `size` its size by the metadata; a file that grew past the limit since is too large.
std::expected<std::string, std::string> read_whole_file(const std::string& path, std::uint64_t size) {
  auto opened = core::open_regular_file(path);  // checks again what is opened: never a FIFO
  if (!opened) return std::unexpected(std::move(opened.error()));
  // The limit is passed along with the expected size, so the earlier metadata does not decide how
  // much is accepted. The descriptor is closed before the result is examined, so every return
  // below leaves it closed.
  auto bytes = core::read_descriptor(*opened, kMaxAttachmentBytes, static_cast<std::size_t>(size));
  ::close(*opened);
  // Exactly 26,214,400 bytes still pass; one more is refused. A failed read skips this test and is
  // returned with its own error.
  if (bytes && bytes->size() > kMaxAttachmentBytes) return fail(kTooLarge);
  return bytes;
}

// A view without ownership: `text` must stay alive and unchanged while the bytes are in use.
std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// More than `limit` Unicode scalar values in valid UTF-8 `text`?
bool more_chars_than(std::string_view text, std::size_t limit) {
  // A character takes at least one byte, so a text with no more bytes than the limit needs no
  // counting. With a limit of 80,000, a text of 80,000 two-byte letters has 160,000 bytes, gets
  // counted and is not over it.
  return text.size() > limit && audio_toolkit::text::char_count(text) > limit;
}

// A PDF without text, read as the pictures of its pages: the first kMaxScannedPages drawn at
// kScannedPageDpi and each read as an image is (text recognition, with the vision model when
// installed), under "Page {n}:". A page that cannot be drawn or holds nothing readable is left
// out; when no page gives anything, the first reading's refusal is the answer (none: the caller's
// "No readable content found in this file").
std::expected<std::string, std::string> scanned_pdf_text(const std::string& path, const ImageReadingServices& services) {
  // The path is captured by value, so the job has its own copy on the thread that runs it.
  auto drawn = runtime::await_blocking(services.runtime, [path] {
    return link_text::render_pdf_pages(path, kMaxScannedPages, kScannedPageDpi);
  });
  // Two layers can fail: the outer one is the job itself, the inner one the drawing of the PDF.
  // Each has its own wording.
  if (!drawn) return std::unexpected("PDF extraction task failed: " + drawn.error());
  if (!*drawn) return std::unexpected("Could not read PDF: " + drawn->error());
  std::string out;
  std::string first_refusal;
  int n = 0;
  for (const std::string& png : **drawn) {
    // Counted before any page is skipped, so the headings keep the numbers of the document: if
    // page 2 gives nothing, the text runs from "Page 1:" to "Page 3:".
    ++n;
    if (png.empty()) continue;  // poppler could not draw it: nothing to read
    // Starts out as the refusal and is replaced only when the picture is within the limit, so an
    // oversized page is handled like any other failed reading and the loop goes on.
    std::expected<std::string, std::string> reading = fail(kTooLargePage);
    if (png.size() <= kMaxRenderedPageBytes) reading = analyze_image_bytes(as_bytes(png), true, services);
    if (reading && !unicode_trim(*reading).empty()) {
      if (!out.empty()) out += "\n\n";
      out += "Page " + std::to_string(n) + ":\n" + std::string(unicode_trim(*reading));
    } else if (!reading && first_refusal.empty()) {
      // Only the first refusal is kept, and it matters only if no page gives text.
      first_refusal = reading.error();
    }
  }
  // The image reader's wording for an unreadable picture is treated as an empty result, so that
  // the caller can answer with its message about the file. The comparison is by exact text and
  // stops matching if that wording changes.
  if (out.empty() && !first_refusal.empty() && first_refusal != "No readable content found in this image")
    return std::unexpected(std::move(first_refusal));
  return out;
}

std::expected<std::string, std::string> raw_attachment_text(const std::string& path, std::uint64_t size,
                                                            AttachmentKind kind, const ImageReadingServices& services) {
  switch (kind) {
    case AttachmentKind::Text: {
      auto text = read_whole_file(path, size);
      // Text that is not valid UTF-8 is refused, not repaired; the character count made later
      // relies on valid input.
      if (text && !core::is_valid_utf8(*text)) return fail(core::kInvalidUtf8Text);
      return text;
    }
    case AttachmentKind::Pdf: {
      auto text = link_text::run_pdf_extraction(path, services.runtime, "Could not read PDF: ");
      // An extraction error is returned at once. Only a successful extraction with nothing but
      // white space falls through to the drawn pages.
      if (!text || !unicode_trim(*text).empty()) return text;
      return scanned_pdf_text(path, services);
    }
    case AttachmentKind::Image: {
      auto bytes = read_whole_file(path, size);
      if (!bytes) return bytes;
      return analyze_image_bytes(as_bytes(*bytes), true, services);
    }
  }
  // Each kind returns inside the switch; this line gives the function a result for a value outside
  // the enumeration.
  return fail("Unsupported attachment type");
}

}  // namespace

std::expected<std::string, std::string> analyze_meeting_image(const std::string& data, bool vision,
                                                              const ImageReadingServices& services) {
  std::string_view content = data;
  // "data:image/png;base64,AAAA" leaves "AAAA". Bare base64 contains no comma and stays whole.
  if (const auto comma = content.find(','); comma != std::string_view::npos) content.remove_prefix(comma + 1);
  // Measured before decoding, so an oversized text costs no decoding.
  if (more_chars_than(content, kMaxRenderedPageChars)) return fail(kTooLargePage);
  auto bytes = settings_secrets::base64_decode(content);
  if (!bytes) return fail("Could not decode rendered page");
  // The first limit is slightly loose: 8,388,616 characters can decode to 6,291,462 bytes, six
  // more than allowed, so the decoded size needs a test of its own.
  if (bytes->size() > kMaxRenderedPageBytes) return fail(kTooLargePage);
  return analyze_image_bytes(*bytes, vision, services);
}

std::expected<std::string, std::string> extract_meeting_attachment(const std::string& path,
                                                                   const ImageReadingServices& services) {
  auto size = regular_file_size(path);
  if (!size) return std::unexpected(std::move(size.error()));
  // Size is tested before the kind, so an oversized file of an unsupported type is reported as too
  // large.
  if (*size > kMaxAttachmentBytes) return fail(kTooLarge);
  const auto kind = attachment_kind(path);
  if (!kind) return fail("Unsupported attachment type");
  auto raw = raw_attachment_text(path, *size, *kind, services);
  if (!raw) return raw;
  // A view into `raw`, which therefore has to stay until the copy is made at the end. Trimming
  // first means that outer white space does not count towards the character limit.
  const std::string_view text = unicode_trim(*raw);
  if (text.empty()) return fail("No readable content found in this file");
  if (more_chars_than(text, kMaxAttachmentChars))
    return fail("This file has too much text to attach (80,000 characters maximum)");
  return std::string(text);
}

std::expected<std::string, std::string> read_meeting_pdf(const std::string& path) {
  if (link_text::file_extension(path) != "pdf") return fail("Expected a PDF file");
  auto size = regular_file_size(path);
  if (!size) return std::unexpected(std::move(size.error()));
  if (*size > kMaxAttachmentBytes) return fail(kTooLarge);
  auto bytes = read_whole_file(path, *size);
  if (!bytes) return bytes;
  // The marker must be the very first bytes; a file with anything before it is refused, whatever
  // its name says.
  if (!bytes->starts_with("%PDF-")) return fail("This file is not a readable PDF");
  return settings_secrets::base64_encode(as_bytes(*bytes));
}

}  // namespace meetings

namespace {

// The transcription manager is passed on without a test, so its absence does not fail the command
// at this point.
meetings::ImageReadingServices image_reading_services(CommandContext& ctx) {
  return {.runtime = ctx.runtime, .transcription = ctx.state.try_get<managers::transcription::TranscriptionManager>()};
}

}  // namespace

void register_meeting_attachment_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::analyze_meeting_image>(
      [](CommandContext& ctx, std::string data, std::optional<bool> vision) -> std::expected<std::string, std::string> {
        // An absent `vision` means no vision model here, whereas images read from attached files
        // always allow it.
        return meetings::analyze_meeting_image(data, vision.value_or(false), image_reading_services(ctx));
      });
  bodies.bind<CommandId::extract_meeting_attachment>(
      [](CommandContext& ctx, std::string path) -> std::expected<std::string, std::string> {
        return meetings::extract_meeting_attachment(path, image_reading_services(ctx));
      });
  bodies.bind<CommandId::read_meeting_pdf>(
      [](std::string path) -> std::expected<std::string, std::string> { return meetings::read_meeting_pdf(path); });
}

}  // namespace orvalo::commands
