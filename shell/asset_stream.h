// A GInputStream over a span of an open file, for answers that stream a file rather than hold it:
// each read takes at most what the caller's buffer holds from the descriptor at the span's current
// place (pread, so nothing else moves it), and the stream ends at the span's end, even when the file
// grows beyond it, or earlier when the file has shrunk.
//
//   GInputStream* stream = new_file_span_stream(served.file.release(), served.first, served.length);
//   webkit_uri_scheme_response_new(stream, served.length);   // read on GIO's worker threads
//   g_object_unref(stream);
//
// The stream owns the descriptor and closes it when closed or finalized. Its blocking reads are
// what GInputStream's asynchronous reads run on a worker thread; one read at a time, as GIO allows.
#pragma once

#include <gio/gio.h>

#include <cstdint>

namespace orvalo::shell {

// A new stream (one reference, the caller's) over bytes [first, first + length) of `fd`, which it
// takes over.
GInputStream* new_file_span_stream(int fd, std::uint64_t first, std::uint64_t length);

}  // namespace orvalo::shell
