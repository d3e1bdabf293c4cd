#include "agent_cli/muse/client.h"

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "agent_cli/approvals.h"
#include "agent_cli/cancel.h"
#include "agent_cli/phrases.h"
#include "agent_cli/session.h"
#include "agent_cli/working_directory.h"
#include "agent_ladder/risk_ladder.h"
#include "audio_toolkit/text/unicode.h"
#include "core/unicode.h"
#include "logging/log.h"


namespace orvalo::agent_cli::muse {

namespace text = audio_toolkit::text;
using json = nlohmann::json;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::agent_cli::muse";

std::string str_member(const json& obj, const char* name) {
  if (obj.is_object()) {
    auto it = obj.find(name);
    if (it != obj.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

const json& member(const json& obj, const char* name) {
  static const json null_value;
  if (!obj.is_object()) return null_value;
  auto it = obj.find(name);
  return it == obj.end() ? null_value : *it;
}

bool blank(std::string_view s) { return core::unicode_trim(s).empty(); }

std::string requirement_key(std::string_view approval_id, const json& requirement) {
  return std::string(approval_id) + "|" + requirement.dump();
}

void emit(const EventSink& sink, AgentStreamEvent e) {
  if (sink) sink(e);
}

std::string collapse(std::string_view s) {
  std::string out;
  for (auto word : text::split_whitespace(s)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

}  // namespace

std::string uuid_v7(std::uint64_t unix_ms, const unsigned char (&random)[16]) {
  unsigned char b[16];
  for (int i = 0; i < 6; ++i) b[i] = static_cast<unsigned char>(unix_ms >> (8 * (5 - i)));
  for (int i = 6; i < 16; ++i) b[i] = random[i];
  b[6] = static_cast<unsigned char>(0x70 | (b[6] & 0x0F));
  b[8] = static_cast<unsigned char>(0x80 | (b[8] & 0x3F));
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0x0F];
  }
  return out;
}

std::string new_command_id(const core::Clock& clock) {
  unsigned char random[16];
  std::size_t got = 0;
  while (got < sizeof random) {
    const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof random) {
    static std::atomic<std::uint64_t> counter{0};
    const std::uint64_t c = ++counter;
    for (int i = 0; i < 16; ++i) random[i] = static_cast<unsigned char>(i < 8 ? 0 : c >> (8 * (15 - i)));
  }
  return uuid_v7(static_cast<std::uint64_t>(clock.now_unix_ms()), random);
}

MuseServeClient::MuseServeClient(UniqueFd server_stdin, MuseServeOptions options)
    : stdin_(std::move(server_stdin)), options_(std::move(options)) {}

std::atomic<bool>& MuseServeClient::stop() const { return options_.stop ? *options_.stop : AGENT_CANCEL_REQUESTED; }

void MuseServeClient::write_line(const std::string& line) {
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = stdin_ ? ::write(stdin_.get(), line.data() + done, line.size() - done) : (errno = EBADF, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      logging::warn(kTarget, "agent_cli: writing to muse serve failed: {}", os_error_text(errno));
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

void MuseServeClient::write_message(const json& message) {
  write_line(message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
}

std::uint64_t MuseServeClient::send_request(std::string_view method, json params) {
  const std::uint64_t id = ++counter_;
  nlohmann::ordered_json request;  // members in the order jsonrpc, id, method, params
  request["jsonrpc"] = "2.0";
  request["id"] = id;
  request["method"] = method;
  request["params"] = nlohmann::ordered_json::parse(params.dump(-1, ' ', false, json::error_handler_t::replace));
  last_sent_ = options_.clock->monotonic();
  write_line(request.dump() + "\n");
  return id;
}

std::optional<std::chrono::steady_clock::time_point> MuseServeClient::sent_at(std::uint64_t id) const {
  if (id == 0 || id != counter_) return std::nullopt;
  return last_sent_;
}

std::expected<json, MuseServeOutcome> muse_wait_response(MuseServeClient& client, Lines& lines, std::uint64_t id,
                                                         MuseTurnState& state, const EventSink& sink) {
  const auto& options = client.options();
  // From the moment the request went out: time that passed before this wait began counts too.
  const auto deadline = client.sent_at(id).value_or(options.clock->monotonic()) + options.response_wait;
  for (;;) {
    if (client.stop().load()) return std::unexpected(MuseServeOutcome::failed("cancelled"));
    const auto now = options.clock->monotonic();
    if (now >= deadline)
      return std::unexpected(MuseServeOutcome::unavailable(
          "muse serve did not answer within " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options.response_wait).count()) + "s"));
    const auto wait = std::min<std::chrono::nanoseconds>(options.poll, deadline - now);
    auto next = lines.recv_for(std::chrono::duration_cast<std::chrono::milliseconds>(wait));
    if (next.status == core::RecvStatus::Timeout) continue;
    if (next.status == core::RecvStatus::Closed) return std::unexpected(MuseServeOutcome::unavailable("muse serve exited"));
    auto message = json::parse(*next.value, nullptr, false);
    if (message.is_discarded()) continue;
    if (message.is_object() && !message.contains("method")) {
      const auto& mid = member(message, "id");
      if (mid.is_number_unsigned() && mid.get<std::uint64_t>() == id) return message;
    }
    (void)muse_handle_notification(state, message, sink);
  }
}

namespace {

// The text that names what an approval is about, trimmed.
std::string approval_text(const json& params) {
  const json& subject = member(params, "subject");
  const std::string kind(core::unicode_trim(str_member(subject, "kind")));
  std::string out;
  const char* by_kind = kind == "fileAccess" ? "path" : kind == "network" ? "host" : kind == "shell" ? "command" : nullptr;
  if (by_kind) out = std::string(core::unicode_trim(str_member(subject, by_kind)));
  if (out.empty())
    for (auto name : {"target", "command", "toolName"})
      if (auto v = str_member(subject, name); !blank(v)) {
        out = std::string(core::unicode_trim(v));
        break;
      }
  if (out.empty()) {
    const json& tool = member(params, "toolName");
    if (tool.is_string()) out = tool.get<std::string>();
    else out = kind;
  }
  return out;
}

}  // namespace

std::string muse_approval_description(const json& params) {
  std::string out = collapse(approval_text(params));
  if (text::char_count(out) > 160) out = text::first_chars(out, 160) + "…";
  return out;
}

std::string muse_approval_detail(const json& params) { return std::string(core::unicode_trim(approval_text(params))); }

ApprovalSubject muse_approval_subject(const json& params) {
  const std::string kind(core::unicode_trim(str_member(member(params, "subject"), "kind")));
  if (kind == "shell") return ApprovalSubject::Command;
  if (kind == "fileAccess") return ApprovalSubject::File;
  if (kind == "network") return ApprovalSubject::Host;
  return ApprovalSubject::Other;
}

std::optional<std::string> muse_approval_key(const json& params) {
  const json& subject = member(params, "subject");
  if (!subject.is_object()) return std::nullopt;
  const json& kind = member(subject, "kind");
  if (kind.is_string() && kind.get<std::string>() == "shell") {
    const std::string command(core::unicode_trim(str_member(subject, "command")));
    if (command.empty() || agent_ladder::is_risky_command(command)) return std::nullopt;
    return "command:" + command;
  }
  return "muse:" + subject.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<MuseApprovalRequest> muse_handle_notification(MuseTurnState& state, const json& message,
                                                            const EventSink& sink) {
  if (!message.is_object() || !member(message, "method").is_string()) return std::nullopt;
  const std::string method = message["method"].get<std::string>();
  const json& params = member(message, "params");
  if (method == "item/started") {
    const json& item = member(params, "item");
    if (!item.is_object()) return std::nullopt;
    const std::string id = str_member(item, "itemId"), kind = str_member(item, "kind");
    if (kind == "agentMessage") {
      if (!state.answer.empty() && !text::is_whitespace(text::decode(state.answer).back().value)) {
        state.answer += '\n';
        emit(sink, TextDelta{"\n"});
      }
    } else if (kind == "toolCall") {
      const json& args = member(item, "args");
      json input;
      bool have_input = false;
      if (args.is_string()) {
        input = json::parse(args.get<std::string>(), nullptr, false);
        have_input = !input.is_discarded();
      }
      emit(sink, StatusLine{tool_progress_phrase(str_member(item, "tool"), have_input ? &input : nullptr),
                            std::string(kStatusTool)});
    }
    state.item_kinds[id] = kind;
  } else if (method == "item/delta") {
    const std::string id = str_member(params, "itemId"), field = str_member(params, "field"),
                      delta = str_member(params, "delta");
    if (field != "text" && !field.empty()) return std::nullopt;
    auto kind = state.item_kinds.find(id);
    if (kind != state.item_kinds.end() && kind->second != "agentMessage") return std::nullopt;
    if (delta.empty()) return std::nullopt;
    state.streamed_items.insert(id);
    state.answer += delta;
    emit(sink, TextDelta{delta});
  } else if (method == "item/completed") {
    const json& item = member(params, "item");
    const std::string id = str_member(item, "itemId"), kind = str_member(item, "kind");
    if (kind == "reasoning") {
      const json& summary = member(item, "summary");
      std::string thought = summary.is_array() && !summary.empty() && summary[0].is_string()
                                ? summary[0].get<std::string>()
                                : str_member(item, "text");
      if (auto s = summarize_thought(thought)) emit(sink, StatusLine{*s, std::string(kStatusThought)});
    } else if (kind == "agentMessage") {
      const std::string t = str_member(item, "text");
      if (!blank(t)) {
        if (!state.streamed_items.contains(id)) {
          state.answer += t;
          emit(sink, TextDelta{t});
        }
        state.last_message = t;
      }
    }
  } else if (method == "turn/completed") {
    const std::string terminal = str_member(params, "terminal");
    if (terminal == "completed") {
      state.outcome = MuseTurnState::Outcome::Completed;
    } else if (terminal == "cancelled") {
      state.outcome = MuseTurnState::Outcome::Failed;
      state.failure = "cancelled";
    } else {
      const json& error = member(params, "error");
      std::string why = str_member(error, "message");
      if (why.empty()) why = str_member(params, "reason");
      state.outcome = MuseTurnState::Outcome::Failed;
      state.failure = str_member(error, "kind") == "authRequired"
                          ? "Muse Code is not signed in — run `muse login` in a terminal"
                          : "the agent failed: " + why;
    }
  } else if (method == "approval/requested" || method == "approval/updated") {
    const std::string approval_id = str_member(params, "approvalId");
    if (method == "approval/updated" && !state.decided_approvals.contains(approval_id)) return std::nullopt;
    const json& requirement = member(params, "currentRequirementId");
    if (state.decided_requirements.contains(requirement_key(approval_id, requirement))) return std::nullopt;
    MuseApprovalRequest request{.approval_id = approval_id,
                                .subject = muse_approval_subject(params),
                                .description = muse_approval_description(params),
                                .detail = muse_approval_detail(params),
                                .request_key = muse_approval_key(params),
                                .requirement_id = requirement};
    if (const json& choices = member(params, "availableChoices"); choices.is_array())
      request.available_choices.assign(choices.begin(), choices.end());
    return request;
  } else if (method == "approval/resolved") {
    if (str_member(params, "resolvedBy") == "llmJudge")
      logging::warn(kTarget, "agent_cli: Muse's LLM judge decided approval {} ({}) without asking",
                    str_member(params, "approvalId"), str_member(params, "decision"));
  }
  return std::nullopt;
}

void muse_decide_approval(MuseServeClient& client, std::string_view session_id, const MuseApprovalRequest& request,
                          bool allowed, MuseTurnState& state) {
  if (!state.decided_requirements.insert(requirement_key(request.approval_id, request.requirement_id)).second) return;
  const std::string_view wanted = allowed ? "approved" : "denied";
  for (const auto& choice : request.available_choices) {
    if (!choice.is_object()) continue;
    if (!str_member(choice, "decision").starts_with(wanted)) continue;
    const json& scope = member(choice, "scope");
    if (!scope.is_string() || scope.get<std::string>() != "once") continue;
    logging::info(kTarget, "agent_cli: Muse approval {} {} (once)", request.approval_id, allowed ? "allowed" : "denied");
    client.send_request("approval/decide", {{"commandId", new_command_id(*client.options().clock)},
                                            {"sessionId", session_id},
                                            {"approvalId", request.approval_id},
                                            {"choiceId", member(choice, "choiceId")},
                                            {"requirementId", request.requirement_id}});
    return;
  }
  logging::warn(kTarget, "agent_cli: Muse offered no {} choice for approval {}; leaving it to time out",
                allowed ? "approving" : "denying", request.approval_id);
}

MuseServeOutcome run_muse_serve_turn(MuseServeClient& client, Lines& lines, std::string_view prompt,
                                     bool continue_session, const EventSink& sink, Steady::time_point turn_start) {
  const auto& options = client.options();
  const AgentApprovals approvals = agent_approvals();
  const bool have_app = static_cast<bool>(approvals.ask);
  const bool remember = have_app && approvals.remember_approvals ? approvals.remember_approvals() : true;
  MuseTurnState state;
  const auto fresh_id = [&] { return new_command_id(*options.clock); };

  auto init = muse_wait_response(
      client, lines,
      client.send_request("initialize", {{"clientInfo", {{"name", "orvalo"}, {"title", "Orvalo"}, {"version", ORVALO_VERSION}}},
                                         {"capabilities", {{"userInputDialogs", false}}}}),
      state, sink);
  if (!init) return init.error();
  if (init->contains("error")) return MuseServeOutcome::unavailable("initialize refused: " + (*init)["error"].dump());
  client.write_message({{"jsonrpc", "2.0"}, {"method", "initialized"}});

  std::string session_id;
  const auto remembered = current_agent_session();
  bool started = false;
  if (continue_session && remembered && remembered->agent == AgentCli::Muse) {
    auto resumed = muse_wait_response(
        client, lines,
        client.send_request("session/resume",
                            {{"commandId", fresh_id()}, {"sessionId", remembered->session_id}, {"excludeItems", true}}),
        state, sink);
    if (!resumed) return resumed.error();
    if (resumed->contains("error")) {
      logging::warn(kTarget, "agent_cli: Muse could not resume the remembered session; starting a new one");
    } else {
      client.send_request("session/setApprovalMode",
                          {{"commandId", fresh_id()}, {"sessionId", remembered->session_id}, {"mode", "promptUnmatched"}});
      session_id = remembered->session_id;
      started = true;
    }
  }
  if (!started) {
    const std::string root = options.workspace_root ? *options.workspace_root : agent_working_directory().string();
    auto start = muse_wait_response(
        client, lines,
        client.send_request("session/start",
                            {{"commandId", fresh_id()}, {"workspaceRoot", root}, {"approvalMode", "promptUnmatched"}}),
        state, sink);
    if (!start) return start.error();
    const json::json_pointer at("/result/session/sessionId");
    if (!start->contains(at) || !(*start)[at].is_string())
      return MuseServeOutcome::unavailable("session/start refused: " + member(*start, "error").dump());
    session_id = (*start)[at].get<std::string>();
  }
  set_agent_session(AgentCli::Muse, session_id);

  const std::uint64_t turn_id = client.send_request(
      "turn/start", {{"commandId", fresh_id()},
                     {"sessionId", session_id},
                     {"input", json::array({{{"type", "text"}, {"text", std::string(prompt)}}})}});
  bool awaiting_accept = true;

  auto [decision_tx, decision_rx] = core::make_channel<std::pair<std::string, bool>>();
  std::map<std::string, MuseApprovalRequest> pending;
  // The prompts open on the overlay, by approval id. However the turn ends, nobody is left to
  // wait for their answers: they are withdrawn (answered no, their cards closed).
  std::map<std::string, WithdrawApproval> open_prompts;
  struct WithdrawAtEnd {
    std::map<std::string, WithdrawApproval>& prompts;
    ~WithdrawAtEnd() {
      for (auto& [id, withdraw] : prompts)
        if (withdraw) withdraw();
    }
  } const withdraw_at_end{open_prompts};

  const auto handle_approval = [&](MuseApprovalRequest request) {
    if (auto decided = state.decided_approvals.find(request.approval_id); decided != state.decided_approvals.end()) {
      muse_decide_approval(client, session_id, request, decided->second, state);
      return;
    }
    if (auto open = pending.find(request.approval_id); open != pending.end()) {
      open->second = std::move(request);
      return;
    }
    if (request.request_key && remember && have_app) {
      const auto allowed = approvals.allowed_requests ? approvals.allowed_requests() : std::vector<std::string>{};
      if (std::find(allowed.begin(), allowed.end(), *request.request_key) != allowed.end()) {
        logging::info(kTarget, "agent_cli: Muse approval {} allowed (remembered)", request.approval_id);
        state.decided_approvals[request.approval_id] = true;
        muse_decide_approval(client, session_id, request, true, state);
        return;
      }
    }
    const std::string id = request.approval_id;
    if (have_app) {
      // The prompt calls back when it is answered; the turn keeps reading the server meanwhile.
      const ApprovalQuestion question{.subject = request.subject,
                                      .primary = request.description,
                                      .secondary = request.detail,
                                      .can_be_remembered = request.request_key.has_value() && remember};
      open_prompts[id] = approvals.ask(question, [tx = decision_tx, id](bool allowed) { (void)tx.send({id, allowed}); });
    } else {
      logging::warn(kTarget, "agent_cli: Muse asked for approval with no Allow card available; denied");
      (void)decision_tx.send({id, false});
    }
    pending.emplace(id, std::move(request));
  };

  for (;;) {
    for (auto d = decision_rx.recv_for(0ms); d.status == core::RecvStatus::Value; d = decision_rx.recv_for(0ms)) {
      auto [id, allowed] = *d.value;
      open_prompts.erase(id);
      state.decided_approvals[id] = allowed;
      auto open = pending.find(id);
      if (open == pending.end()) continue;
      MuseApprovalRequest request = std::move(open->second);
      pending.erase(open);
      if (allowed && remember && request.request_key && have_app && approvals.remember)
        approvals.remember(*request.request_key);
      muse_decide_approval(client, session_id, request, allowed, state);
    }
    if (client.stop().load()) return MuseServeOutcome::failed("cancelled");
    if (options.clock->monotonic() - turn_start > options.turn_limit)
      return MuseServeOutcome::failed("the agent took more than ten minutes and was stopped");
    auto next = lines.recv_for(options.poll);
    if (next.status == core::RecvStatus::Timeout) continue;
    if (next.status == core::RecvStatus::Closed) return MuseServeOutcome::failed("Muse Code stopped before it answered");
    auto message = json::parse(*next.value, nullptr, false);
    if (message.is_discarded() || !message.is_object()) continue;
    const json& mid = member(message, "id");
    if (awaiting_accept && mid.is_number_unsigned() && mid.get<std::uint64_t>() == turn_id) {
      if (message.contains("error")) {
        const json& error = message["error"];
        const json& why = member(error, "message");
        return MuseServeOutcome::failed("the agent failed: " + (why.is_string() ? why.get<std::string>() : "refused"));
      }
      awaiting_accept = false;
    } else if (message.contains("method")) {
      if (auto request = muse_handle_notification(state, message, sink)) handle_approval(std::move(*request));
    } else if (message.contains("error")) {
      logging::warn(kTarget, "agent_cli: muse serve refused request {}: {}", mid.dump(), message["error"].dump());
    }
    if (state.outcome == MuseTurnState::Outcome::Completed)
      return MuseServeOutcome::answer(state.last_message && !blank(*state.last_message)
                                          ? *state.last_message
                                          : std::string(core::unicode_trim(state.answer)));
    if (state.outcome == MuseTurnState::Outcome::Failed) return MuseServeOutcome::failed(state.failure);
  }
}

}  // namespace orvalo::agent_cli::muse
