/*
 * Checks that the command table, the name lookup, the dispatcher and the catalogue agree with each
 * other. A call goes by name through the lookup to a table row, whose kind decides whether its
 * body runs on the calling thread or is handed to an executor; the body's result or error comes
 * back as JSON text through a responder. Most dispatcher tests queue tasks by hand to control when
 * they run, and collect answers in arrival order. The later tests check the built-in bodies,
 * repeated binds, and the names, keys, docs and shapes in the catalogue.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include "commands/dispatch/catalogue.h"
#include "commands/dispatch/dispatcher.h"
#include "runtime/runtime.h"

namespace orvalo::commands {
namespace {

// Runs queued tasks only when the test says so, in the order it chooses.
class ManualExecutor final : public runtime::TaskExecutor {
 public:
  void execute(std::function<void()> task) override { tasks.push_back(std::move(task)); }
  // Takes the task out of the queue before calling it, so the task may queue more work without
  // disturbing the removal. Later tasks move down one place: with two queued, run(1) and then
  // run(0) runs both, the newer first. A missing index throws from at, which fails the test.
  void run(std::size_t i) {
    auto t = std::move(tasks.at(i));
    tasks.erase(tasks.begin() + static_cast<std::ptrdiff_t>(i));
    t();
  }
  std::deque<std::function<void()>> tasks;
};

// Collects results in the order they are answered, which need not be the order of the calls. The
// responder keeps a pointer to this object, so it must stay in place until every task holding one
// has run.
struct Answers {
  std::vector<shell::InvokeResult> results;
  shell::Responder responder() {
    return [this](shell::InvokeResult r) { results.push_back(std::move(r)); };
  }
};

// The window label is fixed to "main", which is the label bodies see in their context.
Call make_call(std::string name, std::string json, Answers& answers) {
  return Call{std::move(name), std::move(json), "main", answers.responder()};
}

// Errors travel as JSON strings, so expected messages need the same quoting and escaping before
// they can be compared with an answer's json.
std::string as_json_string(std::string_view text) { return core::json::encode(std::string(text)); }

TEST(CommandTable, HoldsEveryCommandOnceWithItsKind) {
  const auto table = command_table();
  // Adding or removing a row means changing this count and the split below, where 214 task rows
  // and 190 main-thread rows make 404. The same total is pinned again in the test of the built-in
  // bodies.
  ASSERT_EQ(table.size(), 404u);
  std::set<std::string_view> names;
  std::size_t tasks = 0;
  for (const auto& c : table) {
    // insert reports false for a name already in the set, so a duplicate row fails here with its
    // name.
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    // The shortest name has at least 9 bytes and the longest at most 53. The lookup tests use 8
    // and 54 as lengths just outside these bounds.
    EXPECT_GE(c.name.size(), 9u) << c.name;
    EXPECT_LE(c.name.size(), 53u) << c.name;
    EXPECT_TRUE(std::all_of(c.name.begin(), c.name.end(),
                            [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_'; }))
        << c.name;
    // The comparison adds 1 for a task row and 0 for any other.
    tasks += c.kind == CommandKind::Task;
  }
  EXPECT_EQ(tasks, 214u);
  EXPECT_EQ(table.size() - tasks, 190u);
  EXPECT_EQ(table.front().name, "change_binding");
  EXPECT_TRUE(names.contains("initialize_input_synthesis"));
  EXPECT_FALSE(names.contains("initialize_enigo"));
  // Both only start background work and answer at once.
  EXPECT_EQ(command_info(CommandId::warm_read_aloud).kind, CommandKind::Main);
  EXPECT_EQ(command_info(CommandId::kokoro_warm_previews).kind, CommandKind::Main);
  EXPECT_EQ(command_info(CommandId::is_laptop).name, "is_laptop");
}

TEST(CommandTable, LookupAcceptsExactlyTheNames) {
  std::map<std::size_t, std::size_t> by_length;
  for (std::size_t i = 0; i < command_table().size(); ++i) {
    const std::string name(command_table()[i].name);
    ++by_length[name.size()];
    auto id = find_command(name);
    ASSERT_TRUE(id) << name;
    // A command's id is its row number. Other tests rely on this when they index the table or the
    // catalogue with a cast id.
    EXPECT_EQ(static_cast<std::size_t>(*id), i);

    std::string capital = name;
    // Raises the first letter only, for example 'g' to 'G', since the lookup must be
    // case-sensitive. The arithmetic relies on names starting with a lower-case letter.
    capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
    EXPECT_FALSE(find_command(capital)) << capital;
    EXPECT_FALSE(find_command(name + " ")) << name;
    EXPECT_FALSE(find_command(" " + name)) << name;
    // Dropping the last byte can leave another real command, so a hit is allowed here, but only if
    // the row found carries exactly the shortened name.
    auto shorter = find_command(name.substr(0, name.size() - 1));
    if (shorter) {
      EXPECT_EQ(command_table()[static_cast<std::size_t>(*shorter)].name, name.substr(0, name.size() - 1));
    }
  }
  // The bound on comparisons per lookup is the largest group of equal-length names.
  std::size_t largest = 0;
  for (auto [len, n] : by_length) largest = std::max(largest, n);
  EXPECT_EQ(largest_length_group(), largest);
  // These lengths lie inside the 9 to 53 range but have no rows, so a lookup has to cope with an
  // empty length group. The test of unknown names sends texts of these lengths too.
  for (std::size_t len = 49; len <= 52; ++len) EXPECT_FALSE(by_length.contains(len)) << len;
}

// The table lookup answers as a plain scan of the command table would, on the names and on texts
// made to look like them: every name with each byte changed, cut short, grown, doubled, and texts
// at the length bounds; and no lookup reads more than a few slots.
TEST(CommandTable, LookupAnswersAsAScanOfTheTable) {
  // The reference answer: a plain comparison with each row in turn, which shares no code with the
  // lookup under test.
  auto scan = [](std::string_view name) -> std::optional<CommandId> {
    for (std::size_t i = 0; i < command_table().size(); ++i)
      if (command_table()[i].name == name) return static_cast<CommandId>(i);
    return std::nullopt;
  };
  // Fixed texts around the length limits: empty, 8 and 9 bytes, 53 and 54 bytes, and 53 zero
  // bytes, which have a valid length but no valid character.
  std::vector<std::string> texts = {"", std::string(8, 'a'), std::string(9, 'a'), std::string(53, 'z'),
                                    std::string(54, 'a'), std::string(53, '\0'), std::string("get_app\0settings")};
  for (const auto& info : command_table()) {
    const std::string name(info.name);
    texts.push_back(name);
    texts.push_back(name + name);
    texts.push_back(name.substr(1));
    texts.push_back(name.substr(0, name.size() - 1));
    for (std::size_t at = 0; at < name.size(); ++at) {
      std::string changed = name;
      // Flipping this bit changes the case of a letter, so 'g' becomes 'G', and turns an
      // underscore or a digit into a control character. The result differs from the name in a
      // single byte and keeps its length.
      changed[at] = static_cast<char>(changed[at] ^ 0x20);
      texts.push_back(changed);
      // Replaces the same byte with one that is negative where char is signed, which would expose
      // a lookup that uses characters as indexes without converting them.
      changed[at] = '\xff';
      texts.push_back(changed);
    }
  }
  std::size_t found = 0;
  for (const auto& text : texts) {
    const auto expected = scan(text);
    EXPECT_EQ(find_command(text), expected) << text;
    found += expected.has_value();
  }
  // Each row's own name is among the texts, so there are at least as many hits as rows. Without
  // this, a scan and a lookup that both found nothing would pass.
  EXPECT_GE(found, command_table().size());
  // Bounds the cost of a lookup; a change to the table that crowds the slots fails here even
  // though the answers stay right.
  EXPECT_LE(longest_probe(), 16u);
}

TEST(Dispatcher, UnknownNamesAreNotFound) {
  shell::StateMap state;
  ManualExecutor tasks;
  Dispatcher dispatcher(default_command_bodies(), state, tasks);
  auto handler = dispatcher.invoke_handler();
  // Covers lengths outside the range, lengths inside it that no row has, near misses of a real
  // name by case, a trailing blank or a lost letter, and the empty name.
  const std::vector<std::string> refused = {
      std::string(8, 'a'),  std::string(54, 'a'), std::string(49, 'a'), std::string(50, 'a'),
      std::string(51, 'a'), std::string(52, 'a'), "Get_app_settings",   "get_app_settings ",
      "get_app_setting",    "",                   "initialize_enigo"};
  for (const auto& name : refused) {
    Answers answers;
    // Through the invoke handler an unknown name is answered with an error. Calling handle
    // directly, as below, only returns false and leaves the answer to its caller.
    handler("main", name, "{}", answers.responder());
    ASSERT_EQ(answers.results.size(), 1u) << name;
    EXPECT_FALSE(answers.results[0].ok);
    EXPECT_EQ(answers.results[0].json, as_json_string("Command " + name + " not found"));
  }
  Answers answers;
  EXPECT_FALSE(dispatcher.handle(make_call("get_app_setting", "{}", answers)));
  EXPECT_TRUE(answers.results.empty());  // released unanswered; the shell answers
  // Unknown names are turned away before anything reaches the executor.
  EXPECT_TRUE(tasks.tasks.empty());
}

// A shared record for two bodies: suspend_binding adds "label:id" and dismiss_correction adds
// "from->to", so one comparison checks both which calls got through and their order.
struct Bindings {
  std::vector<std::string> suspended;
};

// Counts the calls that reach a body through managed state.
struct FakeManager {
  int calls = 0;
};

}  // namespace

// Gives the field name that the missing-state message prints for this type. A specialization must
// stand in a namespace enclosing its template, so the unnamed namespace is closed before it and
// opened again after.
template <>
inline constexpr std::string_view state_name<FakeManager> = "fakeManager";

namespace {

// Bodies for a few rows, between them covering context, state, required and optional arguments,
// errors and a throw. They hold references to both parameters, so the caller must keep those alive
// as long as the returned bodies can run.
CommandBodies test_bodies(Bindings& bindings, std::vector<std::optional<std::string>>& paths) {
  CommandBodies bodies;
  // The context is supplied by the dispatcher and the id is decoded from the payload. The id
  // "fail" produces the body's own error, to tell it apart from a decoding error.
  bodies.bind<CommandId::suspend_binding>([&bindings](CommandContext& ctx, std::string id) -> std::expected<void, std::string> {
    if (id == "fail") return std::unexpected(std::string("Binding fail not found"));
    bindings.suspended.push_back(ctx.window_label + ":" + id);
    return {};
  });
  // Takes its manager from the state map, so the call fails before the body runs if none is
  // managed; the counter then stays untouched.
  bodies.bind<CommandId::resume_binding>(
      [](State<FakeManager> m, std::string id) -> std::expected<void, std::string> {
        ++m->calls;
        return {};
      });
  // The optional parameter type is what lets a null or missing key through; the plain string of
  // the other bodies refuses both.
  bodies.bind<CommandId::change_external_script_path_setting>(
      [&paths](std::optional<std::string> path) -> std::expected<void, std::string> {
        paths.push_back(path);
        return {};
      });
  // Returns nothing at all, unlike the bodies that return an expected; a successful call is still
  // answered with null.
  bodies.bind<CommandId::dismiss_correction>([&bindings](std::string from, std::string to) {
    bindings.suspended.push_back(from + "->" + to);
  });
  bodies.bind<CommandId::change_ptt_setting>([](bool enabled) -> std::expected<void, std::string> {
    if (!enabled) return std::unexpected(std::string("ptt off"));
    return {};
  });
  bodies.bind<CommandId::change_audio_feedback_setting>([](bool) -> std::expected<void, std::string> { return {}; });
  // Throws to check that the dispatcher catches it. The caller is told only that the command
  // panicked, not the text "boom".
  bodies.bind<CommandId::is_laptop>([]() -> std::expected<bool, std::string> { throw std::runtime_error("boom"); });
  return bodies;
}

TEST(Dispatcher, ArgumentDecodingEdgeCases) {
  Bindings bindings;
  std::vector<std::optional<std::string>> paths;
  CommandBodies bodies = test_bodies(bindings, paths);
  shell::StateMap state;
  ManualExecutor tasks;
  Dispatcher dispatcher(bodies, state, tasks);

  struct Case {
    const char* command;
    // A call carries either JSON text or raw bytes, and decoding reports them differently.
    std::variant<std::string, RawBytes> payload;
    bool ok;
    std::string answer;
  };
  // An array and text that is not JSON both read as an object without the key, while raw bytes get
  // a message of their own. Unknown keys are ignored and keys are case-sensitive, so "ID" does not
  // replace "id". A row without arguments never objects to its payload: the raw bytes sent to
  // get_available_typing_tools reach the answer for a row that has no body in this set.
  const std::vector<Case> cases = {
      {"suspend_binding", std::string("{}"), false, as_json_string("command suspend_binding missing required key id")},
      {"suspend_binding", RawBytes{{1, 2, 3}}, false,
       as_json_string("command suspend_binding expected a value for key id but the IPC call used a bytes payload")},
      {"suspend_binding", std::string(R"({"id":5})"), false,
       as_json_string("invalid args `id` for command `suspend_binding`: invalid type: integer `5`, expected a string")},
      {"suspend_binding", std::string(R"({"id":null})"), false,
       as_json_string("invalid args `id` for command `suspend_binding`: invalid type: null, expected a string")},
      {"suspend_binding", std::string("[1]"), false, as_json_string("command suspend_binding missing required key id")},
      {"suspend_binding", std::string("not json"), false,
       as_json_string("command suspend_binding missing required key id")},
      {"suspend_binding", std::string(R"({"id":"fail"})"), false, as_json_string("Binding fail not found")},
      {"suspend_binding", std::string(R"({"id":"transcribe","extra":{"x":1},"ID":2})"), true, "null"},
      {"resume_binding", std::string(R"({"id":"x"})"), false,
       as_json_string("state not managed for field `fakeManager` on command `resume_binding`. You must call "
                      "`.manage()` before using this command")},
      {"dismiss_correction", std::string(R"({"from":"teh","to":"the","_from":"wrong"})"), true, "null"},
      {"dismiss_correction", std::string(R"({"_from":"teh","_to":"the"})"), false,
       as_json_string("command dismiss_correction missing required key from")},
      {"get_available_typing_tools", RawBytes{{0xff}}, false,
       as_json_string("Command get_available_typing_tools is not implemented yet")},
      {"is_laptop", std::string("{}"), false, as_json_string("command is_laptop panicked")},
  };
  for (const auto& c : cases) {
    Answers answers;
    ASSERT_TRUE(dispatcher.handle(Call{c.command, c.payload, "main", answers.responder()})) << c.command;
    // The assert protects the reads of the first result and also catches a call answered twice.
    ASSERT_EQ(answers.results.size(), 1u) << c.command;  // main-thread commands answer before handle returns
    EXPECT_EQ(answers.results[0].ok, c.ok) << c.command << " " << c.answer;
    EXPECT_EQ(answers.results[0].json, c.answer) << c.command;
  }
  // Only the two good calls reached the bodies.
  EXPECT_EQ(bindings.suspended, (std::vector<std::string>{"main:transcribe", "teh->the"}));
  // None of the commands in the list is a task row, so the executor was not used.
  EXPECT_TRUE(tasks.tasks.empty());

  auto manager = std::make_shared<FakeManager>();
  // The dispatcher already exists, so this shows that state is looked up on each call and not
  // captured at construction. The same resume_binding call that failed above now succeeds.
  state.manage(manager);
  Answers answers;
  dispatcher.handle(make_call("resume_binding", R"({"id":"x"})", answers));
  EXPECT_EQ(answers.results.at(0).json, "null");
  EXPECT_EQ(manager->calls, 1);
}

// Sends null, an object without the key, a payload that is not an object, and a real string. The
// first three must reach the body as an absent value and not as errors.
TEST(Dispatcher, OptionalArgumentsReadNullAndMissingAsAbsent) {
  Bindings bindings;
  std::vector<std::optional<std::string>> paths;
  CommandBodies bodies = test_bodies(bindings, paths);
  shell::StateMap state;
  ManualExecutor tasks;
  Dispatcher dispatcher(bodies, state, tasks);
  std::vector<std::variant<std::string, RawBytes>> payloads = {std::string(R"({"path":null})"), std::string("{}"),
                                                               std::string("7"), std::string(R"({"path":"/x"})")};
  Answers answers;
  for (auto& p : payloads)
    dispatcher.handle(Call{"change_external_script_path_setting", p, "main", answers.responder()});
  while (!tasks.tasks.empty()) tasks.run(0);
  ASSERT_EQ(answers.results.size(), 4u);
  for (const auto& r : answers.results) EXPECT_EQ(r.json, "null");
  // Tasks were run from the front of the queue, so the values stand in the order of the calls.
  EXPECT_EQ(paths, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, std::nullopt, "/x"}));

  Answers bad;
  // A value of the wrong type is still an error for an optional argument; only null and missing
  // count as absent.
  dispatcher.handle(make_call("change_external_script_path_setting", R"({"path":3})", bad));
  tasks.run(0);
  EXPECT_EQ(bad.results.at(0).json,
            as_json_string("invalid args `path` for command `change_external_script_path_setting`: invalid type: "
                           "integer `3`, expected a string"));
}

TEST(Dispatcher, TaskCommandsAnswerLaterAndInAnyOrder) {
  Bindings bindings;
  std::vector<std::optional<std::string>> paths;
  CommandBodies bodies = test_bodies(bindings, paths);
  shell::StateMap state;
  ManualExecutor tasks;
  Dispatcher dispatcher(bodies, state, tasks);
  Answers answers;
  // A task command does nothing on the calling thread: even its bad argument is answered later.
  EXPECT_TRUE(dispatcher.handle(make_call("change_ptt_setting", R"({"enabled":false})", answers)));
  // A number is not taken as a boolean, so 1 does not pass for true.
  EXPECT_TRUE(dispatcher.handle(make_call("change_audio_feedback_setting", R"({"enabled":1})", answers)));
  EXPECT_TRUE(answers.results.empty());
  ASSERT_EQ(tasks.tasks.size(), 2u);
  // Runs the later call first. Its removal leaves the earlier one at index 0, so the results below
  // are in reverse order of the calls.
  tasks.run(1);
  tasks.run(0);
  ASSERT_EQ(answers.results.size(), 2u);
  EXPECT_EQ(answers.results[0].json,
            as_json_string("invalid args `enabled` for command `change_audio_feedback_setting`: invalid type: integer "
                           "`1`, expected a boolean"));
  EXPECT_EQ(answers.results[1].json, as_json_string("ptt off"));
}

TEST(Dispatcher, TaskCommandsRunConcurrentlyOnTheRuntime) {
  // The first task waits until the second has answered: it can only finish if both run at once,
  // and it answers last although it was called first.
  std::promise<void> second_answered;
  // A shared future can be copied, so the body can capture its own copy, and the body stays
  // copyable.
  auto second_answered_future = second_answered.get_future().share();
  CommandBodies bodies;
  bodies.bind<CommandId::change_ptt_setting>([second_answered_future](bool) -> std::expected<void, std::string> {
    // Blocks its thread until the second answer has been recorded.
    second_answered_future.wait();
    return {};
  });
  bodies.bind<CommandId::change_audio_feedback_setting>([](bool) -> std::expected<void, std::string> { return {}; });
  shell::StateMap state;
  // With a single worker, the blocking executor must still give each body a thread. If they were
  // run one after the other, the first would wait for ever and so would this test.
  runtime::Runtime runtime({.workers = 1});
  Dispatcher dispatcher(bodies, state, runtime.blocking_executor(), nullptr, &runtime);

  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> order;
  auto record = [&](const std::string& tag, const shell::InvokeResult& r) {
    // Answers arrive on different threads, so the list is changed only under the lock.
    std::lock_guard lock(m);
    order.push_back(tag + (r.ok ? ":ok" : ":err"));
    cv.notify_all();
  };
  EXPECT_TRUE(dispatcher.handle(Call{"change_ptt_setting", std::string(R"({"enabled":true})"), "main",
                                     [&](shell::InvokeResult r) { record("first", r); }}));
  EXPECT_TRUE(dispatcher.handle(Call{"change_audio_feedback_setting", std::string(R"({"enabled":true})"), "main",
                                     [&](shell::InvokeResult r) {
                                       record("second", r);
                                       // Comes after record on purpose: the first body is released
                                       // only once "second" is in the list, which makes the order
                                       // compared below certain.
                                       second_answered.set_value();
                                     }}));
  std::unique_lock lock(m);
  // The condition is checked before sleeping, so answers that arrived before this point are not
  // missed.
  cv.wait(lock, [&] { return order.size() == 2; });
  EXPECT_EQ(order, (std::vector<std::string>{"second:ok", "first:ok"}));
}

// The gate over the registration the binary uses: every row of the table has a body, each bound
// once. A failure names the rows.
TEST(Dispatcher, EveryRowHasExactlyOneBuiltInBody) {
  const CommandBodies& bodies = default_command_bodies();
  std::string unbound;
  // Joins the names so that a failure prints the rows that lack a body and not just a number.
  for (CommandId id : bodies.unbound()) unbound += std::string(command_info(id).name) + " ";
  EXPECT_EQ(unbound, "") << "rows without a body";
  EXPECT_EQ(bodies.unbound_count(), 0u);
  // The number of bound rows must match the table size pinned in the first test, so a new row
  // needs both a body and a new count.
  EXPECT_EQ(kCommandCount - bodies.unbound_count(), 404u);
  const auto single = check_single_bindings(bodies);
  EXPECT_TRUE(single.has_value()) << single.error();

  shell::StateMap state;
  ManualExecutor tasks;
  Dispatcher dispatcher(bodies, state, tasks);
  Answers answers;
  // Raw bytes are accepted because the command has no arguments to decode.
  dispatcher.handle(Call{"get_available_typing_tools", RawBytes{{1}}, "main", answers.responder()});
  dispatcher.handle(make_call("check_apple_intelligence_available", "{}", answers));
  while (!tasks.tasks.empty()) tasks.run(0);
  ASSERT_EQ(answers.results.size(), 2u);
  EXPECT_EQ(answers.results[0].json, R"(["auto"])");
  EXPECT_EQ(answers.results[1].json, "false");
}

// A row without a body (a row a later table adds) still answers, and is listed by name.
TEST(Dispatcher, RowWithoutABodyAnswersNotImplemented) {
  CommandBodies bodies;
  bodies.bind<CommandId::get_available_typing_tools>([] { return std::vector<std::string>{"auto"}; });
  EXPECT_EQ(bodies.unbound_count(), kCommandCount - 1);
  const auto unbound = bodies.unbound();
  ASSERT_EQ(unbound.size(), kCommandCount - 1);
  // The unbound rows start with row 0 of the table, the same row the first table test expects in
  // front.
  EXPECT_EQ(unbound.front(), CommandId::change_binding);
  EXPECT_EQ(std::count(unbound.begin(), unbound.end(), CommandId::get_available_typing_tools), 0);

  shell::StateMap state;
  ManualExecutor tasks;
  Dispatcher dispatcher(bodies, state, tasks);
  Answers answers;
  // The main-thread row answers inside handle and the task row only once the queue is drained, so
  // the results are in call order. Both kinds must give the same error for a missing body.
  dispatcher.handle(make_call("get_app_settings", "{}", answers));     // a main-thread row
  dispatcher.handle(make_call("hide_meeting_prompt", "{}", answers));  // a task row
  while (!tasks.tasks.empty()) tasks.run(0);
  ASSERT_EQ(answers.results.size(), 2u);
  EXPECT_FALSE(answers.results[0].ok);
  EXPECT_FALSE(answers.results[1].ok);
  EXPECT_EQ(answers.results[0].json, as_json_string("Command get_app_settings is not implemented yet"));
  EXPECT_EQ(answers.results[1].json, as_json_string("Command hide_meeting_prompt is not implemented yet"));
}

// A second bind of a row is refused: the first body keeps answering and the start-up check fails
// naming every such row once.
TEST(Dispatcher, BindingARowTwiceFailsTheStartUpCheck) {
  CommandBodies bodies;
  bodies.bind<CommandId::get_available_typing_tools>([] { return std::vector<std::string>{"first"}; });
  bodies.bind<CommandId::is_laptop>([]() -> std::expected<bool, std::string> { return true; });
  // A single bind per row passes the check, so the failure further down comes from the repeated
  // binds.
  EXPECT_TRUE(check_single_bindings(bodies).has_value());
  EXPECT_TRUE(bodies.rebound().empty());

  bodies.bind<CommandId::get_available_typing_tools>([] { return std::vector<std::string>{"second"}; });
  bodies.bind<CommandId::is_laptop>([]() -> std::expected<bool, std::string> { return false; });
  bodies.bind<CommandId::get_available_typing_tools>([] { return std::vector<std::string>{"third"}; });
  // The typing-tools row was bound three times and is listed once, so the number of extra binds
  // does not matter.
  EXPECT_EQ(bodies.rebound(), (std::vector<CommandId>{CommandId::get_available_typing_tools, CommandId::is_laptop}));
  const auto single = check_single_bindings(bodies);
  ASSERT_FALSE(single.has_value());
  // One message covers all repeated rows, joined by a semicolon, so they can be corrected in one
  // go.
  EXPECT_EQ(single.error(),
            "command get_available_typing_tools is bound more than once; command is_laptop is bound more than once");

  shell::StateMap state;
  ManualExecutor tasks;
  Dispatcher dispatcher(bodies, state, tasks);
  Answers answers;
  dispatcher.handle(make_call("get_available_typing_tools", "{}", answers));
  dispatcher.handle(make_call("is_laptop", "{}", answers));
  ASSERT_EQ(answers.results.size(), 2u);
  // The first bodies still answer; neither "second", "third" nor the later false replaced them.
  EXPECT_EQ(answers.results[0].json, R"(["first"])");
  EXPECT_EQ(answers.results[1].json, "true");
}

// Derives the expected payload key from a parameter name, separately from the table's own
// conversion. Leading underscores are dropped and each later run of them raises the next
// character: "_from" gives "from" and "binding_id" gives "bindingId". For an empty name or one of
// underscores only, the search returns npos, the loop does not start and the result is empty.
std::string camel_case(std::string_view name) {
  std::string out;
  std::size_t i = name.find_first_not_of('_');
  bool upper = false;
  for (; i < name.size(); ++i) {
    if (name[i] == '_') {
      upper = true;
      continue;
    }
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(name[i]))) : name[i];
    upper = false;
  }
  return out;
}

// The catalogue and the table must agree row by row, since both are indexed with the same ids.
TEST(Catalogue, AgreesWithTheDispatcherTable) {
  core::json::TypeRegistry registry;
  const auto catalogue = build_command_catalogue(registry);
  // Stops the test on a size mismatch, because the loop reads both sequences with one index. The
  // argument counts below are asserted for the same reason.
  ASSERT_EQ(catalogue.size(), command_table().size());
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    const auto& d = catalogue[i];
    const auto& row = command_table()[i];
    EXPECT_EQ(d.name, row.name);
    EXPECT_EQ(find_command(d.name), static_cast<CommandId>(i));
    // A task row is the one described as asynchronous; main-thread rows are not.
    EXPECT_EQ(d.is_async, row.kind == CommandKind::Task) << d.name;
    ASSERT_EQ(d.arguments.size(), row.params.size()) << d.name;
    for (std::size_t a = 0; a < row.params.size(); ++a) {
      EXPECT_EQ(d.arguments[a].name, row.params[a].name) << d.name;
      EXPECT_EQ(row.params[a].wire_key.view(), camel_case(row.params[a].name)) << d.name;
    }
    // A table row marks the lack of a result with the text "none", while the catalogue leaves the
    // optional empty.
    EXPECT_EQ(d.result.has_value(), row.result != "none") << d.name;
  }
  const auto& dismiss = catalogue[static_cast<std::size_t>(CommandId::dismiss_correction)];
  // The declared name keeps its underscore but the payload key loses it. That is why the decoding
  // test accepts "from" and reports "_from" alone as a missing key.
  EXPECT_EQ(dismiss.arguments.at(0).name, "_from");
  EXPECT_EQ(command_info(CommandId::dismiss_correction).params[0].wire_key.view(), "from");
  EXPECT_EQ(command_info(CommandId::start_nimbo_keys_recording).params[0].wire_key.view(), "bindingId");

  // Docs keep their line feeds and each line's leading blank; no doc is the empty text.
  const auto& target = catalogue[static_cast<std::size_t>(CommandId::change_quick_ask_target_setting)];
  EXPECT_TRUE(target.doc.starts_with(" Where a Quick Ask request goes:")) << target.doc;
  EXPECT_NE(target.doc.find("\n or Orvalo's own assistant."), std::string_view::npos) << target.doc;
  EXPECT_EQ(catalogue[static_cast<std::size_t>(CommandId::change_binding)].doc, "");
}

// Checks the shapes of a few rows that differ in kind: a plain value, a success-or-error pair, a
// nullable argument and no result.
TEST(Catalogue, DescribesShapesFromBodiesAndNotation) {
  core::json::TypeRegistry registry;
  const auto catalogue = build_command_catalogue(registry);
  using namespace core::json;
  const auto& tools = catalogue[static_cast<std::size_t>(CommandId::get_available_typing_tools)];
  EXPECT_TRUE(tools.arguments.empty());
  EXPECT_FALSE(tools.is_async);
  ASSERT_TRUE(tools.result);
  // std::get throws if the result has the other form, so the wrong kind of result fails the test
  // before any shape is compared.
  const auto& value = std::get<CommandResult::Value>(tools.result->form);
  EXPECT_TRUE(shapes_equal(value.shape, list_shape(primitive_shape(PrimitiveKind::String))));

  const auto& ptt = catalogue[static_cast<std::size_t>(CommandId::change_ptt_setting)];
  const auto& ok_err = std::get<CommandResult::OkOrError>(ptt.result->form);
  // A body that returns an expected of void has the unit shape on success and a string on error.
  EXPECT_TRUE(shapes_equal(ok_err.ok, unit_shape()));
  EXPECT_TRUE(shapes_equal(ok_err.error, primitive_shape(PrimitiveKind::String)));
  EXPECT_TRUE(shapes_equal(ptt.arguments.at(0).shape, primitive_shape(PrimitiveKind::Bool)));

  const auto& path = catalogue[static_cast<std::size_t>(CommandId::change_external_script_path_setting)];
  // An optional string argument appears as a nullable string, matching the null it accepts in a
  // call.
  EXPECT_TRUE(shapes_equal(path.arguments.at(0).shape, nullable_shape(primitive_shape(PrimitiveKind::String))));
  EXPECT_FALSE(catalogue[static_cast<std::size_t>(CommandId::prewarm_narration)].result);
  // Read from the inside out: "u32?" is a nullable number, the list holds those, and the map has
  // string keys and such lists as values.
  EXPECT_TRUE(shapes_equal(shape_of_notation("map<string, list<u32?>>"),
                           make_map_shape({primitive_shape(PrimitiveKind::String),
                                           list_shape(nullable_shape(primitive_shape(PrimitiveKind::U32)))})));
}

}  // namespace
}  // namespace orvalo::commands
