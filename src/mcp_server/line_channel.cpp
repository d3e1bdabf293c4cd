/*
 * Cuts incoming bytes into lines for a handler and writes outgoing lines in order. Each direction
 * uses the reactor if its descriptor could be assigned, otherwise blocking calls. Both read paths
 * feed take(), and input that stops by itself or through a failure ends in finish(). `ended_`
 * governs reading while `writing_` and `write_failed_` govern output, so queued lines can still go
 * out after input has ended.
 */
#include "mcp_server/line_channel.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>

namespace orvalo::mcp_server {

namespace asio = boost::asio;

namespace {

// A descriptor wrapped for the reactor, or null when epoll cannot watch it (regular files).
std::unique_ptr<asio::posix::stream_descriptor> watch(asio::io_context& io, int fd) {
  auto d = std::make_unique<asio::posix::stream_descriptor>(io);
  boost::system::error_code ec;
  d->assign(fd, ec);
  if (ec) return nullptr;
  // After a failed assign the wrapper does not own fd, so destroying it leaves fd open.
  return d;
}

// One write may accept only part: if 6 of 10 bytes go out, the next call starts at byte 6 with 4
// left. A zero return counts as failure, which avoids looping forever.
bool write_all_blocking(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

LineChannel::LineChannel(asio::io_context& io, int read_fd, int write_fd)
    : io_(io), read_fd_(read_fd), write_fd_(write_fd) {
  // Both sets of flags are read before either watch() call, because the two descriptors can share
  // one open file description and wrapping the first could change the flags of the second.
  read_flags_ = ::fcntl(read_fd_, F_GETFL);
  write_flags_ = ::fcntl(write_fd_, F_GETFL);
  in_ = watch(io_, read_fd_);
  in_pollable_ = in_ != nullptr;
  out_ = watch(io_, write_fd_);
  out_pollable_ = out_ != nullptr;
}

// Handlers still waiting in the io_context hold their own copy of `alive_`; once it is false they
// return without touching the destroyed channel.
LineChannel::~LineChannel() {
  *alive_ = false;
  // The descriptors belong to the caller: release them rather than let asio close them.
  if (in_) (void)in_->release();
  if (out_) (void)out_->release();
  if (read_flags_ >= 0) (void)::fcntl(read_fd_, F_SETFL, read_flags_);
  if (write_flags_ >= 0) (void)::fcntl(write_fd_, F_SETFL, write_flags_);
}

void LineChannel::start(LineHandler on_line, EndHandler on_end) {
  on_line_ = std::move(on_line);
  on_end_ = std::move(on_end);
  if (in_pollable_) read_more();
  else asio::post(io_, [this, alive = alive_] { if (*alive) read_blocking(); });
}

void LineChannel::read_more() {
  in_->async_read_some(asio::buffer(buffer_), [this, alive = alive_](const boost::system::error_code& ec, std::size_t n) {
    // `alive` is tested first because `ended_` is itself a member of the channel.
    if (!*alive || ended_) return;
    if (n > 0) take(buffer_, n);
    // The line handler may have called close_input(), or take() may have hit the length limit.
    if (ended_) return;
    if (ec) {
      finish(ec == asio::error::eof ? "end of input" : ec.message());
      return;
    }
    // Reading resumes only after take() has consumed `buffer_`, which the next read overwrites.
    read_more();
  });
}

void LineChannel::read_blocking() {
  if (ended_) return;
  ssize_t n;
  do {
    n = ::read(read_fd_, buffer_, sizeof(buffer_));
  } while (n < 0 && errno == EINTR);
  if (n > 0) take(buffer_, static_cast<std::size_t>(n));
  if (ended_) return;
  if (n <= 0) {
    finish(n == 0 ? "end of input" : std::strerror(errno));
    return;
  }
  // Posting instead of looping lets other work on the io_context run between chunks.
  asio::post(io_, [this, alive = alive_] { if (*alive) read_blocking(); });
}

// Joins chunks across reads: with "ab" held in `partial_`, the chunk "c\nde" delivers "abc" and
// leaves "de" for the next call.
void LineChannel::take(const char* data, std::size_t n) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < n && !ended_; ++i) {
    if (data[i] != '\n') continue;
    partial_.append(data + start, i - start);
    start = i + 1;
    std::string line = std::move(partial_);
    partial_.clear();
    on_line_(std::move(line));
  }
  if (ended_) return;
  partial_.append(data + start, n - start);
  if (partial_.size() > max_line_) finish("line too long");
}

void LineChannel::finish(std::string reason) {
  if (ended_) return;
  // A last line without its line feed still counts.
  if (!partial_.empty() && reason == "end of input") {
    std::string line = std::move(partial_);
    partial_.clear();
    on_line_(std::move(line));
    // The handler may have closed the input during that last line, in which case the end handler
    // is not called.
    if (ended_) return;
  }
  // Set before the cancel and the callback, so a nested finish() or the aborted read returns early
  // and the end is reported at most once.
  ended_ = true;
  if (in_) {
    boost::system::error_code ignored;
    in_->cancel(ignored);
  }
  if (on_end_) on_end_(std::move(reason));
}

void LineChannel::close_input() {
  if (ended_) return;
  ended_ = true;
  if (in_) {
    boost::system::error_code ignored;
    in_->cancel(ignored);
  }
}

void LineChannel::send(std::string line) {
  if (write_failed_) return;
  line.push_back('\n');
  if (!out_pollable_) {
    if (!write_all_blocking(write_fd_, line)) write_failed_ = true;
    return;
  }
  queue_.push_back(std::move(line));
  // Only one async_write may run at a time, or the bytes of two lines could mix; a running write
  // picks up this line when it completes.
  if (!writing_) write_next();
}

void LineChannel::write_next() {
  if (queue_.empty() || write_failed_) {
    writing_ = false;
    return;
  }
  writing_ = true;
  // The buffer only points at the front string, so that entry stays queued until completion;
  // push_back on a deque does not move it.
  asio::async_write(*out_, asio::buffer(queue_.front()),
                    [this, alive = alive_](const boost::system::error_code& ec, std::size_t) {
                      if (!*alive) return;
                      queue_.pop_front();
                      if (ec) {
                        write_failed_ = true;
                        queue_.clear();
                        writing_ = false;
                        if (!ended_) finish("output closed: " + ec.message());
                        return;
                      }
                      write_next();
                    });
}

}  // namespace orvalo::mcp_server
