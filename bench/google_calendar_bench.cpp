// One Google account with ten further calendars, each answering after 200 ms, on a local fake of
// Calendar v3: fetch_account_events (the further calendars read at the same time) against the
// same eleven requests sent one after another through fetch_calendar_items. The ratio (ours /
// sequential) is printed; with the requests in parallel it sits near 2/11.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <thread>

#include "google_calendar/calendar_api.h"
#include "ratio_reporter.h"

namespace {

using namespace orvalo;
constexpr auto kLatency = std::chrono::milliseconds(200);

struct FakeCalendar {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  FakeCalendar() {
    server.new_task_queue = [] { return new httplib::ThreadPool(24); };
    server.Get("/calendar/v3/users/me/calendarList", [](const httplib::Request&, httplib::Response& res) {
      std::string items;
      for (int i = 0; i < 10; ++i)
        items += (i ? "," : "") + std::string(R"({"id":"cal)") + std::to_string(i) + R"(@group.x","selected":true})";
      res.set_content(R"({"items":[)" + items + "]}", "application/json");
    });
    server.Get(R"(/calendar/v3/calendars/([^/]+)/events)", [](const httplib::Request& req, httplib::Response& res) {
      std::this_thread::sleep_for(kLatency);
      const std::string id = req.matches[1];
      res.set_content(R"({"items":[{"id":")" + id + R"(","summary":"x","start":{"dateTime":"2026-01-02T10:00:00Z"}}]})",
                      "application/json");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
  }
  ~FakeCalendar() {
    server.stop();
    thread.join();
  }
  google_calendar::CalendarApiOptions options() const {
    google_calendar::CalendarApiOptions o;
    o.base_url = "http://127.0.0.1:" + std::to_string(port);
    return o;
  }
};

FakeCalendar& fake() {
  static FakeCalendar f;
  return f;
}

void BM_AccountEventsConcurrent(benchmark::State& state) {
  const auto options = fake().options();
  for (auto _ : state) {
    auto meetings = google_calendar::fetch_account_events("bench-token", options);
    if (!meetings || meetings->size() != 11) state.SkipWithError("unexpected answer");
    benchmark::DoNotOptimize(meetings);
  }
}

void BM_AccountEventsSequential(benchmark::State& state) {
  const auto options = fake().options();
  for (auto _ : state) {
    std::size_t calendars = 0;
    calendars += google_calendar::fetch_calendar_items("bench-token", "primary", options).has_value();
    for (int i = 0; i < 10; ++i)
      calendars += google_calendar::fetch_calendar_items("bench-token", "cal" + std::to_string(i) + "@group.x", options)
                       .has_value();
    if (calendars != 11) state.SkipWithError("unexpected answer");
  }
}

BENCHMARK(BM_AccountEventsConcurrent)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AccountEventsSequential)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("account events concurrent / sequential", "BM_AccountEventsConcurrent",
                       "BM_AccountEventsSequential");
  benchmark::Shutdown();
  return 0;
}
