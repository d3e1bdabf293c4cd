// A WebSocket client over TLS for the real-time speech service: the system's CA store (or one CA
// file), the host name checked, no further headers. Once open it reads continuously on a thread
// of its own and hands every frame, the end of the connection and a read error to `on_event`, so
// the peer can always write to us however long we are busy sending.
//
//   auto ws = WsClient::open("wss://host/transcribe-websocket", "", [&](StreamEvent e) { inbox.push(e); });
//   if (!ws) log(ws.error());                  // "wss only: ...", resolve, TCP, TLS or upgrade failure
//   (*ws)->send(/*text=*/true, config_json);    // returns once written; false on failure
//   (*ws)->send_pcm(utterance.samples);         // the utterance's audio frames, one hand-over
//   ws->reset();                                // drops the socket without a close handshake
//
// send() is for one thread at a time; close() may come from any thread and makes a waiting send
// fail at once. `on_event` runs on the client's thread and is never called after close().
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "managers/meeting_stream/stream.h"

namespace orvalo::managers::meeting_stream {

inline constexpr std::chrono::seconds kWsConnectTimeout{15};

struct WsEndpoint {
  std::string host;
  std::string port;  // "443" when the address names none
  std::string target;  // the path and query
};

// Reads a "wss://host[:port]/path" address; any other scheme (ws:// included) is refused.
std::expected<WsEndpoint, std::string> parse_wss_url(std::string_view url);

class WsClient {
 public:
  using OnEvent = std::function<void(StreamEvent)>;

  // Connects and upgrades; `ca_file` empty: the system's store.
  static std::expected<std::unique_ptr<WsClient>, std::string> open(std::string_view url, const std::string& ca_file,
                                                                    OnEvent on_event,
                                                                    std::chrono::seconds timeout = kWsConnectTimeout);
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  bool send(bool text, std::string_view data);
  // 16-bit PCM in binary frames of at most kFrameSamples samples, each converted as its turn comes
  // and written before the next; returns once all are written (at once for no samples), false at
  // the first that could not be. `samples` must stay put until it returns.
  bool send_pcm(std::span<const float> samples);
  void close();

  struct Impl;

 private:
  explicit WsClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvalo::managers::meeting_stream
