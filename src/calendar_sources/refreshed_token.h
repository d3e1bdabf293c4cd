// Keeping another signed-in account's refreshed Google access token: the token is written into
// that account's own settings store (its "settings" opened and sealed again with that account's
// key), so the next read of its calendar starts from the new token.
//
//   calendar_sources::cache_refreshed_token({slot, folder}, token);
//
// Nothing is written while an account switch is under way, nor when the store cannot be read, is
// not a JSON object, or its sealed values cannot be opened (or sealed again) with the account's
// key: the file then stays byte for byte as it was. Only "gmail_access_token" changes; every
// other key of the file is kept. Safe from any thread; blocks on the file system.
#pragma once

#include <filesystem>
#include <string>

namespace orvalo::calendar_sources {

struct OtherAccount {
  std::string slot;              // selects the account's sealing key
  std::filesystem::path folder;  // accounts/<slot>, holding its settings_store.json
};

void cache_refreshed_token(const OtherAccount& account, const std::string& token);

}  // namespace orvalo::calendar_sources
