/*
 * Checks the rules that decide whether a link may be downloaded and what the saved file is called.
 * Tables of inputs go through the check on the link's text, the check on a resolved address, the
 * choice of a media extension and the making of a file name. The text check needs no network: it
 * judges the scheme, the host and the list of platform domains. The address table is used twice,
 * so that the download and the link reader are held to the same answers.
 */
#include "agent_actions/download_link.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "core/http.h"
#include "link_text/fetch.h"

namespace orvalo::agent_actions {
namespace {

struct LinkCase {
  const char* link;
  std::optional<LinkRefusal> refusal;  // nullopt: accepted
};

TEST(DownloadLinkCheck, RefusesWhatTheRulesRefuse) {
  using R = LinkRefusal;
  const std::vector<LinkCase> cases = {
      {"https://media.example.com/talk.mp3", std::nullopt},
      {"  https://Media.Example.com/a/b.m4a?x=1  ", std::nullopt},
      {"not a link", R::BadUrl},
      {"https://", R::BadUrl},
      {"http://media.example.com/talk.mp3", R::NotHttps},
      {"ftp://media.example.com/talk.mp3", R::NotHttps},
      {"https://93.184.216.34/talk.mp3", R::LocalAddress},
      {"https://127.1/talk.mp3", R::LocalAddress},
      {"https://0x7f.0.0.1/talk.mp3", R::LocalAddress},
      {"https://2130706433/talk.mp3", R::LocalAddress},
      {"https://[2606:4700::1111]/talk.mp3", R::LocalAddress},
      {"https://[::ffff:10.0.0.1]/talk.mp3", R::LocalAddress},
      {"https://localhost/talk.mp3", R::LocalAddress},
      {"https://LOCALHOST./talk.mp3", R::LocalAddress},
      {"https://intranet/talk.mp3", R::LocalAddress},
      {"https://printer.local./talk.mp3", R::LocalAddress},
      {"https://nas.home.arpa/talk.mp3", R::LocalAddress},
      {"https://box.lan/talk.mp3", R::LocalAddress},
      {"https://svc.internal/talk.mp3", R::LocalAddress},
      {"https://app.localhost/talk.mp3", R::LocalAddress},
      {"https://.../talk.mp3", R::LocalAddress},
      {"https://youtube.com/watch?v=1", R::VideoSite},
      {"https://www.youtube.com/watch?v=1", R::VideoSite},
      {"https://m.YOUTUBE.com./watch?v=1", R::VideoSite},
      {"https://youtu.be/1", R::VideoSite},
      {"https://video.twimg.com/a.mp4", R::VideoSite},
      {"https://bsky.app/p", R::VideoSite},
      {"https://notyoutube.com/a.mp3", std::nullopt},
      {"https://mytwitch.tv/a.mp3", std::nullopt},
  };
  for (const auto& c : cases) {
    auto checked = check_download_link(c.link);
    if (!c.refusal) {
      EXPECT_TRUE(checked.has_value()) << c.link;
    } else {
      // Stops before error() is read from a result that holds a value.
      ASSERT_FALSE(checked.has_value()) << c.link;
      EXPECT_EQ(checked.error(), *c.refusal) << c.link;
    }
  }
}

TEST(DownloadLinkCheck, EveryPlatformDomainAndItsSubdomainsAreRefused) {
  // Pins the size of the list, so the loop cannot pass on an empty or shortened one. Adding a
  // domain means changing this number.
  ASSERT_EQ(platform_domains().size(), 40u);
  for (auto domain : platform_domains()) {
    const std::string d(domain);
    EXPECT_EQ(check_download_link("https://" + d + "/x.mp3").error(), LinkRefusal::VideoSite) << d;
    EXPECT_EQ(check_download_link("https://cdn." + d + "/x.mp3").error(), LinkRefusal::VideoSite) << d;
    // The prefix without a dot makes a different domain, which a plain comparison of endings would
    // refuse.
    EXPECT_TRUE(check_download_link("https://not" + d + "/x.mp3").has_value()) << d;
  }
}

// The codes are what a caller sees in the reply, so they must stay as they are. The last check
// covers the message as well.
TEST(DownloadLinkCheck, RefusalsCarryTheirCodes) {
  EXPECT_EQ(refusal_error(LinkRefusal::BadUrl).code, "bad_url");
  EXPECT_EQ(refusal_error(LinkRefusal::NotHttps).code, "not_https");
  EXPECT_EQ(refusal_error(LinkRefusal::VideoSite).code, "video_site");
  EXPECT_EQ(refusal_error(LinkRefusal::LocalAddress),
            (ActionError{"local_address",
                         "Orvalo doesn't download from addresses on this computer or a private network. Give it the "
                         "file's path instead."}));
}

// Each listed block at its first and last address, the forms that carry an IPv4 address inside
// IPv6, and public neighbours.
const std::vector<std::pair<const char*, bool>> kAddresses = {
    {"0.0.0.0", false},        {"0.255.255.255", false},   {"10.0.0.1", false},        {"10.255.255.255", false},
    {"100.64.0.0", false},     {"100.127.255.255", false}, {"100.128.0.0", true},      {"100.63.255.255", true},
    {"127.0.0.1", false},      {"127.255.255.255", false}, {"169.254.0.1", false},     {"169.254.255.255", false},
    {"172.16.0.0", false},     {"172.31.255.255", false},  {"172.32.0.0", true},       {"192.0.2.1", false},
    {"192.168.0.1", false},    {"192.168.255.255", false}, {"198.18.0.0", false},      {"198.19.255.255", false},
    {"198.20.0.0", true},      {"198.51.100.7", false},    {"203.0.113.9", false},     {"224.0.0.1", false},
    {"239.255.255.255", false}, {"240.0.0.1", false},      {"255.255.255.255", false}, {"192.0.0.1", true},
    {"8.8.8.8", true},         {"::", false},              {"::1", false},             {"ff02::1", false},
    {"fe80::1", false},        {"febf::1", false},         {"fc00::1", false},         {"fdff::1", false},
    {"2001:db8::1", false},    {"::ffff:10.0.0.1", false}, {"::ffff:8.8.8.8", true},   {"64:ff9b::a00:1", false},
    {"64:ff9b::808:808", true}, {"2002:a00:1::", false},   {"2002:808:808::", true},   {"2606:4700::1111", true},
};

TEST(PublicAddress, FollowsTheBlockTable) {
  for (const auto& [text, expected] : kAddresses) EXPECT_EQ(is_public_address(text), expected) << text;
  EXPECT_FALSE(is_public_address("not an address"));
}

TEST(PublicAddress, TheLinkReaderRefusesTheSameAddresses) {
  // The link reader allows private ranges only when the user's own link led there; after a public
  // first hop every address the download refuses is refused by it too.
  for (const auto& [text, expected] : kAddresses) {
    // A new check for each address, because the first hop influences how later ones are judged.
    link_text::ConnectCheck check({});
    core::http::ConnectTarget first;
    first.family = AF_INET;
    ::inet_pton(AF_INET, "8.8.8.8", first.address.data());
    ASSERT_TRUE(check.allow(first));
    core::http::ConnectTarget hop;
    hop.hop = 1;
    hop.url = "https://elsewhere.example/";
    hop.family = std::string(text).find(':') == std::string::npos ? AF_INET : AF_INET6;
    // Confirms that the text was parsed; otherwise the check would judge an address that was never
    // filled in.
    ASSERT_EQ(::inet_pton(hop.family, text, hop.address.data()), 1) << text;
    EXPECT_EQ(check.allow(hop), expected) << text;
  }
}

// The result is dereferenced without a test, so the link has to be one that parses.
network::Url url(const char* text) { return *network::parse_url(text); }

// A type of nullopt means the answer had no media type; an extension of nullopt means the link is
// not accepted as media.
struct MediaCase {
  const char* link;
  std::optional<std::string> type;
  std::optional<std::string> extension;
};

TEST(MediaExtension, ReadsTheLinkAndTheMediaType) {
  // A type that is neither audio, video nor generic binary rules the link out, whatever its
  // extension. Otherwise a known extension in the link wins: talk.wav sent as video/webm stays
  // wav. The type supplies one when the link has none, after its parameters, spaces and letter
  // case are set aside, so " Audio/MP4 ; codecs=x" gives m4a. audio/webm has no matching extension
  // and gives nothing.
  const std::vector<MediaCase> cases = {
      {"https://h.example/download", "audio/mpeg", "mp3"},
      {"https://h.example/talk.m4a", "application/octet-stream", "m4a"},
      {"https://h.example/talk.M4A", "binary/octet-stream", "m4a"},
      {"https://h.example/talk.mp3", "text/html; charset=utf-8", std::nullopt},
      {"https://h.example/talk.mp3", "TEXT/PLAIN", std::nullopt},
      {"https://h.example/talk.mp3", "application/json", std::nullopt},
      {"https://h.example/talk.mp3", "application/xml", std::nullopt},
      {"https://h.example/talk", std::nullopt, std::nullopt},
      {"https://h.example/talk.mp3", std::nullopt, "mp3"},
      {"https://h.example/talk.wav", "video/webm", "wav"},
      {"https://h.example/talk.wav", "application/zip", std::nullopt},
      {"https://h.example/talk.", "audio/x-wav", "wav"},
      {"https://h.example/talk", " Audio/MP4 ; codecs=x", "m4a"},
      {"https://h.example/x", "video/mp4", "mp4"},
      {"https://h.example/x", "application/ogg", "ogg"},
      {"https://h.example/x", "audio/x-aiff", "aiff"},
      {"https://h.example/x", "audio/webm", std::nullopt},
      {"https://h.example/x.mp3", "audio/mpeg\x01", "mp3"},  // an unusable header counts as absent
      {"https://h.example/x", "audio/mpeg\x01", std::nullopt},
      {"https://h.example/x", "text", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(media_extension_for(url(c.link), c.type), c.extension) << c.link << " " << c.type.value_or("-");
}

// Looks at the text after the last dot of the last component. A dot in a folder's name does not
// count, and neither does the leading dot of ".mp3", which leaves that name without an extension.
TEST(LocalMediaExtension, TakesTheLastComponentsExtension) {
  EXPECT_EQ(local_media_extension("/a/Talk.MP4"), "mp4");
  EXPECT_EQ(local_media_extension("/a.mp3/notes"), std::nullopt);
  EXPECT_EQ(local_media_extension("/a/.mp3"), std::nullopt);
  EXPECT_EQ(local_media_extension("/a/talk.tar.aiff"), "aiff");
  EXPECT_EQ(local_media_extension("/a/talk.txt"), std::nullopt);
  EXPECT_EQ(local_media_extension("/a/.."), std::nullopt);
}

TEST(DownloadFileStem, CleansTitlesAndLinkNames) {
  // A title takes precedence over the link's name. Characters that are not allowed become spaces
  // in a title, and runs of spaces shrink to one, but in a link's name they are dropped: a=b&c=d
  // gives abcd. If nothing is left the stem is "Recording". The cut at 120 comes before a last
  // trim: 119 letters, a space and a "b" are cut after the space, which then goes too, leaving
  // 119.
  const std::vector<std::tuple<std::optional<std::string>, const char*, std::string>> cases = {
      {std::nullopt, "https://h.example/a/My%20Talk+Final.MP3", "My Talk Final"},
      {"Q3 / review: notes?", "https://h.example/x.mp3", "Q3 review notes"},
      {std::nullopt, "https://h.example/a=b&c=d.mp3", "abcd"},
      {std::nullopt, "https://h.example/", "Recording"},
      {"???", "https://h.example/x.mp3", "Recording"},
      {"Caf\u00e9 \u00a9 2\u00b2 \u00bd \u2163 \u0661", "https://h.example/x.mp3", "Caf\u00e9 2\u00b2 \u00bd \u2163 \u0661"},
      {"Tom's (draft), v_2-b & c", "https://h.example/x.mp3", "Tom's (draft), v_2-b & c"},
      {"a\tb\nc`d~e", "https://h.example/x.mp3", "a b c d e"},
      {"\u65e5\u672c\u8a9e\u306e\u4f1a\u8b70", "https://h.example/x.mp3", "\u65e5\u672c\u8a9e\u306e\u4f1a\u8b70"},
      {std::string(130, 'a'), "https://h.example/x.mp3", std::string(120, 'a')},
      {std::string(119, 'a') + " b", "https://h.example/x.mp3", std::string(119, 'a')},
  };
  for (const auto& [title, link, stem] : cases) EXPECT_EQ(download_file_stem(title, link), stem) << link;
}

}  // namespace
}  // namespace orvalo::agent_actions
