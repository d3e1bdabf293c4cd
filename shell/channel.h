// The per-call message channel: a page passes "__CHANNEL__:<id>" as an argument of a call and then
// receives, in the order sent, the JSON messages the core sends on it while the call's work goes
// on. On the core side the argument decodes to a ChannelRef; window_channel binds it to the
// calling window. Each message travels through the main thread as the event "__CHANNEL__:<id>"
// to that window alone (the headless backend records it like any event); once the window is gone
// the messages are dropped without effect on the sender.
//
//   auto events = shell::window_channel(app.shared_emitter(), ctx.window_label, ref);
//   events->send("playing");
//
// Senders are safe from any thread; messages of one sending thread keep their order.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/json/codec.h"

namespace orvalo::shell {

class Emitter;

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// The page's channel as a call argument.
struct ChannelRef {
  std::uint64_t id = 0;
  bool operator==(const ChannelRef&) const = default;
};

// The event name of a channel's messages: "__CHANNEL__:<id>".
std::string channel_event(const ChannelRef& ref);

class Channel {
 public:
  virtual ~Channel() = default;
  // Queues `message` for the page; never blocks, never fails (a gone page drops it).
  virtual void send(const nlohmann::json& message) = 0;
};

// A channel to window `label` through `emitter` (an application's shared emitter).
std::shared_ptr<Channel> window_channel(std::shared_ptr<Emitter> emitter, std::string label, ChannelRef ref);

}  // namespace orvalo::shell

namespace orvalo::core::json {

// Reads "__CHANNEL__:" followed by decimal digits (the id); writes the same text.
template <>
struct Codec<shell::ChannelRef> {
  static void encode(Writer& w, const shell::ChannelRef& ref);
  static Status decode(const nlohmann::json& v, shell::ChannelRef& out);
  static TypeShape describe(TypeRegistry& r);
};

}  // namespace orvalo::core::json
