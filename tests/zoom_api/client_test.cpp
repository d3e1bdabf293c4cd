// Zoom's OAuth and REST client against a fake Zoom and a fake broker on 127.0.0.1, with an
// in-memory credential store and a fixed clock: token expiry and refresh, the refusals of the token
// endpoint, the single retry after a 401, redirects, paging bounds, the strict readers, the UUID
// path segment, the meeting-number parser and the instance listing.
#include "zoom_api/client.h"

#include <gtest/gtest.h>

#include "core/json/codec.h"
#include "zoom/messages.h"
#include "zoom/removal.h"
#include "zoom_api/instances.h"
#include "zoom_api/messages.h"
#include "zoom_world.h"
#include "zoom_broker/messages.h"

namespace orvalo::zoom_api {
namespace {

using test::page_json;
using test::Reply;
using test::ZoomWorld;
namespace fs = std::filesystem;

// The overloads turn each kind of result into one line of text, so that a single table can hold
// token, participant and instance cases. Success starts with "ok ", while an error is the bare
// sentence.
std::string outcome(const std::expected<SecureBytes, std::string>& r) {
  return r ? "ok " + std::string(r->view()) : std::string(r.error());
}
// Gives the full count but at most four names, which keeps large reports readable: 10,000
// participants become "ok 10000 [A0] [A1] [A2] [A3]".
std::string outcome(const std::expected<std::vector<Participant>, std::string>& r) {
  if (!r) return r.error();
  std::string out = "ok " + std::to_string(r->size());
  for (std::size_t i = 0; i < r->size() && i < 4; ++i) out += " [" + (*r)[i].name + "]";
  return out;
}
// Encoding the whole list as JSON lets one comparison cover order, duplicates and field values.
std::string outcome(const std::expected<std::vector<zoom::ZoomInstance>, std::string>& r) {
  return r ? "ok " + core::json::encode(*r) : r.error();
}
std::string outcome(const std::expected<std::string, std::string>& r) { return r ? "ok " + *r : r.error(); }

// Starts a new operation for each call and keeps it until the fetch has returned.
std::expected<std::vector<Participant>, std::string> fetch(ZoomWorld& w, std::string_view uuid = "uuid-1") {
  auto op = w.begin();
  return fetch_past_meeting_participants(op, uuid, &w.emitter());
}

// Numbers the names from zero, so many(3, "A") gives A0, A1 and A2.
std::vector<std::string> many(std::size_t n, const std::string& prefix) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < n; ++i) names.push_back(prefix + std::to_string(i));
  return names;
}

// A chain of pages: page "" leads to "t1", page "tK" to "tK+1", and page `last` ends the report.
void chain(ZoomWorld& w, int last) {
  // The loop includes last, so chain(w, 100) makes 101 pages that hand out 100 tokens, t1 to t100,
  // with one name per page.
  for (int k = 0; k <= last; ++k) {
    const std::string token = k == 0 ? "" : "t" + std::to_string(k);
    w.zoom().page(token, page_json({"P" + std::to_string(k)}, k == last ? "" : "t" + std::to_string(k + 1)));
  }
}

// One row of the table, used in the order arrange, run, check. The expected text is compared
// before check runs, and check defaults to doing nothing, so rows that need no look at the
// requests can leave it out.
struct Case {
  std::string name;
  std::function<void(ZoomWorld&)> arrange;
  std::function<std::string(ZoomWorld&)> run;
  std::string expected;
  std::function<void(ZoomWorld&)> check = [](ZoomWorld&) {};
};

// The message constants are string views, which do not convert to std::string on their own.
std::string s(std::string_view v) { return std::string(v); }

TEST(ZoomApiClient, EdgeCases) {
  // Returns a runner for the table. The flag is captured by value because the runner is called
  // long after this outer call has ended; instances below does the same with the typed text.
  auto token = [](bool force) {
    return [force](ZoomWorld& w) {
      auto op = w.begin();
      return outcome(zoom_access_token(op, force, &w.emitter()));
    };
  };
  auto run_fetch = [](ZoomWorld& w) { return outcome(fetch(w)); };
  auto instances = [](std::string typed) {
    return [typed](ZoomWorld& w) { return outcome(zoom_meeting_instances(typed, &w.emitter())); };
  };
  auto no_refresh = [](ZoomWorld& w) { EXPECT_EQ(w.zoom().token_requests().size(), 0u); };
  auto refreshed_once = [](ZoomWorld& w) { EXPECT_EQ(w.zoom().token_requests().size(), 1u); };
  // Used after failed refreshes: both saved tokens must still be the old ones, so that a later
  // attempt can use them.
  auto unchanged = [](ZoomWorld& w) {
    auto c = w.saved();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->access_token, "access-0");
    EXPECT_EQ(c->refresh_token, "refresh-0");
  };
  // Saves a connection whose access token has this many seconds left. With 0 a refresh is needed
  // at once, and with 3600 the saved token is used as it is.
  auto connected = [](std::int64_t expires_in) { return [expires_in](ZoomWorld& w) { w.connect(expires_in); }; };
  // Returns "(none)" for a request that was not made, so the comparison fails with a readable text
  // instead of reading past the end.
  auto target_of = [](ZoomWorld& w, std::size_t i) {
    auto r = w.zoom().api_requests();
    return i < r.size() ? r[i].target : std::string("(none)");
  };

  // Some checks capture local helpers by reference. That works because the table is used up inside
  // this same function.
  const std::vector<Case> cases = {
      // Expiry: 61 s left is used as saved; 60 s left is refreshed first.
      {"61 s left: saved token, nothing sent", connected(61), token(false), "ok access-0", no_refresh},
      {"60 s left: refreshed", connected(60), token(false), "ok access-1",
       [&](ZoomWorld& w) {
         const auto requests = w.zoom().token_requests();
         ASSERT_EQ(requests.size(), 1u);
         // The whole body is compared, including the order of its fields. The client names itself
         // by client_id in the form and sends no Authorization header.
         EXPECT_EQ(requests[0].body, "grant_type=refresh_token&refresh_token=refresh-0&client_id=zoom-client-id-0123456");
         EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
         EXPECT_FALSE(requests[0].has_header("Authorization"));
         auto c = w.saved();
         ASSERT_TRUE(c);
         EXPECT_EQ(c->access_token, "access-1");
         EXPECT_EQ(c->refresh_token, "refresh-1") << "Zoom's new refresh token replaces the old one";
         EXPECT_EQ(c->lease, test::kLease) << "the lease is kept";
         EXPECT_EQ(w.broker().requests(), 2u) << "the connection is verified before and after the refresh";
       }},
      {"forced refresh of a fresh token", connected(3600), token(true), "ok access-1", refreshed_once},
      {"no client id configured",
       [](ZoomWorld& w) {
         // The expired token makes a refresh necessary, which is the step that needs the client
         // id. The id of two spaces counts as not configured, and no token request goes out.
         w.connect(0);
         auto config = cloud_auth::cloud_config();
         config.zoom_app_client_id = "  ";
         cloud_auth::set_cloud_config(config);
       },
       token(false), s(zoom_broker::message::kNotConfigured), no_refresh},
      {"not connected", [](ZoomWorld&) {}, token(false), s(zoom::message::kNotConnected), no_refresh},

      // Refusals of the token endpoint.
      {"invalid_grant: connection cleared",
       [](ZoomWorld& w) {
         w.connect(0);
         // The fake now accepts a refresh token other than the saved one, so the refresh with
         // refresh-0 is refused as an invalid grant.
         w.zoom().accept("access-0", "refresh-other");
         const auto db = w.history();
         // Sealing may not create a key here; it relies on the main key that exists since the
         // connection was saved.
         auto sealed = zoom::encrypt_zoom_data(w.folder(), "roster:m1", R"(["Ana"])", false);
         ASSERT_TRUE(sealed);
         auto conn = managers::history::open_connection(db);
         ASSERT_TRUE(conn);
         ASSERT_TRUE(conn->execute("INSERT INTO meetings (id, title, source, started_at, status, zoom_roster) "
                                   "VALUES ('m1','t','zoom',0,'ready',?1)",
                                   *sealed));
       },
       token(false), s(message::kAuthorizationRemoved),
       [](ZoomWorld& w) {
         // Losing the authorization clears more than the credentials file: stored rosters are
         // emptied too, and listeners hear about the connection first and the meetings second.
         EXPECT_FALSE(fs::exists(w.credentials()));
         auto conn = managers::history::open_connection(managers::history::database_path(w.folder()));
         ASSERT_TRUE(conn);
         // The fallback "?" keeps a failed query from passing as the empty roster "[]".
         EXPECT_EQ(conn->query_value<std::string>("SELECT zoom_roster FROM meetings WHERE id='m1'").value_or("?"), "[]");
         EXPECT_EQ(w.events(), (std::vector<std::string>{"* zoom-connection-changed", "* meetings-updated"}));
         // The cache now reads unverified: a connection saved again is not shown connected.
         w.connect(3600);
         EXPECT_FALSE(zoom_broker::zoom_connection_status().connected);
         EXPECT_TRUE(zoom_broker::zoom_connection_status().saved);
       }},
      {"401 invalid_token: connection cleared",
       [](ZoomWorld& w) {
         w.connect(0);
         // This error code clears the connection just as invalid_grant does, also when it arrives
         // with status 401.
         w.zoom().on_token([](const httplib::Request&) { return Reply{401, R"({"error":"invalid_token"})"}; });
       },
       token(false), s(message::kAuthorizationRemoved), [](ZoomWorld& w) { EXPECT_FALSE(fs::exists(w.credentials())); }},
      {"400 invalid_request", [](ZoomWorld& w) {
         w.connect(0);
         // A 400 is not enough to clear the connection; its error code decides. With
         // invalid_request the saved tokens stay, and so they do when the body is not JSON or the
         // code is null, as the next two cases show.
         w.zoom().on_token([](const httplib::Request&) { return Reply{400, R"({"error":"invalid_request"})"}; });
       },
       token(false), s(message::kRefreshRefused), unchanged},
      {"400 without a JSON body", [](ZoomWorld& w) {
         w.connect(0);
         w.zoom().on_token([](const httplib::Request&) { return Reply{400, "Bad Request"}; });
       },
       token(false), s(message::kRefreshRefused), unchanged},
      {"400 with a null error", [](ZoomWorld& w) {
         w.connect(0);
         w.zoom().on_token([](const httplib::Request&) { return Reply{400, R"({"error":null})"}; });
       },
       token(false), s(message::kRefreshRefused), unchanged},
      {"403 from the token endpoint", [](ZoomWorld& w) {
         w.connect(0);
         // The body says invalid_grant, yet the connection is kept: with a 403 the status decides
         // and the error code does not count.
         w.zoom().on_token([](const httplib::Request&) { return Reply{403, R"({"error":"invalid_grant"})"}; });
       },
       token(false), s(message::kNotAllowed), unchanged},
      {"token answer without expires_in", [](ZoomWorld& w) {
         w.connect(0);
         // An incomplete answer is refused as a whole. The new tokens in it are not saved, so
         // access-0 and refresh-0 remain.
         w.zoom().on_token(
             [](const httplib::Request&) { return Reply{200, R"({"access_token":"a-new","refresh_token":"r-new"})"}; });
       },
       token(false), s(message::kUnreadable), unchanged},
      {"token answer with expires_in 0", [](ZoomWorld& w) {
         w.connect(0);
         // This answer can be read, unlike the one before, but a lifetime of 0 makes no valid
         // session. It therefore gets a different sentence, and again nothing is saved.
         w.zoom().on_token([](const httplib::Request&) {
           return Reply{200, R"({"access_token":"a-new","refresh_token":"r-new","expires_in":0})"};
         });
       },
       token(false), s(zoom::message::kInvalidSession), unchanged},
      {"a token request that does not finish in time", [](ZoomWorld& w) {
         w.connect(0);
         // The short limit keeps the test quick. The handler is held before it answers, so the
         // client gives up by itself.
         set_zoom_api_limits({.request_timeout = std::chrono::milliseconds(300)});
         w.zoom().on_token([&w](const httplib::Request&) -> std::optional<Reply> {
           w.zoom().hold_here();
           return Reply{200, "{}"};
         });
       },
       token(false), s(message::kRefreshUnsent), unchanged},
      {"token endpoint unreachable", [](ZoomWorld& w) {
         w.connect(0);
         auto config = cloud_auth::cloud_config();
         // Nothing listens on this port, so the connection attempt fails. It gives the same
         // sentence as the time-out above.
         config.zoom_web_base = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
         cloud_auth::set_cloud_config(config);
       },
       token(false), s(message::kRefreshUnsent), unchanged},

      // Requests: one forced refresh after a 401, never a second; redirects not followed.
      {"401 twice: exactly one forced refresh", [](ZoomWorld& w) {
         // With an hour left the first request uses the saved token, so the one token request
         // counted below can come only from the 401.
         w.connect(3600);
         w.zoom().on_api([](const httplib::Request&) { return Reply{401, R"({"code":124})"}; });
       },
       run_fetch, s(message::kExpired),
       [](ZoomWorld& w) {
         // The sequence is request, 401, refresh, request with access-1, 401, stop. That makes one
         // token request and two API requests.
         EXPECT_EQ(w.zoom().token_requests().size(), 1u);
         EXPECT_EQ(w.zoom().api_requests().size(), 2u);
         EXPECT_EQ(w.zoom().api_requests()[1].header("Authorization"), "Bearer access-1");
       }},
      {"401 then the refreshed token is taken", [](ZoomWorld& w) {
         w.connect(3600);
         // The fake stops accepting access-0 but still takes refresh-0. The first request
         // therefore gets a 401, and the refreshed token then succeeds.
         w.zoom().accept("access-revoked", "refresh-0");
         w.zoom().page("", page_json({"Ana"}));
       },
       run_fetch, "ok 1 [Ana]",
       [](ZoomWorld& w) {
         EXPECT_EQ(w.zoom().token_requests().size(), 1u);
         EXPECT_EQ(w.zoom().api_requests().size(), 2u);
       }},
      {"a redirect is not followed", [](ZoomWorld& w) {
         w.connect(3600);
         // The redirect leads back to the fake, a server that is really there, so a followed
         // redirect would not be hidden by a connection error.
         w.zoom().on_api([&w](const httplib::Request&) { return Reply{302, "", w.zoom().url() + "/elsewhere"}; });
       },
       run_fetch, s(message::kUnavailable), [](ZoomWorld& w) { EXPECT_EQ(w.zoom().api_requests().size(), 1u); }},
      {"API unreachable", [](ZoomWorld& w) {
         w.connect(3600);
         auto config = cloud_auth::cloud_config();
         // A failed connection says nothing about the token, so it must not cause a refresh.
         config.zoom_api_base = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
         cloud_auth::set_cloud_config(config);
       },
       run_fetch, s(message::kFetchFailed), no_refresh},
      {"a report request that does not finish in time", [](ZoomWorld& w) {
         w.connect(3600);
         set_zoom_api_limits({.request_timeout = std::chrono::milliseconds(300)});
         w.zoom().on_api([&w](const httplib::Request&) {
           w.zoom().hold_here();
           return Reply{200, "{}"};
         });
       },
       run_fetch, s(message::kFetchFailed), no_refresh},
      {"a report address that is not an URL", [](ZoomWorld& w) {
         w.connect(3600);
         auto config = cloud_auth::cloud_config();
         // The address has no scheme, so no request can be built from it.
         config.zoom_api_base = "api.zoom.example";
         cloud_auth::set_cloud_config(config);
       },
       run_fetch, s(message::kPrepareFailed),
       [](ZoomWorld& w) {
         EXPECT_EQ(w.zoom().api_requests().size(), 0u);
         EXPECT_EQ(w.broker().requests(), 0u) << "refused before the connection is checked";
       }},
      {"404 report", connected(3600), run_fetch, s(message::kNoReport)},
      {"429 report", [](ZoomWorld& w) {
         w.connect(3600);
         // Of the statuses in these report cases, 401 is the one that leads to a refresh and a
         // second try; 429 goes straight to its sentence.
         w.zoom().on_api([](const httplib::Request&) { return Reply{429, "{}"}; });
       },
       run_fetch, s(message::kLimited)},
      {"403 report", [](ZoomWorld& w) {
         w.connect(3600);
         w.zoom().on_api([](const httplib::Request&) { return Reply{403, "{}"}; });
       },
       run_fetch, s(message::kNotAllowed)},
      {"503 report", [](ZoomWorld& w) {
         w.connect(3600);
         w.zoom().on_api([](const httplib::Request&) { return Reply{503, "{}"}; });
       },
       run_fetch, s(message::kUnavailable)},

      // Paging.
      {"two pages: an empty first token, then Zoom's", [](ZoomWorld& w) {
         w.connect(3600);
         // The second argument of page_json is the token for the next page. Leaving it out, as for
         // "p2", ends the report.
         w.zoom().page("", page_json({"Ana", "Bo"}, "p2"));
         w.zoom().page("p2", page_json({"Cy"}));
       },
       run_fetch, "ok 3 [Ana] [Bo] [Cy]",
       [&](ZoomWorld& w) {
         // The token parameter is sent even when it is empty, so the first request has the same
         // form as the later ones.
         EXPECT_EQ(target_of(w, 0), "/v2/past_meetings/uuid-1/participants?page_size=300&next_page_token=");
         EXPECT_EQ(target_of(w, 1), "/v2/past_meetings/uuid-1/participants?page_size=300&next_page_token=p2");
         EXPECT_EQ(w.zoom().api_requests()[0].header("Authorization"), "Bearer access-0");
       }},
      {"a repeated page token", [](ZoomWorld& w) {
         w.connect(3600);
         w.zoom().page("", page_json({"Ana"}, "p2"));
         // Page p2 names itself as the next page. The repeated token is noticed when it arrives,
         // so the fetch ends after two requests instead of going round for ever, and the names
         // read so far are not returned as a complete report.
         w.zoom().page("p2", page_json({"Bo"}, "p2"));
       },
       run_fetch, s(message::kIncompletePaging), [](ZoomWorld& w) { EXPECT_EQ(w.zoom().api_requests().size(), 2u); }},
      {"100 page tokens are accepted", [](ZoomWorld& w) {
         w.connect(3600);
         // Page P100 carries no token, so 100 tokens lead to 101 requests and 101 names. This is
         // the longest accepted chain.
         chain(w, 100);
       },
       run_fetch, "ok 101 [P0] [P1] [P2] [P3]", [](ZoomWorld& w) { EXPECT_EQ(w.zoom().api_requests().size(), 101u); }},
      {"the 101st page token", [](ZoomWorld& w) {
         w.connect(3600);
         // Page P100 now hands out t101, the 101st token. It is refused on arrival, so the last
         // page is never requested and the count stays at 101.
         chain(w, 101);
       },
       run_fetch, s(message::kIncompletePaging), [](ZoomWorld& w) { EXPECT_EQ(w.zoom().api_requests().size(), 101u); }},
      {"10,000 participants", [](ZoomWorld& w) {
         w.connect(3600);
         // 9,999 names and one more on the second page reach exactly the accepted maximum, so the
         // limit applies to the total and not to a page.
         w.zoom().page("", page_json(many(9999, "A"), "p2"));
         w.zoom().page("p2", page_json({"Last"}));
       },
       run_fetch, "ok 10000 [A0] [A1] [A2] [A3]"},
      {"10,001 participants with more pages to come", [](ZoomWorld& w) {
         w.connect(3600);
         // The total becomes 10,001 on the second page. The fetch stops there and p3 is not
         // requested, which is why two requests are expected.
         w.zoom().page("", page_json(many(10000, "A"), "p2"));
         w.zoom().page("p2", page_json({"One too many"}, "p3"));
         w.zoom().page("p3", page_json({"Never asked"}));
       },
       run_fetch, s(message::kTooLarge), [](ZoomWorld& w) { EXPECT_EQ(w.zoom().api_requests().size(), 2u); }},

      // The strict readers.
      {"a participant without name or address", [](ZoomWorld& w) {
         w.connect(3600);
         // A missing name reads as an empty one, and the entry still counts, so three entries give
         // three participants.
         w.zoom().page("", R"({"participants":[{"user_email":"a@example.com"},{"name":"Bo"},{}],"total_records":3})");
       },
       run_fetch, "ok 3 [] [Bo] []"},
      {"a null name", [](ZoomWorld& w) {
         w.connect(3600);
         // Null is not the same as missing: a field that is present must hold a text, and one bad
         // entry makes the whole page unreadable.
         w.zoom().page("", R"({"participants":[{"name":null,"user_email":"a@example.com"}]})");
       },
       run_fetch, s(message::kUnreadable)},
      {"a page without participants or token", [](ZoomWorld& w) {
         w.connect(3600);
         // Both fields may be absent, which means no participants and no further page. An empty
         // body, tested below, is not JSON and is refused.
         w.zoom().page("", "{}");
       },
       run_fetch, "ok 0"},
      {"text after the JSON value", [](ZoomWorld& w) {
         w.connect(3600);
         // The page must be a single JSON value; the valid first part is not accepted on its own.
         w.zoom().page("", page_json({"Ana"}) + " {}");
       },
       run_fetch, s(message::kUnreadable)},
      {"an empty 200 body", [](ZoomWorld& w) {
         w.connect(3600);
         w.zoom().page("", "");
       },
       run_fetch, s(message::kUnreadable)},
      {"a numeric page token", [](ZoomWorld& w) {
         w.connect(3600);
         // The token is not converted from a number to a text, even though the list beside it is
         // valid.
         w.zoom().page("", R"({"participants":[],"next_page_token":7})");
       },
       run_fetch, s(message::kUnreadable)},

      // The UUID path segment, as sent.
      {"UUID abc+def==", connected(3600),
       [](ZoomWorld& w) {
         (void)fetch(w, "abc+def==");
         // Shows the encoder's result next to the target the server received, so a second encoding
         // or a decoding by the HTTP library would make the two differ.
         return s(encode_past_meeting_uuid("abc+def==")) + " " + w.zoom().api_requests().at(0).target;
       },
       "abc%2Bdef%3D%3D /v2/past_meetings/abc%2Bdef%3D%3D/participants?page_size=300&next_page_token="},
      {"UUID a//b", connected(3600),
       [](ZoomWorld& w) {
         (void)fetch(w, "a//b");
         // A double slash makes the UUID be encoded twice: "/" becomes %2F, and its percent sign
         // then becomes %25, which gives %252F.
         return s(encode_past_meeting_uuid("a//b")) + " " + w.zoom().api_requests().at(0).target;
       },
       "a%252F%252Fb /v2/past_meetings/a%252F%252Fb/participants?page_size=300&next_page_token="},
      {"UUID /xyz", connected(3600),
       [](ZoomWorld& w) {
         (void)fetch(w, "/xyz");
         // A slash at the start has the same effect as a double one. The single inner slash in the
         // next case does not, so it stays %2F.
         return s(encode_past_meeting_uuid("/xyz")) + " " + w.zoom().api_requests().at(0).target;
       },
       "%252Fxyz /v2/past_meetings/%252Fxyz/participants?page_size=300&next_page_token="},
      {"UUID a/b (one slash, encoded once)", connected(3600),
       [](ZoomWorld&) { return s(encode_past_meeting_uuid("a/b~c_d.e-f")); }, "a%2Fb~c_d.e-f"},

      // Instances.
      {"instances in Zoom's order", [](ZoomWorld& w) {
         w.connect(3600);
         // The later meeting comes first and u1 appears twice. The expected list keeps both facts,
         // so nothing is sorted or merged, and the unknown field "extra" is ignored.
         w.zoom().instances(R"({"meetings":[{"uuid":"u/2==","start_time":"2026-03-02T10:00:00Z"},)"
                            R"({"uuid":"u1","start_time":"2026-03-01T10:00:00Z","extra":1},)"
                            R"({"uuid":"u1","start_time":"2026-03-01T10:00:00Z"}]})");
       },
       instances("123 456 7890"),
       R"(ok [{"uuid":"u/2==","start_time":"2026-03-02T10:00:00Z"},{"uuid":"u1","start_time":"2026-03-01T10:00:00Z"},)"
       R"({"uuid":"u1","start_time":"2026-03-01T10:00:00Z"}])",
       [&](ZoomWorld& w) { EXPECT_EQ(target_of(w, 0), "/v2/past_meetings/1234567890/instances"); }},
      {"no instances", connected(3600), instances("1234567890"), "ok []"},
      {"an instance without start_time", [](ZoomWorld& w) {
         w.connect(3600);
         // The first entry is accepted even though its start_time is no date, since the text is
         // not interpreted here. The second entry lacks the field, and that refuses the whole
         // list.
         w.zoom().instances(R"({"meetings":[{"uuid":"u2","start_time":"x"},{"uuid":"u1"}]})");
       },
       instances("1234567890"), s(message::kUnreadable)},
      {"a refused number starts no operation", connected(3600), instances("12345678"), s(message::kDigits),
       [](ZoomWorld& w) {
         // Eight digits are one too few. The number is parsed before an operation begins, so not
         // even the broker is asked.
         EXPECT_EQ(w.broker().requests(), 0u);
         EXPECT_EQ(w.zoom().api_requests().size(), 0u);
       }},
      {"instances when signed out", [](ZoomWorld& w) {
         w.connect(3600);
         // The saved connection is still there; being signed out is enough to refuse.
         cloud_auth::set_session(std::nullopt);
       },
       instances("1234567890"), s(zoom::message::kSignInFirst)},
  };

  // Each row gets a ZoomWorld of its own, so tokens, pages and recorded requests do not carry
  // over. The world must outlive check, which reads what the fakes recorded.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZoomWorld world;
    c.arrange(world);
    EXPECT_EQ(c.run(world), c.expected);
    c.check(world);
  }
}

// The meeting number from typed text and join links; hosts are read by the WHATWG parser, so a
// user name, a back-slash or upper case cannot make another host look like Zoom's.
TEST(ZoomApiClient, MeetingNumbers) {
  // This test has no ZoomWorld, so it sets the accepted link domain itself and puts the default
  // configuration back at the end.
  auto config = cloud_auth::cloud_config();
  config.zoom_link_domain = "zoom.us";
  cloud_auth::set_cloud_config(config);
  // The three refusals tell how far the parser got: link means the host is not accepted, path
  // means the host is right but the path is not, and digits means the number itself is wrong or
  // the text was not taken as a link.
  const std::string link = s(message::kNumberOrLink), path = s(message::kJoinLinkPath), digits = s(message::kDigits);
  // Accepted numbers have 9 to 11 ASCII digits, so 8, 12 and full-width digits are refused. Spaces
  // and hyphens are dropped first. An http address is not read as a link and fails as a number,
  // and %31 is not decoded to 1. Subdomains such as us02web.zoom.us are accepted, while
  // evilzoom.us is not, so the match needs a dot before the domain.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"123 456 7890", "ok 1234567890"},
      {"123-456-7890", "ok 1234567890"},
      {"\t123\n456\r7890\f", "ok 1234567890"},
      {"\u00a0\u30001234567890\u2003", "ok 1234567890"},
      {"https://zoom.us/j/1234567890?pwd=abcDEF", "ok 1234567890"},
      {"https://us02web.zoom.us/j/1234567890#success", "ok 1234567890"},
      {"https://ZOOM.US/s/123456789", "ok 123456789"},
      {"https://zoom.us/j/12345678901", "ok 12345678901"},
      {"12345678", digits},
      {"123456789012", digits},
      {"123 456 789a", digits},
      {"１２３４５６７８９", digits},
      {"", digits},
      {"http://zoom.us/j/1234567890", digits},
      {"https://zoom.us/wc/join/1234567890", path},
      {"https://zoom.us/j/1234567890/", path},
      {"https://zoom.us/j", path},
      {"https://zoom.us/", path},
      {"https://zoom.us/x/1234567890", path},
      {"https://zoom.us/j/%31234567890", digits},
      {"https://evilzoom.us/j/1234567890", link},
      {"https://zoom.us.example.com/j/1234567890", link},
      {"https://zoom.us@example.com/j/1234567890", link},
      {"https://example.com\\@zoom.us/j/1234567890", link},
      {"https://", link},
      {"https://[::1]/j/1234567890", link},
  };
  for (const auto& [typed, expected] : cases) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(outcome(parse_zoom_meeting_number(typed)), expected);
  }
  // Later tests in this process would otherwise see the link domain set above.
  cloud_auth::set_cloud_config(cloud_auth::CloudConfig{});
}

TEST(ZoomApiClient, StatusSentences) {
  // 400 shares its sentence with 403. Statuses without a sentence of their own, here 302, 418 and
  // 500, all give kUnavailable.
  const std::vector<std::pair<long, std::string_view>> cases = {
      {400, message::kNotAllowed}, {403, message::kNotAllowed}, {401, message::kExpired},   {404, message::kNoReport},
      {429, message::kLimited},    {302, message::kUnavailable}, {500, message::kUnavailable}, {418, message::kUnavailable},
  };
  for (const auto& [status, sentence] : cases) EXPECT_EQ(zoom_error_for_status(status), sentence) << status;
}

}  // namespace
}  // namespace orvalo::zoom_api
