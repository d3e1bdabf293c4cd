#include "shell/asset_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orvalo::shell {
namespace {

struct FileSpanStream {
  GInputStream parent;
  int fd;
  std::uint64_t next;       // the offset of the next byte to read
  std::uint64_t remaining;  // bytes of the span not read yet
};

struct FileSpanStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(FileSpanStream, file_span_stream, G_TYPE_INPUT_STREAM)

FileSpanStream* self_of(GInputStream* stream) { return reinterpret_cast<FileSpanStream*>(stream); }

gssize span_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  FileSpanStream* self = self_of(stream);
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  if (self->fd < 0) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CLOSED, "the stream is closed");
    return -1;
  }
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, self->remaining));
  if (want == 0) return 0;
  for (;;) {
    const ssize_t n = ::pread(self->fd, buffer, want, static_cast<off_t>(self->next));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      g_set_error(error, G_IO_ERROR, g_io_error_from_errno(code), "reading the file failed: %s", std::strerror(code));
      return -1;
    }
    if (n == 0) self->remaining = 0;  // the file has shrunk: the span ends here
    self->next += static_cast<std::uint64_t>(n);
    self->remaining -= std::min<std::uint64_t>(self->remaining, static_cast<std::uint64_t>(n));
    return n;
  }
}

gboolean span_close(GInputStream* stream, GCancellable*, GError**) {
  FileSpanStream* self = self_of(stream);
  if (self->fd >= 0) ::close(self->fd);
  self->fd = -1;
  return TRUE;
}

void span_finalize(GObject* object) {
  FileSpanStream* self = reinterpret_cast<FileSpanStream*>(object);
  if (self->fd >= 0) ::close(self->fd);
  self->fd = -1;
  G_OBJECT_CLASS(file_span_stream_parent_class)->finalize(object);
}

void file_span_stream_class_init(FileSpanStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = span_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = span_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = span_close;
}

void file_span_stream_init(FileSpanStream* self) {
  self->fd = -1;
  self->next = 0;
  self->remaining = 0;
}

}  // namespace

GInputStream* new_file_span_stream(int fd, std::uint64_t first, std::uint64_t length) {
  auto* self = static_cast<FileSpanStream*>(g_object_new(file_span_stream_get_type(), nullptr));
  self->fd = fd;
  self->next = first;
  self->remaining = length;
  return G_INPUT_STREAM(self);
}

}  // namespace orvalo::shell
