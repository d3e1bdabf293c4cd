// A scripted real-time speech service on 127.0.0.1: a TLS WebSocket server (Beast, synchronous,
// one thread per connection) with a certificate from test_tls.h. Each session's frames are
// recorded. How it answers is its Mode:
//   OneTokenPerSession  every audio frame is answered with one final token ("<word><session>") and
//                       `finished`, then the server closes the session;
//   TokenPerFrame       every audio frame is answered with a final token spanning that frame's
//                       stream time (speaker 1, "<word><session>"); the end of audio (an empty text frame)
//                       with `finished`, then the server closes the session;
//   FinishAtEnd         audio is taken in silence; the end of audio is answered with `finished`,
//                       then the server closes the session;
//   Silent              nothing is ever answered; the session lasts until the client goes.
//   WireFrames          after the upgrade the server reads the TLS stream itself and records every
//                       WebSocket frame as it came (FIN bit, opcode, mask bit, unmasked payload), so
//                       fragmentation shows; the end of audio is answered with `finished` (one
//                       unmasked text frame), then the server drops the connection.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_tls.h"

namespace orvalo::testing {

class FakeRealtimeService {
 public:
  struct Frame {
    bool text;
    std::string data;
  };

  enum class Mode { OneTokenPerSession, TokenPerFrame, FinishAtEnd, Silent, WireFrames };

  struct WireFrame {
    bool fin;
    int opcode;  // 0 continuation, 1 text, 2 binary, 8 close, 9 ping, 10 pong
    bool masked;
    std::string payload;
  };

  FakeRealtimeService(const TestCertificates& tls, std::string word, Mode mode = Mode::OneTokenPerSession)
      : word_(std::move(word)), mode_(mode) {
    ctx_.use_certificate_chain_file(tls.cert_file.string());
    ctx_.use_private_key_file(tls.key_file.string(), boost::asio::ssl::context::pem);
    acceptor_.open(boost::asio::ip::tcp::v4());
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { accept_loop(); });
  }
  ~FakeRealtimeService() {
    stopping_ = true;
    {
      // A blocking accept is woken by one more connection.
      boost::asio::ip::tcp::socket poke(ioc_);
      boost::system::error_code ec;
      poke.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)}, ec);
      thread_.join();
    }
    for (auto& t : sessions_threads_) t.join();
  }

  int port() const { return port_; }
  std::vector<std::vector<Frame>> sessions() const {
    std::lock_guard lock(mutex_);
    return sessions_;
  }
  // Waits until `n` sessions have been closed by the server.
  bool wait_closed(std::size_t n, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return closed_ >= n; });
  }
  // Waits until the sessions together have received `n` audio frames.
  bool wait_audio_frames(std::size_t n, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      std::size_t count = 0;
      for (const auto& s : sessions_)
        for (const auto& f : s) count += !f.text;
      return count >= n;
    });
  }
  // All audio received, in order, across sessions (16-bit PCM).
  std::string audio() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& s : sessions_)
      for (const auto& f : s)
        if (!f.text) out += f.data;
    return out;
  }
  // WireFrames: the first session's connection is dropped (without answering) once it has
  // received `frames` frames, the configuration included. Set before the first connection.
  void drop_first_session_after(std::size_t frames) { drop_first_after_ = frames; }
  // WireFrames: the frames of session `index` as they came.
  std::vector<WireFrame> wire_frames(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return index < wire_.size() ? wire_[index] : std::vector<WireFrame>{};
  }
  // The frames and the audio bytes session `index` received (without copying them).
  std::size_t frame_count(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return index < sessions_.size() ? sessions_[index].size() : 0;
  }
  std::size_t audio_bytes(std::size_t index) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    if (index < sessions_.size())
      for (const auto& f : sessions_[index]) n += f.text ? 0 : f.data.size();
    return n;
  }
  std::size_t session_count() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
  }
  // Whether any session received the end of audio (an empty text frame).
  bool heard_end_of_audio() const {
    std::lock_guard lock(mutex_);
    for (const auto& s : sessions_)
      for (const auto& f : s)
        if (f.text && f.data.empty()) return true;
    return false;
  }

 private:
  void accept_loop() {
    for (;;) {
      boost::asio::ip::tcp::socket socket(ioc_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      std::size_t index;
      {
        std::lock_guard lock(mutex_);
        index = sessions_.size();
        sessions_.emplace_back();
      }
      sessions_threads_.emplace_back([this, index, s = std::move(socket)]() mutable { serve(index, std::move(s)); });
    }
  }

  void serve(std::size_t index, boost::asio::ip::tcp::socket socket) {
    namespace websocket = boost::beast::websocket;
    try {
      websocket::stream<boost::beast::ssl_stream<boost::asio::ip::tcp::socket>> ws(std::move(socket), ctx_);
      ws.next_layer().handshake(boost::asio::ssl::stream_base::server);
      ws.accept();
      std::uint64_t stream_ms = 0;  // the audio this session has received, in ms
      auto finish = [&](std::string answer) {
        ws.text(true);
        ws.write(boost::asio::buffer(answer));
        ws.close(websocket::close_code::normal);
        // Read until the close answer.
        boost::beast::flat_buffer rest;
        boost::system::error_code ec;
        while (!ec) ws.read(rest, ec);
      };
      if (mode_ == Mode::WireFrames) read_wire(index, ws.next_layer());
      else for (;;) {
        boost::beast::flat_buffer buffer;
        ws.read(buffer);
        Frame f{ws.got_text(), boost::beast::buffers_to_string(buffer.data())};
        {
          std::lock_guard lock(mutex_);
          sessions_[index].push_back(f);
        }
        changed_.notify_all();
        if (mode_ == Mode::Silent) continue;
        if (mode_ == Mode::OneTokenPerSession && !f.text) {
          finish(R"({"tokens":[{"text":")" + word_ + std::to_string(index + 1) +
                 R"(","start_ms":10,"end_ms":90,"is_final":true}],"finished":true})");
          break;
        }
        if (mode_ == Mode::TokenPerFrame && !f.text) {
          const std::uint64_t end = stream_ms + f.data.size() / 2 * 1000 / 16000;
          ws.text(true);
          ws.write(boost::asio::buffer(R"({"tokens":[{"text":" )" + word_ + std::to_string(index + 1) + R"(","start_ms":)" +
                                       std::to_string(stream_ms) + R"(,"end_ms":)" + std::to_string(end) +
                                       R"(,"is_final":true,"speaker":"1"}]})"));
          stream_ms = end;
        }
        if ((mode_ == Mode::TokenPerFrame || mode_ == Mode::FinishAtEnd) && f.text && f.data.empty()) {
          finish(R"({"tokens":[],"finished":true})");
          break;
        }
      }
    } catch (const std::exception&) {
    }
    std::lock_guard lock(mutex_);
    ++closed_;
    changed_.notify_all();
  }

  // Frame by frame off the TLS stream (RFC 6455 framing), whole messages also recorded as frames.
  template <typename Tls>
  void read_wire(std::size_t index, Tls& tls) {
    auto read = [&](std::size_t n) {
      std::string bytes(n, '\0');
      boost::asio::read(tls, boost::asio::buffer(bytes));
      return bytes;
    };
    {
      std::lock_guard lock(mutex_);
      if (wire_.size() <= index) wire_.resize(index + 1);
    }
    std::string message;
    bool message_text = false;
    for (;;) {
      const auto head = read(2);
      WireFrame f{(head[0] & 0x80) != 0, head[0] & 0x0F, (head[1] & 0x80) != 0, {}};
      std::uint64_t len = head[1] & 0x7F;
      if (len >= 126) {
        const auto ext = read(len == 126 ? 2 : 8);
        len = 0;
        for (unsigned char c : ext) len = len << 8 | c;
      }
      const auto key = f.masked ? read(4) : std::string(4, '\0');
      f.payload = len ? read(static_cast<std::size_t>(len)) : std::string();
      for (std::size_t i = 0; i < f.payload.size(); ++i) f.payload[i] = static_cast<char>(f.payload[i] ^ key[i % 4]);
      if (f.opcode == 1 || f.opcode == 2) {
        message_text = f.opcode == 1;
        message.clear();
      }
      message += f.payload;
      const bool end_of_audio = f.fin && message_text && message.empty() && f.opcode <= 2;
      {
        std::lock_guard lock(mutex_);
        if (f.fin && f.opcode <= 2) sessions_[index].push_back({message_text, message});
        wire_[index].push_back(std::move(f));
      }
      changed_.notify_all();
      if (index == 0 && drop_first_after_ && wire_frames(0).size() >= *drop_first_after_) return;
      if (end_of_audio) {
        const std::string answer = R"({"tokens":[],"finished":true})";
        std::string frame{static_cast<char>(0x81), static_cast<char>(answer.size())};
        boost::asio::write(tls, boost::asio::buffer(frame + answer));
        return;  // the connection is dropped
      }
    }
  }

  std::string word_;
  Mode mode_;
  boost::asio::io_context ioc_;
  boost::asio::ssl::context ctx_{boost::asio::ssl::context::tls_server};
  boost::asio::ip::tcp::acceptor acceptor_{ioc_};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::thread> sessions_threads_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<Frame>> sessions_;
  std::vector<std::vector<WireFrame>> wire_;
  std::optional<std::size_t> drop_first_after_;
  std::size_t closed_ = 0;
};

}  // namespace orvalo::testing
