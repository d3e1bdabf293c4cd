// A command argument that is the calling page's message channel for messages of type T
// ("__CHANNEL__:<id>", shell/channel.h); the catalogue describes it as `channel<T>`.
#pragma once

#include "commands/dispatch/named_types.h"
#include "core/json/codec.h"
#include "shell/channel.h"

namespace orvalo::commands {

template <typename T>
struct PageChannel {
  shell::ChannelRef ref;
};

}  // namespace orvalo::commands

namespace orvalo::core::json {

template <typename T>
struct Codec<commands::PageChannel<T>> {
  static void encode(Writer& w, const commands::PageChannel<T>& c) { Codec<shell::ChannelRef>::encode(w, c.ref); }
  static Status decode(const nlohmann::json& v, commands::PageChannel<T>& out) {
    return Codec<shell::ChannelRef>::decode(v, out.ref);
  }
  static TypeShape describe(TypeRegistry& r) { return commands::describe_channel(Codec<T>::describe(r), r); }
};

}  // namespace orvalo::core::json
