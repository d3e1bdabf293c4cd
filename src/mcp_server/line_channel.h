// A line-framed byte channel over two file descriptors (standard input and output of the stdio MCP
// server, or the pipes of a child process for an MCP client), driven by one boost::asio io_context.
//
//   boost::asio::io_context io(1);
//   LineChannel channel(io, STDIN_FILENO, STDOUT_FILENO);
//   channel.start([&](std::string line) { ...; channel.send(answer); },   // one call per line
//                 [&](std::string why) { ... });                           // end of input, once
//   io.run();                                                              // until both are done
//
// Lines end at "\n"; the line feed is not part of the line handed on. A last line without its
// line feed still counts. send() queues one line (a line feed is added) and writes the queue in
// order; after the end of input what is queued is still written before run() returns. A write that
// fails (the peer closed its end) drops the rest and ends the channel.
// The descriptors' file status flags are put back as they were when the channel is destroyed.
// A descriptor the reactor cannot watch (a regular file, /dev/null) is read with plain blocking
// reads on the io_context's thread instead. Not thread-safe: use it from the io_context's thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace orvalo::mcp_server {

class LineChannel {
 public:
  using LineHandler = std::function<void(std::string line)>;
  using EndHandler = std::function<void(std::string reason)>;

  // Takes no ownership of the descriptors (they are released, not closed, when the channel ends).
  LineChannel(boost::asio::io_context& io, int read_fd, int write_fd);
  ~LineChannel();
  LineChannel(const LineChannel&) = delete;
  LineChannel& operator=(const LineChannel&) = delete;

  void start(LineHandler on_line, EndHandler on_end);
  // Queues `line` (without a line feed) for writing.
  void send(std::string line);
  // Stops reading now (what is queued is still written); on_end is not called for it.
  void close_input();
  // The io_context the channel runs on (to post work back to its thread).
  boost::asio::io_context& context() { return io_; }
  // Lines longer than this end the channel ("line too long"); default 64 MiB.
  void set_max_line(std::size_t bytes) { max_line_ = bytes; }

 private:
  void read_more();
  void read_blocking();
  void take(const char* data, std::size_t n);
  void finish(std::string reason);
  void write_next();

  boost::asio::io_context& io_;
  int read_fd_;
  int write_fd_;
  // The descriptors' status flags as we found them: the reactor makes them non-blocking, and a
  // terminal shared with the parent shell must not stay so.
  int read_flags_ = -1;
  int write_flags_ = -1;
  std::unique_ptr<boost::asio::posix::stream_descriptor> in_;
  std::unique_ptr<boost::asio::posix::stream_descriptor> out_;
  bool in_pollable_ = true;
  bool out_pollable_ = true;
  LineHandler on_line_;
  EndHandler on_end_;
  std::string partial_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool ended_ = false;
  bool write_failed_ = false;
  std::size_t max_line_ = std::size_t{64} << 20;
  char buffer_[65536];
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvalo::mcp_server
