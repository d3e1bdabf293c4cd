#include "agent_bridge/bridge_info.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "agent_bridge/wire.h"

namespace orvalo::agent_bridge {
namespace {
std::mutex& token_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::optional<std::string>& token_slot() {
  static auto* t = new std::optional<std::string>;
  return *t;
}
}  // namespace

std::optional<std::string> agent_bridge_token() {
  std::lock_guard lock(token_mutex());
  return token_slot();
}

void set_agent_bridge_token(std::string token) {
  std::lock_guard lock(token_mutex());
  if (!token_slot()) token_slot() = std::move(token);
}

std::optional<BridgeInfo> BridgeInfo::from_json(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  auto value = parse_unique_members(text.str());
  if (!value || !value->is_object()) return std::nullopt;
  auto port = value->find("port");
  auto token = value->find("token");
  auto dir = value->find("account_dir");
  if (port == value->end() || token == value->end() || dir == value->end()) return std::nullopt;
  if (!port->is_number_unsigned() || port->get<std::uint64_t>() > 65535) return std::nullopt;
  if (!token->is_string() || !dir->is_string()) return std::nullopt;
  return BridgeInfo{static_cast<std::uint16_t>(port->get<std::uint64_t>()), token->get<std::string>(),
                    dir->get<std::string>()};
}

std::string BridgeInfo::to_json() const {
  nlohmann::ordered_json out;
  out["port"] = port;
  out["token"] = token;
  out["account_dir"] = account_dir;
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orvalo::agent_bridge
