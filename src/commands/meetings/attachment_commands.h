// The Ask composer's attachments, read on this computer: the text of a text, Markdown, PDF or
// image file (`extract_meeting_attachment`; a scanned PDF's pages are drawn here and read as
// images), a PDF's bytes for a page that would render it itself (`read_meeting_pdf`), and the
// reading of one rendered page (`analyze_meeting_image`). Only the path the user picked is read; nothing is stored, uploaded
// or announced.
//
// Only regular files are read (a link to one is followed): a FIFO or device would hold the task
// for good. File errors are the system's text. Every command runs as a task; the PDF extraction
// and the text recognition are jobs of their own on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "commands/meetings/image_reading.h"

namespace orvalo::commands {

class CommandBodies;

namespace meetings {

inline constexpr std::uint64_t kMaxAttachmentBytes = 26'214'400;  // 25 MiB, "25 MB" in the messages
inline constexpr std::size_t kMaxAttachmentChars = 80'000;        // Unicode scalar values, after trimming
inline constexpr std::size_t kMaxRenderedPageChars = 8'388'616;   // base64 text of a rendered page
inline constexpr std::size_t kMaxRenderedPageBytes = 6'291'456;   // 6 MiB decoded
// A PDF without text is read as pictures of its pages: this many at most, drawn at this resolution.
inline constexpr int kMaxScannedPages = 20;
inline constexpr double kScannedPageDpi = 150.0;

// The page's text (`data`: a "data:" address or bare base64; the part after the first comma
// counts) read by analyze_image_bytes. Errors: "Rendered page is too large" (checked before and
// after decoding), "Could not decode rendered page" (not canonical base64), or the reading's.
std::expected<std::string, std::string> analyze_meeting_image(const std::string& data, bool vision,
                                                              const ImageReadingServices& services);

// The trimmed text of the file at `path`: "txt"/"md" as UTF-8, "pdf" through the PDF extractor
// (pages joined by line breaks; a PDF without text, such as a scan, as the readings of its first
// kMaxScannedPages pages drawn as pictures, each under "Page {n}:"), "png"/"jpg"/"jpeg" through
// analyze_image_bytes with vision allowed. Errors in order: the file's metadata, "not a regular file", "File is too large (25 MB
// maximum)", "Unsupported attachment type", the read's or the reading's, "Could not read PDF: {}",
// "No readable content found in this file", "This file has too much text to attach (80,000
// characters maximum)".
std::expected<std::string, std::string> extract_meeting_attachment(const std::string& path,
                                                                   const ImageReadingServices& services);

// The whole PDF file in standard base64. Errors in order: "Expected a PDF file" (by its name,
// before any file access), the file's metadata, "not a regular file", "File is too large (25 MB
// maximum)" (also when it grew while read), the read's, "This file is not a readable PDF".
std::expected<std::string, std::string> read_meeting_pdf(const std::string& path);

}  // namespace meetings

void register_meeting_attachment_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
