// The command table as compile-time data: one row per command of commands.def, in catalogue order,
// with its kind, parameter names, their wire keys and the catalogue notation of types and result.
// The name lookup is a length-bucketed search over tables fixed at compile time: a lookup costs one
// length test, a fingerprint of three 8-byte loads, and a comparison against the names of that
// length only (bytes compared only where the fingerprints agree).
//
//   std::optional<CommandId> id = find_command("get_app_settings");
//   const CommandInfo& info = command_info(*id);     // info.kind, info.params[i].wire_key, ...
//
// Everything here is constant data; safe from any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace orvalo::commands {

enum class CommandKind : std::uint8_t {
  Main,  // decoded and run on the main thread, inside the invoke handler
  Task,  // moved whole into a task on the asynchronous runtime
};

enum class CommandId : std::uint16_t {
#define ORVALO_COMMAND(name, kind, params, types, result, doc) name,
#include "commands/dispatch/commands.def"
#undef ORVALO_COMMAND
};

inline constexpr std::size_t kCommandCount = 0
#define ORVALO_COMMAND(name, kind, params, types, result, doc) +1
#include "commands/dispatch/commands.def"
#undef ORVALO_COMMAND
    ;

// A parameter's JSON key: leading underscores dropped, then each "_x" becomes "X".
struct WireKey {
  std::array<char, 64> data{};
  std::uint8_t size = 0;
  constexpr std::string_view view() const { return {data.data(), size}; }
};
constexpr WireKey wire_key_of(std::string_view param) {
  WireKey k;
  std::size_t i = 0;
  while (i < param.size() && param[i] == '_') ++i;
  bool upper = false;
  for (; i < param.size(); ++i) {
    char c = param[i];
    if (c == '_') {
      upper = true;
      continue;
    }
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    upper = false;
    k.data[k.size++] = c;
  }
  return k;
}

struct ParamInfo {
  std::string_view name;  // as declared: `binding_id`, `_from`
  WireKey wire_key;       // as sent: `bindingId`, `from`
  std::string_view type;  // catalogue notation: `string`, `u32?`, `list<AllowedApp>`
};

struct CommandInfo {
  std::string_view name;
  CommandKind kind;
  std::span<const ParamInfo> params;
  std::string_view result;  // "none", "T" or "T | string"
  std::string_view doc;
};

namespace detail {

template <std::size_t N>
constexpr std::array<ParamInfo, N> make_params(const std::array<std::string_view, N>& names,
                                               const std::array<std::string_view, N>& types) {
  std::array<ParamInfo, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = ParamInfo{names[i], wire_key_of(names[i]), types[i]};
  return out;
}
template <typename... S>
constexpr std::array<std::string_view, sizeof...(S)> strings(S... s) {
  return {std::string_view(s)...};
}

#define ORVALO_UNPAREN(...) __VA_ARGS__
#define ORVALO_COMMAND(name, kind, params, types, result, doc)                                 \
  inline constexpr auto params_##name =                                                        \
      make_params(strings(ORVALO_UNPAREN params), strings(ORVALO_UNPAREN types));
#include "commands/dispatch/commands.def"
#undef ORVALO_COMMAND

inline constexpr std::array<CommandInfo, kCommandCount> kCommands = {{
#define ORVALO_COMMAND(name, kind, params, types, result, doc) \
  CommandInfo{#name, CommandKind::kind, params_##name, result, doc},
#include "commands/dispatch/commands.def"
#undef ORVALO_COMMAND
}};
#undef ORVALO_UNPAREN

inline constexpr std::size_t kMinNameLength = 9;
inline constexpr std::size_t kMaxNameLength = 53;

// Eight bytes of `s` from `at`, little-endian (what a plain load gives on this platform).
constexpr std::uint64_t load8(std::string_view s, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t k = 0; k < 8; ++k) v |= std::uint64_t(static_cast<unsigned char>(s[at + k])) << (8 * k);
  return v;
}
// A cheap fingerprint of a name of 9 or more bytes: its first, middle and last eight bytes mixed.
// Equal names have equal fingerprints; the byte comparison runs only when fingerprints agree.
constexpr std::uint64_t fingerprint(std::string_view s) {
  const std::uint64_t a = load8(s, 0), b = load8(s, (s.size() - 8) / 2), c = load8(s, s.size() - 8);
  return a ^ ((b << 21) | (b >> 43)) ^ ((c << 42) | (c >> 22));
}

// Command indices ordered by name length (table order within a length), and where each length's
// group begins: the names of length L are by_length[first[L] .. first[L + 1]).
struct LengthIndex {
  std::array<std::uint16_t, kCommandCount> by_length{};
  std::array<std::uint64_t, kCommandCount> prints{};  // fingerprint of by_length[i]'s name
  std::array<std::uint16_t, kMaxNameLength + 2> first{};
};
constexpr LengthIndex make_length_index() {
  LengthIndex idx;
  std::size_t pos = 0;
  for (std::size_t len = 0; len <= kMaxNameLength; ++len) {
    idx.first[len] = static_cast<std::uint16_t>(pos);
    for (std::size_t i = 0; i < kCommandCount; ++i)
      if (kCommands[i].name.size() == len) {
        idx.prints[pos] = len >= kMinNameLength ? fingerprint(kCommands[i].name) : 0;
        idx.by_length[pos++] = static_cast<std::uint16_t>(i);
      }
  }
  idx.first[kMaxNameLength + 1] = static_cast<std::uint16_t>(pos);
  return idx;
}
inline constexpr LengthIndex kLengthIndex = make_length_index();
static_assert(kLengthIndex.first[kMaxNameLength + 1] == kCommandCount, "every name is 9 to 53 bytes long");

// The lookup's table: open addressing over a key of each name (its fingerprint mixed with its
// length), with linear probing; a slot holds the key and the command index, kNoCommand when empty.
// Under half full, so a lookup mostly reads one slot and compares one name.
inline constexpr std::size_t kSlotBits = 10;
inline constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
inline constexpr std::uint16_t kNoCommand = 0xffff;
static_assert(kCommandCount * 2 <= kSlots, "the lookup table stays under half full");

constexpr std::uint64_t lookup_key(std::string_view s) {
  return fingerprint(s) ^ (static_cast<std::uint64_t>(s.size()) * 0x9e3779b97f4a7c15ull);
}
constexpr std::size_t home_slot(std::uint64_t key) {
  return static_cast<std::size_t>((key * 0xff51afd7ed558ccdull) >> (64 - kSlotBits));
}

struct LookupTable {
  std::array<std::uint64_t, kSlots> keys{};
  std::array<std::uint16_t, kSlots> command{};
};
constexpr LookupTable make_lookup_table() {
  LookupTable t;
  for (auto& c : t.command) c = kNoCommand;
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    const std::uint64_t key = lookup_key(kCommands[i].name);
    std::size_t slot = home_slot(key);
    while (t.command[slot] != kNoCommand) slot = (slot + 1) & (kSlots - 1);
    t.keys[slot] = key;
    t.command[slot] = static_cast<std::uint16_t>(i);
  }
  return t;
}
inline constexpr LookupTable kLookupTable = make_lookup_table();

}  // namespace detail

constexpr std::span<const CommandInfo> command_table() { return detail::kCommands; }
constexpr const CommandInfo& command_info(CommandId id) { return detail::kCommands[static_cast<std::size_t>(id)]; }

// The command named exactly `name` (byte for byte), or nullopt.
constexpr std::optional<CommandId> find_command(std::string_view name) {
  const std::size_t len = name.size();
  if (len < detail::kMinNameLength || len > detail::kMaxNameLength) return std::nullopt;
  const auto& table = detail::kLookupTable;
  const std::uint64_t key = detail::lookup_key(name);
  for (std::size_t slot = detail::home_slot(key);; slot = (slot + 1) & (detail::kSlots - 1)) {
    const std::uint16_t i = table.command[slot];
    if (i == detail::kNoCommand) return std::nullopt;
    if (table.keys[slot] == key && detail::kCommands[i].name == name) return static_cast<CommandId>(i);
  }
}

// The most slots a lookup reads before it finds its name or an empty slot.
constexpr std::size_t longest_probe() {
  std::size_t longest = 0;
  for (std::size_t start = 0; start < detail::kSlots; ++start) {
    std::size_t n = 1;
    for (std::size_t slot = start; detail::kLookupTable.command[slot] != detail::kNoCommand;
         slot = (slot + 1) & (detail::kSlots - 1))
      ++n;
    longest = std::max(longest, n);
  }
  return longest;
}

// The number of names in the largest group of equal length (what a scan of one length would compare).
constexpr std::size_t largest_length_group() {
  std::size_t best = 0;
  for (std::size_t len = 0; len <= detail::kMaxNameLength; ++len)
    best = std::max<std::size_t>(best, detail::kLengthIndex.first[len + 1] - detail::kLengthIndex.first[len]);
  return best;
}

}  // namespace orvalo::commands
