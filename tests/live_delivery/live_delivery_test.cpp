// Delivery into a live session over a fake desktop: a process table, windows by pid, a window
// manager that brings an activated window to the front, the agents' terminal process groups, a
// recording keyboard and clipboard.
#include "live_delivery/live_delivery.h"

#include <gtest/gtest.h>

#include <map>

#include "text_output/text_output.h"

namespace orvalo::live_delivery {
namespace {

using live_agent::LiveSession;
using platform::ActiveWindow;

// The fake process tree is init 1, terminal 200, shell 300, agent 400; pid 50 stands for the
// program itself and enters the table only in the case about its own windows. These are constexpr
// because they are brace-initialised into fields and map keys of the other signedness, which the
// compiler accepts only for constants that fit.
constexpr std::int32_t kOwnPid = 50;
constexpr std::uint32_t kAgent = 400;
constexpr std::uint32_t kShell = 300;
constexpr std::int32_t kHost = 200;

// Writes every wait into the keyboard's event list, so the order of keys and waits shows.
class RecordingSleeper final : public core::Sleeper {
 public:
  // The log is borrowed, so its owner must outlive this sleeper. In FakeDesktop the owner is the
  // keyboard synthesizer itself.
  explicit RecordingSleeper(std::vector<std::string>& log) : log_(log) {}
  bool sleep_for(std::chrono::nanoseconds d) override {
    log_.push_back("sleep " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
    // Waits are counted apart from the log because the log mixes them with key events.
    ++sleeps;
    return true;
  }
  void interrupt() override {}
  void reset() override {}
  int sleeps = 0;

 private:
  std::vector<std::string>& log_;
};

// One desktop per case: a test changes the public fields, then hands env() to the code under test
// and reads back what was recorded. The sleeper refers to the event list inside this object's own
// synthesizer, and env() captures this, so the object has to stay in place for as long as the
// environment is used.
struct FakeDesktop {
  std::vector<live_agent::ProcessEntry> table{{1, 0, "init"}, {kHost, 1, "xterm"}, {kShell, kHost, "bash"}, {kAgent, kShell, "claude"}};
  std::map<std::int32_t, std::vector<ActiveWindow>> windows{
      {kHost, {ActiveWindow{7001, kHost, "XTerm", "xterm", "claude — my-app — 80×24"}}}};
  // The agent's own process group equals the group that holds the terminal, which makes it the
  // foreground program. Cases break this by changing tty_pgrp.
  std::map<std::int32_t, platform::ProcessStat> stats{{kAgent, {"claude", kShell, kAgent, kAgent}}};
  bool window_manager_obeys = true;
  bool clipboard_fails = false;
  // Counts only lookups that find a window list; asking about the shell or the agent, which own
  // none by default, does not advance it.
  int window_reads = 0;
  std::optional<std::string> retitle_on_second_read;  // the chosen window's title when read again
  // With 2, the first two looks see the real front and the third sees Gedit. That lets the window
  // come up and the text go out, and moves the focus just before Return.
  std::optional<int> focus_moves_after_front_checks;   // the front changes after this many looks
  int front_checks = 0;

  std::optional<frontmost_app::FrontmostApp> front;
  std::vector<std::uint64_t> activated;
  std::vector<std::string> clipboard;
  std::shared_ptr<text_output::InputSynthState> keys =
      std::make_shared<text_output::InputSynthState>(std::make_unique<platform::FakeKeyboardSynthesizer>());
  // The cast holds because keys is built with the fake just above. It dereferences the
  // synthesizer, so it must not be called after a case has reset that pointer.
  platform::FakeKeyboardSynthesizer& synth() { return static_cast<platform::FakeKeyboardSynthesizer&>(*keys->synthesizer); }
  // Declared after keys because members are initialised in declaration order and synth() needs
  // keys to exist.
  RecordingSleeper sleeper{synth().events};

  DeliveryEnvironment env() {
    DeliveryEnvironment e;
    e.processes = [this] { return table; };
    e.own_pid = [] { return kOwnPid; };
    e.windows_of_pid = [this](std::int32_t pid) {
      auto it = windows.find(pid);
      if (it == windows.end()) return std::vector<ActiveWindow>{};
      // The increment stands first in the condition so that it runs on each successful lookup,
      // even when no new title is set. The first read, which chooses the window, keeps the old
      // title; the later one sees the new title.
      if (++window_reads >= 2 && retitle_on_second_read) {
        auto copy = it->second;
        // Only a copy is retitled, so the stored window keeps its title and activation would still
        // find it by id.
        copy[0].title = *retitle_on_second_read;
        return copy;
      }
      return it->second;
    };
    e.activate_window = [this](std::uint64_t id) -> std::expected<void, std::string> {
      activated.push_back(id);
      // The request is recorded and reported as successful although the front stays as it was. The
      // code under test therefore has to look at the front window itself instead of relying on
      // this result.
      if (!window_manager_obeys) return {};
      for (const auto& [pid, list] : windows)
        for (const auto& w : list)
          if (w.id == id) front = frontmost_app::FrontmostApp{w.wm_class.value_or(""), std::nullopt, w.title, pid};
      return {};
    };
    e.frontmost = [this]() -> std::optional<frontmost_app::FrontmostApp> {
      ++front_checks;
      // Compared after the increment, so a limit of 2 leaves looks 1 and 2 alone and changes look
      // 3 onward.
      if (focus_moves_after_front_checks && front_checks > *focus_moves_after_front_checks)
        return frontmost_app::FrontmostApp{"Gedit", std::nullopt, "notes", 999};
      return front;
    };
    e.process_stat = [this](std::int32_t pid) -> std::optional<platform::ProcessStat> {
      auto it = stats.find(pid);
      // A pid without an entry reads as a process that has ended.
      if (it == stats.end()) return std::nullopt;
      return it->second;
    };
    e.synthesizer = [this] { return keys; };
    e.write_clipboard = [this](const std::string& text) -> std::expected<void, std::string> {
      if (clipboard_fails) return std::unexpected(std::string("no display"));
      clipboard.push_back(text);
      return {};
    };
    e.sleeper = &sleeper;
    return e;
  }
};

// The project is written "My-App" while the window titles say "my-app", so each case using the
// default also depends on matching without regard to case. The agent name matters too: "Claude
// Code" leads to the program "claude", while the name "Claude" is unknown and ends in a plain
// copy.
LiveSession session(std::string project = "My-App", std::string name = "Claude Code") {
  return {std::move(name), kAgent, std::move(project), true, "/home/me/my-app"};
}

TEST(LiveDelivery, TitleTokensNameTheSession) {
  // Tokens are lower-cased, and the dash, the spaces and the multiplication sign all separate, so
  // "80×24" gives "80" and "24".
  EXPECT_EQ(title_tokens("claude — my-app — 80×24"), (std::vector<std::string>{"claude", "my-app", "80", "24"}));
  // Dots are trimmed at a token's ends but kept inside it: "..a.b.." becomes "a.b". The underscore
  // stays, while "~", "/" and ":" separate.
  EXPECT_EQ(title_tokens("..a.b.. ~/Code/My_App: vim"), (std::vector<std::string>{"a.b", "code", "my_app", "vim"}));
  // Whole tokens are compared, so "my-app-2" does not name "my-app" and "claude-code" does not
  // name "claude". A ".exe" ending on the program is ignored. Without a program the project alone
  // is enough; with one, the title must hold both.
  struct Case {
    std::string title;
    std::optional<std::string> program;
    bool names;
  } cases[] = {
      {"claude — my-app — 80×24", "claude", true},
      {"claude — my-app — 80×24", std::nullopt, true},
      {"my-app.", std::nullopt, true},
      {"~/my-app", std::nullopt, true},
      {"myapp", std::nullopt, false},
      {"my-app-2 claude", "claude", false},
      {"my-app", "claude", false},
      {"CLAUDE.EXE in my-app", "claude", true},
      {"claude-code my-app", "claude", false},
      {"", std::nullopt, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(title_names_session(c.title, "My-App", c.program), c.names) << c.title << " / " << c.program.value_or("-");
  EXPECT_FALSE(title_names_session("my app claude", "my app", std::nullopt));  // a space is never in a token
  EXPECT_TRUE(is_terminal_host("XTerm"));
  EXPECT_FALSE(is_terminal_host("Code"));
  EXPECT_FALSE(is_terminal_host(std::nullopt));
}

// Typing needs exactly one matching window, a terminal host, the agent in its terminal's
// foreground and the window really in front. If the window came up but typing is ruled out or
// broken off, the result is CopiedWindowUp; if no window could be chosen or brought to the front,
// it is Copied.
TEST(LiveDelivery, OutcomesOverTheFakeDesktop) {
  struct Case {
    std::string name;
    std::function<void(FakeDesktop&)> setup;
    LiveSession session;
    std::string text;
    // The message is empty except for Failed, where it carries the clipboard's error.
    LiveSendOutcome outcome;
    std::vector<std::string> keys;  // keyboard events and waits after the window came up
    bool raised;  // the window manager was asked to activate the window
  } cases[] = {
      {"terminal in front, one line", [](FakeDesktop&) {}, session(), "fix the login page", {LiveSendKind::Sent, {}},
       {"text fix the login page", "sleep 60", "click Return"}, true},
      {"line break becomes a space", [](FakeDesktop&) {}, session(), "line one\nline two", {LiveSendKind::Sent, {}},
       {"text line one line two", "sleep 60", "click Return"}, true},
      {"only a line break", [](FakeDesktop&) {}, session(), "\r\n", {LiveSendKind::CopiedWindowUp, {}}, {}, true},
      {"editor host: copied, never typed",
       [](FakeDesktop& d) { d.windows[kHost] = {ActiveWindow{7002, kHost, "Code", "code", "main.cpp — my-app — Code"}}; },
       session(), "hello", {LiveSendKind::CopiedWindowUp, {}}, {}, true},
      {"agent in the background of its terminal",
       [](FakeDesktop& d) { d.stats[kAgent].tty_pgrp = 999; }, session(), "hello", {LiveSendKind::CopiedWindowUp, {}}, {}, true},
      {"agent without a terminal", [](FakeDesktop& d) { d.stats[kAgent].tty_pgrp = -1; }, session(), "hello",
       {LiveSendKind::CopiedWindowUp, {}}, {}, true},
      {"two terminal windows name it",
       [](FakeDesktop& d) { d.windows[kHost].push_back(ActiveWindow{7003, kHost, "XTerm", "xterm", "my-app: claude"}); },
       session(), "hello", {LiveSendKind::Copied, {}}, {}, false},
      {"no terminal window names the program",
       [](FakeDesktop& d) { d.windows[kHost][0].title = "bash — my-app"; }, session(), "hello", {LiveSendKind::Copied, {}}, {}, false},
      {"no window above the agent", [](FakeDesktop& d) { d.windows.clear(); }, session(), "hello",
       {LiveSendKind::Copied, {}}, {}, false},
      {"unknown agent", [](FakeDesktop&) {}, session("My-App", "Claude"), "hello", {LiveSendKind::Copied, {}}, {}, false},
      {"never in front", [](FakeDesktop& d) { d.window_manager_obeys = false; }, session(), "hello",
       {LiveSendKind::Copied, {}}, {}, true},
      {"retitled before the raise",
       [](FakeDesktop& d) { d.retitle_on_second_read = "claude — other — 80×24"; }, session(), "hello",
       {LiveSendKind::Copied, {}}, {}, false},
      {"focus moves while typing: no Return",
       [](FakeDesktop& d) { d.focus_moves_after_front_checks = 2; }, session(), "hello",
       {LiveSendKind::CopiedWindowUp, {}}, {"text hello"}, true},
      {"a failing clipboard", [](FakeDesktop& d) { d.clipboard_fails = true; d.windows.clear(); }, session(), "hello",
       {LiveSendKind::Failed, "Failed to write to clipboard: no display"}, {}, false},
      {"our own windows are passed over",
       [](FakeDesktop& d) {
         // Here the program itself sits between the terminal and the agent, as parent 50 of 400.
         // The walk upward meets it before the terminal.
         d.table = {{1, 0, "init"}, {kHost, 1, "xterm"}, {kOwnPid, kHost, "orvalo"}, {kAgent, kOwnPid, "claude"}};
         // This title would match as well as the terminal's. If the walk accepted it, the text
         // would not be typed into xterm; the expected Sent shows that the walk goes on to pid
         // 200.
         d.windows[kOwnPid] = {ActiveWindow{9, kOwnPid, "Orvalo", "orvalo", "claude my-app"}};
       },
       session(), "hi", {LiveSendKind::Sent, {}}, {"text hi", "sleep 60", "click Return"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop desk;
    c.setup(desk);
    auto env = desk.env();
    const auto outcome = send_to_live_session(env, c.session, c.text);
    EXPECT_EQ(outcome, c.outcome);
    // The keyboard saw nothing but the typing (the waits for the front come before it).
    std::vector<std::string> keys;
    // Latches at the first "text" event and drops what came before. In the case that never reaches
    // the front, the list holds only waits, so the filtered result is empty.
    bool typing = false;
    for (const auto& e : desk.synth().events) {
      typing = typing || e.starts_with("text");
      if (typing) keys.push_back(e);
    }
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(!desk.activated.empty(), c.raised);
    const bool on_clipboard = c.outcome.kind == LiveSendKind::Copied || c.outcome.kind == LiveSendKind::CopiedWindowUp;
    // The clipboard gets the text as given, line breaks included, although typing turns them into
    // spaces. A successful send leaves the clipboard untouched.
    EXPECT_EQ(desk.clipboard, on_clipboard ? std::vector<std::string>{c.text} : std::vector<std::string>{});
    // The flag is process-wide, so a path that left it up would leak into the next case.
    EXPECT_FALSE(text_output::SYNTHETIC_INPUT_ACTIVE.load());
  }
}

TEST(LiveDelivery, TheWalkStopsAfterThirtyTwoParents) {
  // With depth 32 the terminal is pid 1032, the 32nd parent of agent 1000, and is still reached.
  // With 33 it is pid 1033, one step too far, and the text is only copied.
  for (const std::uint32_t depth : {32u, 33u}) {
    FakeDesktop desk;
    desk.table = {{1, 0, "init"}};
    // The agent 1000, its parents 1001 ... 1000 + depth; the last one owns the terminal window.
    for (std::uint32_t i = 0; i < depth; ++i) desk.table.push_back({1000 + i, 1001 + i, i == 0 ? "claude" : "sh"});
    desk.table.push_back({1000 + depth, 1, "xterm"});
    const auto host = static_cast<std::int32_t>(1000 + depth);
    desk.windows = {{host, {ActiveWindow{5, host, "XTerm", "xterm", "claude my-app"}}}};
    // The agent needs its own foreground entry here, or depth 32 would fail for a reason other
    // than the length of the walk.
    desk.stats = {{1000, {"claude", 1001, 1000, 1000}}};
    auto env = desk.env();
    LiveSession s{"Claude Code", 1000, "my-app", false, "/w/my-app"};
    EXPECT_EQ(send_to_live_session(env, s, "x").kind, depth == 32 ? LiveSendKind::Sent : LiveSendKind::Copied) << depth;
  }
}

TEST(LiveDelivery, NeverInFrontLooksTwentyTimesSixtyMillisecondsApart) {
  FakeDesktop desk;
  desk.window_manager_obeys = false;
  auto env = desk.env();
  EXPECT_EQ(send_to_live_session(env, session(), "x").kind, LiveSendKind::Copied);
  // There is no wait after the last look, so 20 looks need 19 waits, 1140 ms in all. The sleeper
  // only records them, so the test does not take that time.
  EXPECT_EQ(desk.front_checks, 20);
  EXPECT_EQ(desk.sleeper.sleeps, 19);
  EXPECT_EQ(desk.synth().events.front(), "sleep 60");
}

// Exercises the typing step alone, with the front check supplied by the case. The check is asked
// before the text and again after it, and a "no" the second time stops before the 60 ms wait, so
// that wait is absent from the events.
TEST(LiveDelivery, TypeIntoSessionErrors) {
  struct Case {
    std::string name;
    std::string text;
    std::function<void(FakeDesktop&)> setup;
    std::function<bool(int)> in_front;  // by how many times it was asked
    std::string error;                  // empty: success
    // A failing key event is still recorded. Waits share the numbering: in "text hi", "sleep 60",
    // "click Return" the Return has index 2, which is why fail_at is 2 there.
    std::vector<std::string> events;
  } cases[] = {
      {"typed and Return", "a\rb", [](FakeDesktop&) {}, [](int) { return true; }, "", {"text a b", "sleep 60", "click Return"}},
      {"blank", " \n \r ", [](FakeDesktop&) {}, [](int) { return true; }, "nothing to send", {}},
      {"empty", "", [](FakeDesktop&) {}, [](int) { return true; }, "nothing to send", {}},
      {"no keyboard", "hi", [](FakeDesktop& d) { d.keys->synthesizer.reset(); }, [](int) { return true; },
       "the keyboard state is not initialised", {}},
      {"not in front before typing", "hi", [](FakeDesktop&) {}, [](int) { return false; },
       "the session's window is no longer in front", {}},
      {"moved while typing", "hi", [](FakeDesktop&) {}, [](int n) { return n == 1; },
       "focus moved while typing; Return not pressed", {"text hi"}},
      {"typing fails", "hi", [](FakeDesktop& d) { d.synth().fail_at = 0; }, [](int) { return true; },
       "Failed to send text directly: synthetic failure", {"text hi"}},
      {"Return fails", "hi", [](FakeDesktop& d) { d.synth().fail_at = 2; }, [](int) { return true; },  // after "sleep 60"
       "could not press Return: synthetic failure", {"text hi", "sleep 60", "click Return"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop desk;
    c.setup(desk);
    auto env = desk.env();
    int asked = 0;
    // Starts true and can only fall, so a case that asks once or not at all passes this check.
    bool flag_while_checked = true;
    auto done = type_into_session(env, c.text, [&] {
      // The first question comes before any typing and is left out; from the second on, the flag
      // must be up.
      if (asked > 0) flag_while_checked = flag_while_checked && text_output::SYNTHETIC_INPUT_ACTIVE.load();
      return c.in_front(++asked);
    });
    EXPECT_EQ(done ? std::string() : done.error(), c.error);
    // The case without a keyboard has destroyed the synthesizer, and its event list with it.
    if (desk.keys->synthesizer) {
      EXPECT_EQ(desk.synth().events, c.events);
    }
    EXPECT_TRUE(flag_while_checked) << "the synthetic-input flag stays up from typing to Return";
    EXPECT_FALSE(text_output::SYNTHETIC_INPUT_ACTIVE.load());
  }
}

TEST(LiveDelivery, ForegroundTestReadsTheTerminalGroupAndTheFrontWindow) {
  FakeDesktop desk;
  // The front is set directly, without an activation, so the checks below vary one condition at a
  // time: the program, the window's pid, then the terminal's group.
  desk.front = frontmost_app::FrontmostApp{"XTerm", std::nullopt, "claude — my-app — 80×24", kHost};
  auto env = desk.env();
  const auto s = session();
  EXPECT_TRUE(session_still_in_front(env, kHost, s, "claude"));
  EXPECT_FALSE(session_still_in_front(env, kHost, s, "codex"));
  EXPECT_FALSE(session_still_in_front(env, kHost + 1, s, "claude"));
  desk.stats[kAgent].tty_pgrp = kShell;  // the shell holds the terminal: the agent runs in the background
  EXPECT_FALSE(session_still_in_front(env, kHost, s, "claude"));
  desk.stats.clear();  // the agent has ended
  EXPECT_FALSE(session_still_in_front(env, kHost, s, "claude"));
}

}  // namespace
}  // namespace orvalo::live_delivery
