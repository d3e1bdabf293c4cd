#include "logging/log.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace orvalo::logging {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<Sink>> sinks;
};

Registry& registry() {
  static auto* r = new Registry();  // never destroyed: threads may log during exit
  return *r;
}

const char* level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

}  // namespace

bool enabled(Level level, std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.sinks.empty()) return level >= Level::Info;
  return std::any_of(r.sinks.begin(), r.sinks.end(), [&](const auto& s) { return s->accepts(level, target); });
}

void write(Level level, std::string_view target, std::string_view message) {
  auto& r = registry();
  std::vector<std::shared_ptr<Sink>> sinks;
  {
    std::lock_guard lock(r.mutex);
    sinks = r.sinks;
  }
  if (sinks.empty()) {
    if (level >= Level::Info) {
      std::fprintf(stderr, "[%s][%.*s] %.*s\n", level_name(level), static_cast<int>(target.size()), target.data(),
                   static_cast<int>(message.size()), message.data());
    }
    return;
  }
  const Record record{level, std::string(target), std::string(message)};
  for (const auto& s : sinks) {
    if (s->accepts(level, target)) s->write(record);
  }
}

std::shared_ptr<void> install_sink(std::shared_ptr<Sink> sink) {
  auto& r = registry();
  {
    std::lock_guard lock(r.mutex);
    r.sinks.push_back(sink);
  }
  return std::shared_ptr<void>(nullptr, [sink](void*) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    std::erase(reg.sinks, sink);
  });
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
