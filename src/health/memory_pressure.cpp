/*
 * Turns the text of a meminfo table into a verdict on memory pressure and formats that verdict for
 * logs and the interface. read_memory_pressure loads the file and memory_pressure_from_meminfo
 * judges it, with meminfo_value finding each number. Line search and number parsing are shared
 * with vm_stat_value. Missing or malformed values become nullopt instead of errors.
 */
#include "health/memory_pressure.h"

#include <fmt/format.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include "core/unicode.h"
#include "logging/log.h"

namespace orvalo::health {

namespace {

// The line of `text` starting at `begin` (without its line feed) and where the next one starts.
std::pair<std::string_view, std::size_t> line_at(std::string_view text, std::size_t begin) {
  std::size_t end = text.find('\n', begin);
  // A last line without a line feed returns the text size as the next position, which ends the
  // caller's loop.
  if (end == std::string_view::npos) return {text.substr(begin), text.size()};
  return {text.substr(begin, end - begin), end + 1};
}

// The first line of `text` that begins with `prefix`.
std::optional<std::string_view> first_line_with(std::string_view text, std::string_view prefix) {
  for (std::size_t position = 0; position < text.size();) {
    auto [line, next] = line_at(text, position);
    if (line.starts_with(prefix)) return line;
    position = next;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view digits) {
  // from_chars accepts no plus sign, so one is removed here. Anything left over after the digits,
  // a minus sign or a value beyond 64 bits gives nothing.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::uint32_t truncated_percent(std::uint64_t part, std::uint64_t whole) {
  // Fractions are dropped, so 89.9 counts as 89. The caller must rule out a zero whole.
  return static_cast<std::uint32_t>(static_cast<double>(part) / static_cast<double>(whole) * 100.0);
}

}  // namespace

std::string log_form(const MemoryPressure& pressure) {
  if (const auto* swap = std::get_if<SwapExhausted>(&pressure)) {
    return fmt::format("SwapExhausted {{ used_pct: {} }}", swap->used_pct);
  }
  return fmt::format("MemoryLow {{ free_pct: {} }}", std::get<MemoryLow>(pressure).free_pct);
}

std::string slow_dictation_message(std::uint64_t took_ms, std::uint64_t baseline_ms, const MemoryPressure& pressure) {
  return fmt::format("health: dictation took {}ms against a {}ms baseline \u2014 {}", took_ms, baseline_ms,
                     log_form(pressure));
}

std::string_view kind(const MemoryPressure& pressure) {
  return std::holds_alternative<SwapExhausted>(pressure) ? "swap" : "memory";
}

std::uint32_t percentage(const MemoryPressure& pressure) {
  if (const auto* swap = std::get_if<SwapExhausted>(&pressure)) return swap->used_pct;
  return std::get<MemoryLow>(pressure).free_pct;
}

std::optional<std::uint64_t> meminfo_value(std::string_view meminfo, std::string_view label) {
  // "Inactive:" must not find "Inactive(anon):", so the colon is part of the prefix.
  auto line = first_line_with(meminfo, std::string(label) + ":");
  if (!line) return std::nullopt;
  std::string_view rest = core::unicode_trim(line->substr(label.size() + 1));
  // The unit is removed but the number is not scaled; the percentages are ratios, so the unit
  // cancels out.
  if (rest.ends_with("kB")) rest = core::unicode_trim(rest.substr(0, rest.size() - 2));
  return parse_unsigned(rest);
}

std::optional<MemoryPressure> memory_pressure_from_meminfo(std::string_view meminfo) {
  auto swap_total = meminfo_value(meminfo, "SwapTotal");
  auto swap_free = meminfo_value(meminfo, "SwapFree");
  // Free above total would wrap the unsigned subtraction, and a zero total would divide by zero;
  // both go on to the memory test. With 1600 total and 100 free, 93.75 percent is used, giving
  // SwapExhausted with 93.
  if (swap_total && swap_free && *swap_total > 0 && *swap_free <= *swap_total) {
    std::uint32_t used_pct = truncated_percent(*swap_total - *swap_free, *swap_total);
    if (used_pct > 89) return SwapExhausted{used_pct};
  }
  auto total = meminfo_value(meminfo, "MemTotal");
  auto free = meminfo_value(meminfo, "MemFree");
  auto inactive = meminfo_value(meminfo, "Inactive");
  if (!total || !free || !inactive || *total == 0) return std::nullopt;
  // With 300 free and 400 inactive of 8000, the result is 8.75, cut to 8, which reports MemoryLow.
  std::uint32_t free_pct = truncated_percent(*free + *inactive, *total);
  if (free_pct < 11) return MemoryLow{free_pct};
  return std::nullopt;
}

std::optional<MemoryPressure> read_memory_pressure(const std::filesystem::path& path) {
  std::ifstream file(path);
  if (!file) {
    logging::debug(kLogTarget, "health: cannot read {}", path.string());
    return std::nullopt;
  }
  std::ostringstream contents;
  // Read to the end of the stream, since files under /proc usually report a size of zero.
  contents << file.rdbuf();
  if (file.bad()) {
    logging::debug(kLogTarget, "health: cannot read {}", path.string());
    return std::nullopt;
  }
  return memory_pressure_from_meminfo(contents.str());
}

std::optional<std::uint64_t> vm_stat_value(std::string_view output, std::string_view label) {
  auto line = first_line_with(output, label);
  if (!line) return std::nullopt;
  std::size_t colon = line->find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view value = line->substr(colon + 1);
  // Without a second colon, find returns npos and the whole rest is kept. "Pages free: 1234."
  // gives 1234 once the full stop is removed.
  value = value.substr(0, value.find(':'));
  value = core::unicode_trim(value);
  while (value.ends_with('.')) value.remove_suffix(1);
  return parse_unsigned(value);
}

}  // namespace orvalo::health
