// The paused-player list: emptied by a resume that asks each player in recorded order; an empty
// list asks nothing.
#include "media_control/media_control.h"

#include <gtest/gtest.h>

namespace orvalo::media_control {
namespace {

struct FakePlayers final : platform::MediaPlayers {
  std::vector<std::string> asked;
  std::expected<void, std::string> play(std::string_view name) override {
    asked.emplace_back(name);
    if (name.ends_with("broken")) return std::unexpected(std::string("no such player"));
    return {};
  }
};

TEST(MediaResume, AsksEachRecordedPlayerInOrderAndEmptiesTheList) {
  auto players = std::make_shared<FakePlayers>();
  resume_paused_media_now(players);
  EXPECT_TRUE(players->asked.empty()) << "nothing paused: nothing asked";
  record_paused_player("org.mpris.MediaPlayer2.b");
  record_paused_player("org.mpris.MediaPlayer2.broken");
  record_paused_player("org.mpris.MediaPlayer2.a");
  EXPECT_EQ(paused_players().size(), 3u);
  resume_paused_media_now(players);
  EXPECT_EQ(players->asked, (std::vector<std::string>{"org.mpris.MediaPlayer2.b", "org.mpris.MediaPlayer2.broken",
                                                      "org.mpris.MediaPlayer2.a"}));
  EXPECT_TRUE(paused_players().empty());
  resume_paused_media_now(players);
  EXPECT_EQ(players->asked.size(), 3u);
}

}  // namespace
}  // namespace orvalo::media_control
