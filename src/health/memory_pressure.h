// The memory reading behind the machine-health warning: whether swap is nearly exhausted or free
// memory is nearly gone. On this system the reading comes from the kernel's meminfo table
// ("/proc/meminfo"; the path is a parameter so tests and other callers can point it elsewhere):
//
//   swap used %  = (SwapTotal - SwapFree) / SwapTotal     above 89  -> SwapExhausted
//   free %       = (MemFree + Inactive) / MemTotal        below 11  -> MemoryLow
//
//   if (auto pressure = health::read_memory_pressure()) {
//     logging::warn(health::kLogTarget, "{}", health::slow_dictation_message(took, baseline, *pressure));
//   }
//
// A file that cannot be read or values that cannot be parsed mean no pressure. `vm_stat_value`
// reads one count from the text of the macOS `vm_stat` tool, for readings taken from that tool's
// output. Everything here is stateless and safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvalo::health {

inline constexpr std::string_view kLogTarget = "orvalo_app_lib::health";
inline constexpr std::string_view kDefaultMeminfoPath = "/proc/meminfo";

struct SwapExhausted {
  std::uint32_t used_pct;  // percentage of swap in use
  bool operator==(const SwapExhausted&) const = default;
};

struct MemoryLow {
  std::uint32_t free_pct;  // percentage of memory that is free or inactive
  bool operator==(const MemoryLow&) const = default;
};

using MemoryPressure = std::variant<SwapExhausted, MemoryLow>;

// "SwapExhausted { used_pct: 93 }" or "MemoryLow { free_pct: 8 }".
std::string log_form(const MemoryPressure& pressure);
// The warning line of a slow dictation on a machine under pressure: "health: dictation took 9100ms
// against a 2000ms baseline — MemoryLow { free_pct: 8 }".
std::string slow_dictation_message(std::uint64_t took_ms, std::uint64_t baseline_ms, const MemoryPressure& pressure);
// "swap" or "memory": the kind the interface is told about.
std::string_view kind(const MemoryPressure& pressure);
// The percentage the variant carries.
std::uint32_t percentage(const MemoryPressure& pressure);

// The pressure shown by a meminfo table's text; nothing when there is none or the text lacks the
// values. Swap is looked at first; a machine without swap goes on to the memory test.
std::optional<MemoryPressure> memory_pressure_from_meminfo(std::string_view meminfo);

// Reads the meminfo file at `path` and judges it as above; nothing when it cannot be read.
std::optional<MemoryPressure> read_memory_pressure(const std::filesystem::path& path = kDefaultMeminfoPath);

// The value of `label` in meminfo text (the line "<label>: <number> kB"), in the file's unit.
std::optional<std::uint64_t> meminfo_value(std::string_view meminfo, std::string_view label);

// The count on the first line of `output` that begins with `label` (exact bytes): the part after
// its first ":" up to the next ":", trimmed, without trailing full stops, as an unsigned decimal
// (a leading "+" allowed). Nothing when the line, the ":" or a valid number is missing.
std::optional<std::uint64_t> vm_stat_value(std::string_view output, std::string_view label);

}  // namespace orvalo::health
