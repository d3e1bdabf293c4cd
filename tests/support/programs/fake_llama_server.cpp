// A stand-in for llama-server in tests: the same command line, GET /health and POST
// /v1/chat/completions on 127.0.0.1, behaving as the JSON scenario file named by
// ORVALO_FAKE_LLAMA_SCENARIO says (no variable: ready at once, answers echo the last message).
//
// It refuses any argument list other than the application's (exit status 2) and expects its key in
// LLAMA_API_KEY. Scenario members (all optional):
//   "stderr_lines": ["..."]        written to standard error at start-up
//   "exit_code": n                  then exit with n before listening
//   "warmup_503": n                 /health answers 503 n times before 200 ("never_ready": true: always)
//   "stderr_per_request_bytes": n   every chat request first writes n bytes to standard error
//   "answers": [{...}]              one per chat request in order, the last one repeating:
//        {"status": 500, "body": "raw text", "headers": {"Name": "value"}}  or  {"content": "text" | null, "timings": {...} | null,
//        "omit_timings": true, "extra": {...members merged into the answer...}}; "delay_ms": n first
//   "record_file": "path"           each chat request appended as one JSON line
//   "args_file": "path"             the argument list (after the program) as a JSON array
#include <httplib.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

[[noreturn]] void refuse(const std::string& why) {
  std::fprintf(stderr, "fake llama-server: %s\n", why.c_str());
  std::exit(2);
}

struct Args {
  std::string model;
  int port = 0;
  std::optional<std::string> projector;
};

// The exact list the application passes; anything else is refused.
Args check_arguments(const std::vector<std::string>& a) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> table = {
      {"--model", std::nullopt},        {"--host", "127.0.0.1"},    {"--port", std::nullopt},
      {"--cors-origins", std::nullopt}, {"--no-cors-credentials", {}}, {"--ctx-size", "8192"},
      {"--reasoning", "off"},           {"--parallel", "1"},        {"--cache-ram", "1024"},
      {"--n-gpu-layers", "999"},        {"--no-webui", {}},         {"--jinja", {}},
      {"--alias", "orvalo-local"},
  };
  const std::vector<std::string> flags = {"--no-cors-credentials", "--no-webui", "--jinja"};
  Args out;
  std::size_t i = 0;
  for (const auto& [name, value] : table) {
    if (i >= a.size() || a[i] != name) refuse("expected " + name + " at argument " + std::to_string(i + 1));
    ++i;
    if (std::find(flags.begin(), flags.end(), name) != flags.end()) continue;
    if (i >= a.size()) refuse("no value for " + name);
    const std::string& v = a[i++];
    if (value && v != *value) refuse("unexpected value for " + name + ": " + v);
    if (name == "--model") out.model = v;
    if (name == "--port") out.port = std::atoi(v.c_str());
    if (name == "--cors-origins" && !(v.starts_with("https://") && v.ends_with(".invalid")))
      refuse("cors origin outside .invalid: " + v);
  }
  if (i < a.size()) {
    if (a[i] != "--mmproj" || i + 2 != a.size()) refuse("unexpected trailing arguments from " + a[i]);
    out.projector = a[i + 1];
  }
  if (out.port <= 0 || out.port > 65535) refuse("bad port");
  return out;
}

// Every object's members in byte-wise order, recursively.
bool sorted_members(const ordered_json& v) {
  if (v.is_object()) {
    std::string previous;
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first && !(previous < it.key())) return false;
      previous = it.key();
      first = false;
      if (!sorted_members(it.value())) return false;
    }
  }
  if (v.is_array())
    for (const auto& e : v)
      if (!sorted_members(e)) return false;
  return true;
}

// Why the body is not what the application sends, or empty.
std::string check_body(const ordered_json& body) {
  if (!body.is_object()) return "body is not an object";
  if (!sorted_members(body)) return "members are not in sorted order";
  for (auto it = body.begin(); it != body.end(); ++it) {
    const std::string& k = it.key();
    if (k != "max_tokens" && k != "messages" && k != "model" && k != "response_format" && k != "stream" &&
        k != "temperature")
      return "unexpected member " + k;
  }
  for (const char* k : {"max_tokens", "messages", "model", "stream", "temperature"})
    if (!body.contains(k)) return std::string("missing member ") + k;
  if (!body["max_tokens"].is_number_unsigned()) return "max_tokens is not an unsigned integer";
  if (body["model"] != "orvalo-local") return "model is not the alias";
  if (body["stream"] != false) return "stream is not false";
  if (!body["temperature"].is_number() && !body["temperature"].is_null()) return "temperature is not a number";
  if (!body["messages"].is_array()) return "messages is not an array";
  for (const auto& m : body["messages"]) {
    if (!m.is_object() || m.size() != 2 || !m.contains("role") || !m.contains("content")) return "bad message";
    if (!m["content"].is_string() && !m["content"].is_array()) return "bad message content";
  }
  return {};
}

std::string last_text(const ordered_json& body) {
  const auto& messages = body["messages"];
  if (messages.empty()) return {};
  const auto& content = messages.back()["content"];
  if (content.is_string()) return content.get<std::string>();
  for (const auto& part : content)
    if (part.value("type", "") == "text") return part.value("text", "");
  return {};
}

void write_stderr(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(2, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const Args parsed = check_arguments(args);
  const char* key_env = std::getenv("LLAMA_API_KEY");
  const std::string key = key_env ? key_env : "";
  if (key.size() != 32 || key.find_first_not_of("0123456789abcdef") != std::string::npos)
    refuse("LLAMA_API_KEY is not 32 lowercase hexadecimal digits");

  json scenario = json::object();
  if (const char* file = std::getenv("ORVALO_FAKE_LLAMA_SCENARIO"); file && *file) {
    std::ifstream in(file);
    if (!in) refuse(std::string("cannot read scenario ") + file);
    scenario = json::parse(in);
  }
  // Written beside and renamed into place: a test polls for the file while the server starts, and
  // must never read it half written.
  if (scenario.contains("args_file")) {
    const std::string target = scenario["args_file"].get<std::string>();
    const std::string part = target + ".part";
    std::ofstream(part) << json(args).dump();
    if (std::rename(part.c_str(), target.c_str()) != 0) refuse("cannot write " + target);
  }
  for (const auto& line : scenario.value("stderr_lines", json::array())) write_stderr(line.get<std::string>() + "\n");
  if (scenario.contains("exit_code")) return scenario["exit_code"].get<int>();

  std::atomic<int> warmup{scenario.value("warmup_503", 0)};
  const bool never_ready = scenario.value("never_ready", false);
  const std::size_t flood = scenario.value("stderr_per_request_bytes", std::size_t{0});
  const json answers = scenario.value("answers", json::array());
  const std::string record_file = scenario.value("record_file", "");
  std::mutex mutex;
  std::size_t request_index = 0;

  httplib::Server server;
  server.Get("/health", [&](const httplib::Request&, httplib::Response& res) {
    if (never_ready || warmup.fetch_sub(1) > 0) {
      res.status = 503;
      res.set_content(R"({"error":{"code":503,"message":"Loading model","type":"unavailable_error"}})", "application/json");
      return;
    }
    res.set_content(R"({"status":"ok"})", "application/json");
  });
  server.Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
    if (flood > 0) {
      std::string line(99, 'x');
      line.push_back('\n');
      for (std::size_t written = 0; written < flood; written += line.size()) write_stderr(line);
    }
    const bool key_ok = req.get_header_value("Authorization") == "Bearer " + key;
    json answer = json::object();
    {
      std::lock_guard lock(mutex);
      if (!answers.empty()) answer = answers[std::min(request_index, answers.size() - 1)];
      ++request_index;
      if (!record_file.empty()) {
        std::ofstream out(record_file, std::ios::app);
        out << json{{"body", req.body}, {"authorized", key_ok}, {"content_type", req.get_header_value("Content-Type")}}.dump()
            << "\n";
      }
    }
    if (!key_ok) {
      res.status = 401;
      res.set_content(R"({"error":{"code":401,"message":"Invalid API Key","type":"authentication_error"}})", "application/json");
      return;
    }
    ordered_json body;
    try {
      body = ordered_json::parse(req.body);
    } catch (const std::exception& e) {
      res.status = 400;
      res.set_content(std::string("unparsable body: ") + e.what(), "text/plain");
      return;
    }
    if (auto why = check_body(body); !why.empty()) {
      res.status = 400;
      res.set_content(why, "text/plain");
      return;
    }
    if (answer.contains("delay_ms")) std::this_thread::sleep_for(std::chrono::milliseconds(answer["delay_ms"].get<int>()));
    if (answer.contains("body")) {
      res.status = answer.value("status", 200);
      if (answer.contains("headers"))
        for (auto& [name, value] : answer["headers"].items()) res.set_header(name, value.get<std::string>());
      res.set_content(answer["body"].get<std::string>(), "application/json");
      return;
    }
    json content = answer.contains("content") ? answer["content"] : json("echo: " + last_text(body));
    json reply = {{"id", "chatcmpl-fake"},
                  {"object", "chat.completion"},
                  {"choices", json::array({{{"index", 0}, {"finish_reason", "stop"},
                                            {"message", {{"role", "assistant"}, {"content", content}}}}})},
                  {"usage", {{"prompt_tokens", 3}, {"completion_tokens", 2}, {"total_tokens", 5}}}};
    if (!answer.value("omit_timings", false))
      reply["timings"] = answer.contains("timings") ? answer["timings"]
                                                    : json{{"cache_n", 0}, {"prompt_n", 3}, {"prompt_ms", 1.5},
                                                           {"predicted_n", 2}, {"predicted_ms", 2.5}};
    if (answer.contains("extra"))
      for (auto& [k, v] : answer["extra"].items()) reply[k] = v;
    res.status = answer.value("status", 200);
    res.set_content(reply.dump(), "application/json");
  });

  if (!server.bind_to_port("127.0.0.1", parsed.port)) {
    std::fprintf(stderr, "couldn't bind HTTP server socket, hostname: 127.0.0.1, port: %d\n", parsed.port);
    return 1;
  }
  std::fprintf(stderr, "main: server is listening on http://127.0.0.1:%d\n", parsed.port);
  server.listen_after_bind();
  return 0;
}
