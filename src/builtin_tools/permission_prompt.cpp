#include "builtin_tools/permission_prompt.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "overlay/overlay.h"
#include "shell/app.h"

namespace orvalo::builtin_tools {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::builtin_tools";

std::atomic<std::uint64_t> g_prompt_counter{0};

// One prompt's answer slot: the first value offered stays.
struct AnswerSlot {
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<bool> value;
  std::function<void()> on_offer;  // set before the slot is shared

  void offer(bool approved) {
    {
      std::lock_guard lock(mutex);
      if (value) return;
      value = approved;
    }
    arrived.notify_all();
    if (on_offer) on_offer();
  }
};

// The heights of the prompts open per application: the overlay keeps the tallest one's size until
// the last one closes (the card shows the oldest, and every prompt fits the tallest).
std::mutex g_open_mutex;
std::map<const shell::App*, std::multiset<double>> g_open_prompts;

// The height the overlay takes now that a prompt of `height` is open.
double prompt_opened(const shell::App& app, double height) {
  std::lock_guard lock(g_open_mutex);
  auto& heights = g_open_prompts[&app];
  heights.insert(height);
  return *heights.rbegin();
}

// The height the prompts still open need, or nullopt when this was the last open prompt of `app`.
std::optional<double> prompt_closed(const shell::App& app, double height) {
  std::lock_guard lock(g_open_mutex);
  auto it = g_open_prompts.find(&app);
  if (it == g_open_prompts.end()) return std::nullopt;
  if (auto one = it->second.find(height); one != it->second.end()) it->second.erase(one);
  if (it->second.empty()) {
    g_open_prompts.erase(it);
    return std::nullopt;
  }
  return *it->second.rbegin();
}

// Lines `text` takes in a column of `columns` characters: each of its lines, wrapped.
int wrapped_lines(std::string_view text, int columns) {
  int lines = 0;
  for (;;) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    int characters = 0;
    for (unsigned char c : line)
      if ((c & 0xC0) != 0x80) ++characters;  // one per UTF-8 character
    lines += std::max(1, (characters + columns - 1) / columns);
    if (nl == std::string_view::npos) return lines;
    text.remove_prefix(nl + 1);
  }
}

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string next_prompt_id(const core::Clock& clock) {
  const std::uint64_t n = g_prompt_counter.fetch_add(1);
  return "prompt-" + std::to_string(n) + "-" + std::to_string(clock.now_unix_ms());
}

std::string prompt_payload(const PermissionPrompt& prompt) {
  std::string out = "{\"id\":";
  out += json_string(prompt.id);
  out += ",\"kind\":";
  out += json_string(prompt.kind);
  out += ",\"title_key\":";
  out += json_string(prompt.title_key);
  out += ",\"primary\":";
  out += json_string(prompt.primary);
  out += ",\"secondary\":";
  out += json_string(prompt.secondary);
  out += "}";
  return out;
}

std::optional<PermissionResponse> parse_permission_response(std::string_view json) {
  auto value = nlohmann::json::parse(json, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  if (value.is_object()) {
    auto id = value.find("id");
    auto approved = value.find("approved");
    if (id == value.end() || approved == value.end() || !id->is_string() || !approved->is_boolean())
      return std::nullopt;
    return PermissionResponse{id->get<std::string>(), approved->get<bool>()};
  }
  if (value.is_array() && value.size() == 2 && value[0].is_string() && value[1].is_boolean())
    return PermissionResponse{value[0].get<std::string>(), value[1].get<bool>()};
  return std::nullopt;
}

double prompt_height(const PermissionPrompt& prompt) {
  // The card's text column is 316 px (344 less its padding): about 40 characters of the 13 px
  // bold face on 18 px lines, 43 of the 12 px monospace face on 16 px lines.
  const int primary = wrapped_lines(prompt.primary, 40);
  const bool has_secondary = !prompt.secondary.empty() && prompt.kind != "open_app";
  const int secondary = has_secondary ? wrapped_lines(prompt.secondary, 43) : 1;
  const double height = kPromptHeight + 18.0 * (primary - 1) + 16.0 * (secondary - 1);
  return std::min(height, kPromptMaxHeight);
}

void fit_overlay_for_prompt(shell::App& app, bool showing, double height) {
  // While a card is open nothing else the overlay shows resizes or hides it under the card.
  if (showing) overlay::hold_for_prompt(app, overlay::Size{kPromptWidth, height});
  else overlay::release_prompt_hold(app);
}

namespace {

// The prompts open now, by id, so that a prompt can be withdrawn.
std::mutex g_slots_mutex;
std::map<std::string, std::weak_ptr<AnswerSlot>> g_slots;

// One prompt on the overlay, from its announcement to its close.
struct OpenPrompt {
  shell::App* app = nullptr;
  std::string id;
  double height = kPromptHeight;
  std::shared_ptr<AnswerSlot> slot;
  std::uint64_t listener = 0;
  std::chrono::steady_clock::time_point deadline;
  const core::Clock* clock = nullptr;
};

// Listens for the answer, enlarges and brings forward the overlay and announces the prompt.
OpenPrompt open_prompt(shell::App& app, const PermissionPrompt& prompt, const core::Clock& clock,
                       std::function<void()> on_offer) {
  OpenPrompt open{&app, prompt.id, prompt_height(prompt), std::make_shared<AnswerSlot>(), 0, {}, &clock};
  open.slot->on_offer = std::move(on_offer);
  {
    std::lock_guard lock(g_slots_mutex);
    g_slots[prompt.id] = open.slot;
  }
  open.listener =
      app.listen_event(std::string(kResponseEvent), [slot = open.slot, id = prompt.id](const std::string& payload,
                                                                                        const std::string& source) {
        // Only the overlay's own page answers a prompt.
        if (source != kPromptWindow) return;
        auto response = parse_permission_response(payload);
        if (response && response->id == id) slot->offer(response->approved);
      });
  // Sizes the overlay for the card and brings it forward (without taking the focus).
  fit_overlay_for_prompt(app, true, prompt_opened(app, open.height));
  logging::info(kTarget, "permission-prompt emitted: id={} kind={} primary='{}'", prompt.id, prompt.kind,
                prompt.primary);
  // The wait is measured from the announcement, so an answer can never precede its deadline.
  open.deadline = clock.monotonic() + std::chrono::seconds(kPromptTimeoutSeconds);
  const std::string payload = prompt_payload(prompt);
  app.emit_json(kPromptEvent, payload);
  const bool has_overlay = app.get_window(kPromptWindow).has_value();
  if (has_overlay)
    app.emit_json_to(kPromptWindow, kPromptEvent, payload);
  else
    logging::warn(kTarget, "permission-prompt: recording_overlay window not found");
  return open;
}

// Stops listening, closes the card and, after the last open prompt, gives the overlay back its size.
void close_prompt(const OpenPrompt& open) {
  {
    std::lock_guard lock(g_slots_mutex);
    g_slots.erase(open.id);
  }
  shell::App& app = *open.app;
  app.unlisten_event(open.listener);
  const std::string id_json = json_string(open.id);
  app.emit_json(kCloseEvent, id_json);
  if (app.get_window(kPromptWindow)) app.emit_json_to(kPromptWindow, kCloseEvent, id_json);
  if (auto still = prompt_closed(app, open.height)) fit_overlay_for_prompt(app, true, *still);
  else fit_overlay_for_prompt(app, false);
}

// The one thread that waits for the answers of the prompts opened with open_permission_prompt:
// it closes each prompt once it is answered, withdrawn or out of time, and then calls back.
class PromptWaiter {
 public:
  struct Waiting {
    OpenPrompt open;
    std::function<void(bool)> on_answer;
  };

  static PromptWaiter& instance() {
    static PromptWaiter waiter;
    return waiter;
  }
  ~PromptWaiter() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    // What is still waiting is dropped: the application is going.
  }
  void add(Waiting waiting) {
    {
      std::lock_guard lock(mutex_);
      waiting_.push_back(std::move(waiting));
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    changed_.notify_all();
  }
  void poke() {
    {
      std::lock_guard lock(mutex_);
      poked_ = true;
    }
    changed_.notify_all();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      std::vector<std::pair<Waiting, std::optional<bool>>> done;
      for (auto it = waiting_.begin(); it != waiting_.end();) {
        std::optional<bool> value;
        {
          std::lock_guard slot_lock(it->open.slot->mutex);
          value = it->open.slot->value;
        }
        if (value || it->open.clock->monotonic() >= it->open.deadline) {
          done.emplace_back(std::move(*it), value);
          it = waiting_.erase(it);
        } else {
          ++it;
        }
      }
      if (!done.empty()) {
        lock.unlock();
        for (auto& [waiting, value] : done) {
          close_prompt(waiting.open);
          if (waiting.on_answer) waiting.on_answer(value.value_or(false));
        }
        lock.lock();
        continue;
      }
      // The clock may be a test's: wake at least every 100 ms to read it again.
      changed_.wait_for(lock, std::chrono::milliseconds(100), [&] { return stopping_ || poked_; });
      poked_ = false;
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Waiting> waiting_;
  bool stopping_ = false;
  bool poked_ = false;
  std::thread thread_;
};

}  // namespace

bool request_permission(shell::App& app, PermissionPrompt prompt, const core::Clock& clock) {
  const OpenPrompt open = open_prompt(app, prompt, clock, {});
  std::optional<bool> answer;
  {
    std::unique_lock lock(open.slot->mutex);
    for (;;) {
      if (open.slot->value) break;
      const auto now = clock.monotonic();
      if (now >= open.deadline) break;
      // The clock may be a test's: wake at least every 100 ms to read it again.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(open.deadline - now);
      open.slot->arrived.wait_for(lock, std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(100)));
    }
    answer = open.slot->value;
  }
  close_prompt(open);
  return answer.value_or(false);
}

std::string open_permission_prompt(shell::App& app, PermissionPrompt prompt, std::function<void(bool)> on_answer,
                                   const core::Clock& clock) {
  OpenPrompt open = open_prompt(app, prompt, clock, [] { PromptWaiter::instance().poke(); });
  PromptWaiter::instance().add({std::move(open), std::move(on_answer)});
  return prompt.id;
}

bool withdraw_permission_prompt(const std::string& id) {
  std::shared_ptr<AnswerSlot> slot;
  {
    std::lock_guard lock(g_slots_mutex);
    auto it = g_slots.find(id);
    if (it != g_slots.end()) slot = it->second.lock();
  }
  if (!slot) return false;
  logging::info(kTarget, "permission-prompt withdrawn: id={}", id);
  slot->offer(false);
  return true;
}

AgentPromptKind agent_prompt_kind(AgentRequest request, bool can_be_remembered) {
  const auto pick = [can_be_remembered](std::string_view kind, std::string_view remembered, std::string_view once) {
    return AgentPromptKind{kind, can_be_remembered ? remembered : once};
  };
  switch (request) {
    case AgentRequest::Command:
      return pick("run_command", "overlay.permission.agentCommand.title", "overlay.permission.agentCommandOnce.title");
    case AgentRequest::Page:
      return pick("fetch_url", "overlay.permission.agentFetch.title", "overlay.permission.agentFetchOnce.title");
    case AgentRequest::File:
      return pick("file_access", "overlay.permission.agentFile.title", "overlay.permission.agentFileOnce.title");
    case AgentRequest::Host:
      return pick("network", "overlay.permission.agentHost.title", "overlay.permission.agentHostOnce.title");
    case AgentRequest::Other:
      break;
  }
  return pick("agent_action", "overlay.permission.agentAction.title", "overlay.permission.agentActionOnce.title");
}

PermissionPrompt agent_permission_prompt(AgentRequest request, bool can_be_remembered, std::string primary,
                                         std::string secondary, const core::Clock& clock) {
  const AgentPromptKind kind = agent_prompt_kind(request, can_be_remembered);
  return PermissionPrompt{next_prompt_id(clock), kind.kind, kind.title_key, std::move(primary), std::move(secondary)};
}

bool ask_agent_action_permission(std::string primary, std::string secondary, bool can_be_remembered, shell::App& app,
                                 const core::Clock& clock) {
  return request_permission(app,
                            agent_permission_prompt(AgentRequest::Other, can_be_remembered, std::move(primary),
                                                    std::move(secondary), clock),
                            clock);
}

}  // namespace orvalo::builtin_tools
