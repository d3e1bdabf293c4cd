// Claude Code's permission prompts through the built executable: a fake `claude` reads the MCP
// configuration file named on its command line, starts the configured approval server (the real
// `orvalo --approve-serve`) with its environment and calls `approve`; the request reaches this
// run's approval listener, whose prompt answers, and the decision comes back into the agent's
// answer.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent_cli/agent_turn.h"
#include "agent_cli/approvals.h"
#include "approval_bridge/approval_fakes.h"
#include "approval_bridge/listener.h"
#include "frontmost_app/frontmost_app.h"
#include "platform/desktop_focus_fake.h"
#include "runtime/runtime.h"
#include "support/build_paths.h"
#include "turn_fakes.h"

namespace orvalo::agent_cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFakeClaude = R"PY(#!/usr/bin/env python3
import json, os, subprocess, sys
args = sys.argv[1:]
if args and args[0] == '--help':
    print('usage')
    sys.exit(0)
with open(os.environ['FAKE_REC'], 'wb') as rec:
    rec.write(b''.join(a.encode() + b'\0' for a in args))
path = args[args.index('--mcp-config') + 1]
with open(os.environ['FAKE_REC'] + '.mode', 'w') as m:
    m.write(oct(os.stat(path).st_mode & 0o777))
server = json.load(open(path))['mcpServers']['orvalo_approval']
env = dict(os.environ)
env.update(server['env'])
p = subprocess.Popen([server['command']] + server['args'], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
def send(m):
    p.stdin.write(json.dumps(m) + '\n')
    p.stdin.flush()
def answer(i):
    for line in p.stdout:
        m = json.loads(line)
        if m.get('id') == i:
            return m
send({'jsonrpc': '2.0', 'id': 0, 'method': 'initialize', 'params': {'protocolVersion': '2025-06-18', 'capabilities': {}, 'clientInfo': {'name': 'claude-code', 'version': '1'}}})
answer(0)
send({'jsonrpc': '2.0', 'method': 'notifications/initialized'})
send({'jsonrpc': '2.0', 'id': 1, 'method': 'tools/call', 'params': {'name': 'approve', 'arguments': {'tool_name': 'Bash', 'input': {'command': 'make check'}, 'tool_use_id': 't1'}}})
text = answer(1)['result']['content'][0]['text']
p.stdin.close()
p.wait()
print(json.dumps({'type': 'stream_event', 'event': {'type': 'content_block_delta', 'delta': {'type': 'text_delta', 'text': text}}}))
print(json.dumps({'type': 'result', 'is_error': False, 'result': text}))
)PY";

TEST(ApprovalServerThroughTheAgent, TheListenersPromptDecides) {
  testing::TempEnv env;
  env.set("SHELL", testing::write_script(env.root() / "shell.sh", "PATH=/usr/bin:/bin\neval \"$2\"\n").string());
  const fs::path bin = env.root() / "bin";
  testing::write_file(bin / "claude", kFakeClaude);
  ::chmod((bin / "claude").c_str(), 0755);
  env.set("PATH", bin.string() + ":/usr/bin:/bin");
  env.set("FAKE_REC", (env.root() / "rec").string());
  auto desktop = std::make_shared<platform::FakeDesktopFocus>();
  frontmost_app::set_desktop(desktop);
  clear_agent_session();

  for (const bool allow : {true, false}) {
    runtime::Runtime runtime;
    auto store = std::make_shared<approval_bridge::testing::MemorySettings>();
    approval_bridge::testing::FakePrompt prompt;
    prompt.answer = [allow](const approval_bridge::ApprovalAsk&) { return allow; };
    approval_bridge::EndpointCell cell;
    approval_bridge::ListenerOptions options;
    options.settings = store;
    options.prompt = prompt.prompter();
    options.cell = &cell;
    auto listener = approval_bridge::start_approval_listener(runtime, nullptr, std::move(options));
    ASSERT_TRUE(listener) << listener.error();
    const auto endpoint = *cell.get();
    install_agent_approvals({.endpoint = [endpoint] { return std::optional(ApprovalServerEndpoint{endpoint.port, endpoint.token}); },
                             .executable = [] { return std::optional(fs::path(ORVALO_BIN)); }});

    auto answer = run_agent_turn({.prompt = "check the build", .on_event = [](const AgentStreamEvent&) {},
                                  .agent = AgentCli::ClaudeCode},
                                 TurnLimits{.run_limit = std::chrono::seconds(120)});
    ASSERT_TRUE(answer) << answer.error();
    const auto decision = nlohmann::json::parse(*answer, nullptr, false);
    ASSERT_TRUE(decision.is_object()) << *answer;
    EXPECT_EQ(decision["behavior"], allow ? "allow" : "deny") << *answer;
    if (allow) EXPECT_EQ(decision["updatedInput"], nlohmann::json::parse(R"({"command":"make check"})"));
    ASSERT_EQ(prompt.asks().size(), 1u);
    EXPECT_EQ(prompt.asks()[0].secondary.find("make check") != std::string::npos ||
                  prompt.asks()[0].primary.find("make check") != std::string::npos,
              true);
    EXPECT_EQ(testing::read_file(env.root() / "rec.mode"), "0o600");
    const std::string recorded = testing::read_file(env.root() / "rec");
    EXPECT_EQ(recorded.find(endpoint.token), std::string::npos) << "the token never rides on the command line";
    (*listener)->stop();
  }
  install_agent_approvals({});
  frontmost_app::set_desktop(nullptr);
}

}  // namespace
}  // namespace orvalo::agent_cli
