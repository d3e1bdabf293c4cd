/*
 * Keeps the list of installed sinks and routes each record to those that accept it. A record first
 * meets the single threshold number; only if it passes does enabled_slow() ask the sinks, and
 * write() then asks each one again before handing over the record. Installing or removing a sink
 * copies the list, swaps the copy in and recomputes the threshold, in that order and under one
 * mutex. With an empty list, standard error takes the sinks' place.
 */
#include "logging/log.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace orvalo::logging {
namespace {

using SinkList = std::vector<std::shared_ptr<Sink>>;

// Installed sinks as an immutable list swapped whole: readers load the current list without a
// lock, changes are serialised by `mutex`.
struct Registry {
  std::mutex mutex;
  // Starts as an empty list, not a null pointer, so readers dereference the result of load()
  // without a check.
  std::atomic<std::shared_ptr<const SinkList>> sinks{std::make_shared<const SinkList>()};
};

Registry& registry() {
  static auto* r = new Registry();  // never destroyed: threads may log during exit
  return *r;
}

// Error is 4, so with 5 stored the inline check drops a record of any level.
constexpr int kNone = 5;  // a threshold no level reaches

std::atomic<std::uint8_t> g_file_level{4};

// Before any sink is installed records go to standard error at info and above.
void write_fallback(Level level, std::string_view target, std::string_view message) {
  std::string line = fmt::format("[{}][{}] {}\n", level_label(level), target, message);
  const char* p = line.data();
  size_t left = line.size();
  // write() may take only part of the line, so the loop goes on from the first unwritten byte. On
  // an error the rest is dropped, since this is already the last resort.
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// The lowest position wins: sinks at Warn (3) and Debug (1) give 1. A sink that answers nullopt
// adds nothing, and if all do, the result stays kNone.
int threshold_of(const SinkList& sinks) {
  if (sinks.empty()) return static_cast<int>(Level::Info);
  int t = kNone;
  for (const auto& s : sinks) {
    if (auto v = s->most_verbose()) t = std::min(t, static_cast<int>(*v));
  }
  return t;
}

// Caller holds the registry mutex.
void refresh_locked(Registry& r) {
  detail::g_threshold.store(threshold_of(*r.sinks.load()), std::memory_order_relaxed);
}

}  // namespace

namespace detail {
// Begins at Info to agree with the empty-list rule in threshold_of(), so trace and debug records
// stop at the inline check before any install.
std::atomic<int> g_threshold{static_cast<int>(Level::Info)};

bool enabled_slow(Level level, std::string_view target) {
  const auto sinks = registry().sinks.load();
  if (sinks->empty()) return level >= Level::Info;
  return std::any_of(sinks->begin(), sinks->end(), [&](const auto& s) { return s->accepts(level, target); });
}
}  // namespace detail

std::string_view level_label(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "trace";
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
  }
  return "info";
}

void write(Level level, std::string_view target, std::string_view message) {
  // This snapshot keeps its sinks alive during the loop, so a sink removed meanwhile may still get
  // this record.
  const auto sinks = registry().sinks.load();
  if (sinks->empty()) {
    if (level >= Level::Info) write_fallback(level, target, message);
    return;
  }
  const Record record{level, std::string(target), std::string(message)};
  for (const auto& s : *sinks) {
    if (s->accepts(level, target)) s->write(record);
  }
}

std::shared_ptr<void> install_sink(std::shared_ptr<Sink> sink) {
  auto& r = registry();
  {
    std::lock_guard lock(r.mutex);
    // Readers may be iterating over the current list, so it is copied and never changed in place.
    auto next = std::make_shared<SinkList>(*r.sinks.load());
    next->push_back(sink);
    r.sinks.store(std::move(next));
    refresh_locked(r);
  }
  // The pointer is null, yet the deleter still runs when the last copy of the handle goes, and
  // that removes the sink. It takes the registry mutex, so a handle must not be released while
  // that is held.
  return std::shared_ptr<void>(nullptr, [sink](void*) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto next = std::make_shared<SinkList>(*reg.sinks.load());
    std::erase(*next, sink);
    reg.sinks.store(std::move(next));
    refresh_locked(reg);
  });
}

void refresh_filters() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  refresh_locked(r);
}

std::uint8_t file_level() { return g_file_level.load(std::memory_order_relaxed); }

void set_file_level(std::uint8_t number) {
  g_file_level.store(number, std::memory_order_relaxed);
  // Must follow the store: a sink whose most_verbose() depends on this number would otherwise be
  // measured at the old level.
  refresh_filters();
}

bool file_level_accepts(Level level) {
  // With the level at 3, Info (number 3) passes and Debug (4) does not.
  const int limit = std::min<int>(file_level(), 5);
  return level_number(level) <= limit;
}

struct LogCapture::State : Sink {
  mutable std::mutex mutex;
  std::vector<Record> records;
  bool accepts(Level, std::string_view) const override { return true; }
  void write(const Record& record) override {
    std::lock_guard lock(mutex);
    records.push_back(record);
  }
};

// handle_ is declared after state_, so it is built from a ready state_ and destroyed first, which
// uninstalls the sink before the capture lets go of it.
LogCapture::LogCapture() : state_(std::make_shared<State>()), handle_(install_sink(state_)) {}
LogCapture::~LogCapture() = default;

std::vector<Record> LogCapture::records() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

bool LogCapture::contains(std::string_view text) const {
  std::lock_guard lock(state_->mutex);
  return std::any_of(state_->records.begin(), state_->records.end(),
                     [&](const Record& r) { return r.message.find(text) != std::string::npos; });
}

std::vector<std::string> LogCapture::messages(Level level) const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> out;
  for (const auto& r : state_->records) {
    if (r.level == level) out.push_back(r.message);
  }
  return out;
}

}  // namespace orvalo::logging
