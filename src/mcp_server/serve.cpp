/*
 * Takes the process from launch to exit code: it silences logging, picks the account folder, reads
 * the switches and checks for the database, and only then hands over to run_meeting_server, which
 * blocks until the connection ends. Because the checks come before any MCP traffic, a refused
 * start shows up as a line on standard error and an exit code. Each switch is read once, at start,
 * from the account's store first and the computer-wide one second.
 */
#include "mcp_server/serve.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "accounts/bootstrap.h"
#include "accounts/registry.h"
#include "core/paths.h"
#include "logging/log.h"
#include "managers/history/database.h"
#include "mcp_server/line_channel.h"
#include "mcp_server/meeting_server.h"
#include "mcp_server/session.h"
#include "mcp_server/tool_table.h"

namespace orvalo::mcp_server {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStoreFile = "settings_store.json";

// Accepts nothing: with it installed no record of any module reaches standard error.
class NullSink : public logging::Sink {
 public:
  bool accepts(logging::Level, std::string_view) const override { return false; }
  void write(const logging::Record&) override {}
  std::optional<logging::Level> most_verbose() const override { return std::nullopt; }
};

// The switch from the account folder's store, else the computer-wide one.
std::optional<bool> layered_switch(std::string_view key, const fs::path& account_dir, const fs::path& data_dir) {
  // A stored false is still a value: false here and true in data_dir gives false. Only a missing
  // or non-boolean entry falls through to the second store.
  if (auto v = read_store_switch(key, account_dir)) return v;
  return read_store_switch(key, data_dir);
}

void print_error(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::optional<bool> read_store_switch(std::string_view key, const fs::path& folder) {
  std::ifstream in(folder / kStoreFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  // With exceptions turned off by the last argument, empty or broken text gives a discarded value,
  // and so nullopt, instead of a throw.
  nlohmann::json v = nlohmann::json::parse(text.str(), nullptr, false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  auto it = v.find(key);
  // Nothing is converted: 1 or "true" counts as not set.
  if (it == v.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

fs::path choose_account_folder(const fs::path& data_dir, const std::optional<std::string>& account) {
  auto registry = accounts::read_registry(data_dir);
  if (!registry || registry->migration.state != accounts::kMigrationDone) return data_dir;
  // An empty account value counts as none given. One that resolves to no slot falls back to the
  // active slot without an error here.
  std::optional<std::string> wanted = account;
  if (wanted && wanted->empty()) wanted.reset();
  std::string slot = accounts::resolve_account_slot(*registry, wanted).value_or(registry->active);
  // A slot id from the file that cannot name one folder counts as none.
  if (!accounts::is_valid_slot_id(slot)) return data_dir;
  // Joined only after the check above, since an absolute right operand would make the path
  // operator drop data_dir altogether.
  return data_dir / "accounts" / slot;
}

std::uint8_t run_meeting_server(const fs::path& db_path, const fs::path& data_dir, bool full_archive,
                                bool actions_enabled) {
  // Held by pointer so that construction can fail inside the try while the context lives on after
  // it.
  std::unique_ptr<boost::asio::io_context> io;
  try {
    io = std::make_unique<boost::asio::io_context>(1);
  } catch (const std::exception& e) {
    print_error(std::string("MCP serve failed to build its runtime: ") + e.what() + "\n");
    return 1;
  }
  MeetingServer server;
  server.db_path = db_path;
  server.data_dir = data_dir;
  server.account_dir = db_path.has_parent_path() ? db_path.parent_path() : fs::path();
  server.tools = read_tools_table();
  if (actions_enabled) add_action_tools(server.tools);
  server.full_archive = full_archive;

  MeetingHandler handler(server);
  SessionOutcome outcome;
  {
    // The block destroys the session first, then the channel, both before io and handler, which
    // they refer to. The outcome is copied out before that.
    LineChannel channel(*io, STDIN_FILENO, STDOUT_FILENO);
    ServerSession session(channel, handler);
    session.start();
    io->run();
    outcome = session.outcome();
  }
  if (!outcome.established) {
    print_error("MCP serve failed: " + (outcome.failure.empty() ? std::string("connection ended") : outcome.failure) +
                "\n");
    return 1;
  }
  return 0;
}

std::uint8_t mcp_serve(const std::optional<std::string>& account) {
  // Neighbours log through the one logger (an unmatched --account, say): none of it may show.
  auto silence = logging::install_sink(std::make_shared<NullSink>());

  const fs::path data_dir = core::app_support_dir().value_or(fs::path(core::kBundleIdentifier));
  const fs::path account_dir = choose_account_folder(data_dir, account);

  // An unset switch is nullopt, which also differs from true, so the server stays off unless a
  // store says true.
  if (layered_switch("mcp_server_enabled", account_dir, data_dir) != true) {
    print_error("Orvalo MCP is not enabled. Turn it on in Orvalo's settings.\n");
    return 2;
  }
  const bool full_archive = layered_switch("mcp_full_archive", account_dir, data_dir).value_or(false);
  const bool actions_enabled = layered_switch("mcp_actions_enabled", account_dir, data_dir).value_or(false);

  const fs::path db_path = account_dir / managers::history::kDatabaseFileName;
  struct stat st {};
  if (::stat(db_path.c_str(), &st) != 0) {
    print_error("No Orvalo data found at " + db_path.string() + "\n");
    return 2;
  }
  return run_meeting_server(db_path, data_dir, full_archive, actions_enabled);
}

}  // namespace orvalo::mcp_server
