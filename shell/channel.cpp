/*
 * Turns a channel id into an event name and back, and sends a channel's messages as events of that
 * name to one window. The codec reads the id from a call argument, and window_channel then fixes
 * emitter, label and event name for the channel's lifetime. Each send passes them to the emitter
 * unchanged.
 */
#include "shell/channel.h"

#include <nlohmann/json.hpp>

#include <charconv>

#include "shell/emitter.h"

namespace orvalo::shell {
namespace {

class WindowChannel final : public Channel {
 public:
  WindowChannel(std::shared_ptr<Emitter> emitter, std::string label, std::string event)
      : emitter_(std::move(emitter)), label_(std::move(label)), event_(std::move(event)) {}
  void send(const nlohmann::json& message) override {
    if (!emitter_) return;
    // Exceptions from the emitter end here, because send promises its callers that it never fails.
    try {
      emitter_->emit_to(label_, event_, message);
    } catch (...) {
    }
  }

 private:
  std::shared_ptr<Emitter> emitter_;
  std::string label_;
  std::string event_;
};

}  // namespace

std::string channel_event(const ChannelRef& ref) { return std::string(kChannelPrefix) + std::to_string(ref.id); }

std::shared_ptr<Channel> window_channel(std::shared_ptr<Emitter> emitter, std::string label, ChannelRef ref) {
  return std::make_shared<WindowChannel>(std::move(emitter), std::move(label), channel_event(ref));
}

}  // namespace orvalo::shell

namespace orvalo::core::json {

void Codec<shell::ChannelRef>::encode(Writer& w, const shell::ChannelRef& ref) {
  Codec<std::string>::encode(w, shell::channel_event(ref));
}

Status Codec<shell::ChannelRef>::decode(const nlohmann::json& v, shell::ChannelRef& out) {
  std::string text;
  if (auto st = Codec<std::string>::decode(v, text); !st) return st;
  // substr throws when the start lies past the end, so a text shorter than the prefix is clamped
  // to an empty rest.
  const std::string_view rest = std::string_view(text).substr(std::min(text.size(), shell::kChannelPrefix.size()));
  std::uint64_t id = 0;
  const bool prefixed = text.starts_with(shell::kChannelPrefix);
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
  // from_chars stops at the first non-digit without an error, so "__CHANNEL__:7x" is refused only
  // by the end check; an id beyond 64 bits sets ec.
  if (!prefixed || rest.empty() || ec != std::errc() || end != rest.data() + rest.size())
    return std::unexpected(DecodeError{"invalid value: string \"" + text + "\", expected a channel"});
  out.id = id;
  return {};
}

TypeShape Codec<shell::ChannelRef>::describe(TypeRegistry&) { return primitive_shape(PrimitiveKind::String); }

}  // namespace orvalo::core::json
