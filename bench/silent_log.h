// Keeps the benchmarks' log lines off the console while they run: a sink that takes nothing.
//
//   const auto silence = silence_logs();   // the sink stays installed while `silence` lives
#pragma once

#include <memory>

#include "logging/log.h"

struct SilentSink : orvalo::logging::Sink {
  bool accepts(orvalo::logging::Level, std::string_view) const override { return false; }
  void write(const orvalo::logging::Record&) override {}
};

inline auto silence_logs() { return orvalo::logging::install_sink(std::make_shared<SilentSink>()); }
