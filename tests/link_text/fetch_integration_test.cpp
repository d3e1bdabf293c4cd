// Link text against a fake HTTPS server on 127.0.0.1, reached under a dotted test host name that
// the client's resolve list maps to loopback, with a CA the test makes trusted: the link check,
// the headers, statuses, redirects and the connection check, both size bounds, content types,
// charsets and the staged PDF.
#include "link_text/fetch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>

#include "runtime/runtime.h"
#include "support/fake_http_server.h"
#include "support/pdf_writer.h"
#include "support/temp_env.h"
#include "support/test_tls.h"

namespace orvalo::link_text {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the link fetcher over real sockets against two servers the fixture starts, one TLS and one
// plain, then calls the link check, the connection check and the charset functions directly. A
// link goes through fetch() and the resolve list to a handler, and the outcome comes back as a
// page or an error that error_of folds into one string. Handlers run while the test thread waits,
// so the byte counter is atomic and the release flag sits under a mutex. Both servers must be
// started before the options are filled, because the resolve entries carry their ports.
constexpr const char* kHost = "links.orvalo.test";

// A success becomes "<ok> " plus the title, which equals no error code, so one comparison covers
// both outcomes and a page fetched by mistake shows up by name.
std::string error_of(const std::expected<LinkText, std::string>& r) { return r ? "<ok> " + r->title : r.error(); }

std::string article(const std::string& marker) {
  std::string words;
  // Thirty words of eight letters give 240 visible characters, enough for the page to count as
  // readable; a very short body would be answered with link_empty.
  for (int i = 0; i < 30; ++i) words += "sentence ";
  return "<html><head><title>" + marker + "</title></head><body><p>" + words + "</p></body></html>";
}

class LinkFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The HTTPS server takes the certificates in its constructor, so they are made first, for the
    // host name the links use.
    tls_ = testing::make_test_certificates(env_.root() / "tls", {kHost});
    server_ = std::make_unique<testing::FakeHttpsServer>(tls_);
    auto& s = server_->http();
    s.Get("/page", [](const httplib::Request&, httplib::Response& res) { res.set_content(article("Landed"), "text/html"); });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("gone", "text/plain");
    });
    s.Get("/hop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/page"); });
    // The port is read when the request arrives, not when the route is registered: plain_ is
    // started only at the end of SetUp.
    s.Get("/to-http", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://" + std::string(kHost) + ":" + std::to_string(plain_.port()) + "/page");
    });
    s.Get("/to-loopback", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("https://127.0.0.1:" + std::to_string(server_->port()) + "/page");
    });
    s.Get("/declared-huge", [this](const httplib::Request&, httplib::Response& res) {
      // The head declares 50,000,000 bytes, more than 40 MiB (41,943,040), so the client can
      // refuse before it reads any body. served_ records how much was handed out.
      res.set_content_provider(50'000'000, "text/html", [this](size_t offset, size_t length, httplib::DataSink& sink) {
        // The smaller of the two sizes keeps the last chunk inside the declared length: after 762
        // full chunks only 61,568 bytes remain.
        const std::string chunk(std::min<size_t>(length, 65536), 'a');
        served_ += chunk.size();
        return sink.write(chunk.data(), chunk.size());
        (void)offset;
      });
    });
    s.Get("/streamed-huge", [](const httplib::Request&, httplib::Response& res) {
      // A chunked answer carries no length, so its size shows only by counting what arrives.
      res.set_chunked_content_provider("text/html", [](size_t offset, httplib::DataSink& sink) {
        // Chunks of 1 MiB go out at offsets 0 to 48 MiB inclusive, 49 MiB in all. The stream is
        // finite, so a client that kept reading would still come to an end.
        if (offset > 48u * 1024 * 1024) {
          sink.done();
          return true;
        }
        const std::string chunk(1 << 20, 'b');
        return sink.write(chunk.data(), chunk.size());
      });
    });
    s.Get("/latin-huge", [](const httplib::Request&, httplib::Response& res) {
      // 24 MiB of Latin-1 letters: within the body bound, 48 MiB once decoded to UTF-8.
      res.set_content(std::string(24u << 20, '\xE9'), "text/plain; charset=iso-8859-1");
    });
    // Neither the generic content type nor the upper-case extension may keep this from being read
    // as a PDF.
    s.Get("/files/doc.PDF", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(testing::text_pdf({{"Served as bytes", "and read as a PDF."}}), "application/octet-stream");
    });
    s.Get("/fake.pdf", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(article("Not a PDF"), "application/pdf");
    });
    s.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("%PDF-1.4 nothing else", "application/pdf");
    });
    s.Get("/blank.txt", [](const httplib::Request&, httplib::Response& res) { res.set_content("\n \n\n", "text/plain"); });
    s.Get("/read-me.txt", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("Plain words\nwrapped here.\n", "text/plain; charset=utf-8");
    });
    s.Get("/latin", [](const httplib::Request&, httplib::Response& res) {
      // The byte E9 is é in Latin-1 but not valid UTF-8 here, so the title comes out right only if
      // the charset in the header is used.
      std::string body = article("Caf\xE9 menu");
      res.set_content(body, "text/html; charset=ISO-8859-1");
    });
    s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(stall_mutex_);
      // Holds the server's thread until TearDown sets the flag. The predicate also covers a
      // release that comes before the wait begins, and spurious wake-ups.
      stall_cv_.wait(lock, [this] { return released_; });
      res.set_content(article("Late"), "text/html");
    });
    server_->start();
    // Answers with a good article on purpose: if the redirect to http were followed, the test
    // would see "<ok> Plain" rather than an error.
    plain_.route("GET", "/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(article("Plain"), "text/html");
    });
    plain_.start();

    options_.ca_file = tls_.ca_file;
    // Entries have the form host:port:address and hold for one port each. The plain port is listed
    // too, so that a refused http redirect cannot be explained by a name that does not resolve.
    options_.resolve = {std::string(kHost) + ":" + std::to_string(server_->port()) + ":127.0.0.1",
                        std::string(kHost) + ":" + std::to_string(plain_.port()) + ":127.0.0.1"};
    options_.loopback_hosts = {kHost};
    options_.temp_dir = env_.root() / "staging";
    fs::create_directories(options_.temp_dir);
  }

  // Order matters: the flag is set under the lock, the waiter is woken, and only then is the
  // server stopped, since a handler still waiting would never return. Stopping here also ends the
  // handlers before the mutex and condition variable are destroyed; they are declared after
  // server_ and so go first.
  void TearDown() override {
    {
      std::lock_guard lock(stall_mutex_);
      released_ = true;
    }
    stall_cv_.notify_all();
    server_->stop();
  }

  // Gives no scheme, so a test that uses it bare also relies on https being filled in.
  std::string link(const std::string& path) const { return std::string(kHost) + ":" + std::to_string(server_->port()) + path; }
  std::expected<LinkText, std::string> fetch(const std::string& l) { return fetch_link_text(l, options_); }
  // Counts by exact path. A redirect that is refused leaves the count of its target unchanged,
  // which the error text alone would not prove.
  std::size_t requests_for(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server_->requests()) n += r.path == path;
    return n;
  }
  // is_empty throws if the folder does not exist, so call this only while temp_dir names a real
  // one.
  bool staging_empty() const { return fs::is_empty(options_.temp_dir); }

  testing::TempEnv env_;
  testing::TestCertificates tls_;
  std::unique_ptr<testing::FakeHttpsServer> server_;
  testing::FakeHttpServer plain_;
  FetchOptions options_;
  // Added to by a server thread and read by the test thread, hence atomic.
  std::atomic<std::size_t> served_{0};
  std::mutex stall_mutex_;
  std::condition_variable stall_cv_;
  // Guarded by stall_mutex_.
  bool released_ = false;
};

TEST_F(LinkFetch, BareHostAndCapitalHttpAreFetchedOverHttpsWithTheThreeHeaders) {
  // The capital HTTP form names the TLS port, so it succeeds only if the scheme is really changed
  // to https. White space at the ends is trimmed.
  for (const std::string& l : {link("/page"), "HTTP://" + link("/page"), "  https://" + link("/page") + "\n"}) {
    auto page = fetch(l);
    ASSERT_TRUE(page) << l << ": " << page.error();
    EXPECT_EQ(page->title, "Landed");
    EXPECT_TRUE(page->text.starts_with("Landed\n\nsentence sentence")) << page->text;
  }
  const auto requests = server_->requests();
  // Exactly one request per link: nothing is probed or tried again.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(requests[0].get_header_value("User-Agent").starts_with("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)"));
  EXPECT_NE(requests[0].get_header_value("User-Agent").find("Version/17.5 Safari/605.1.15"), std::string::npos);
  EXPECT_EQ(requests[0].get_header_value("Accept"),
            "text/html,application/xhtml+xml,text/plain;q=0.9,application/pdf;q=0.8,*/*;q=0.5");
  EXPECT_EQ(requests[0].get_header_value("Accept-Language"), "en-US,en;q=0.8,*;q=0.5");
}

TEST_F(LinkFetch, InvalidLinksAreRefusedBeforeAnyRequest) {
  // White space inside a link is refused, unlike at its ends. Other rows lack a dot in the host,
  // have no host, or give an IPv6 literal.
  for (const std::string& l : {std::string(""), std::string("   "), link("/a page"), std::string("localhost:8080/page"),
                               std::string("https://[::1]/x"), std::string("https://"), std::string("http://nodot/x"),
                               std::string("https://exa mple.org"), "tab\t" + link("/page")}) {
    EXPECT_EQ(error_of(fetch(l)), "link_invalid") << l;
  }
  EXPECT_EQ(server_->requests().size(), 0u);
}

TEST_F(LinkFetch, StatusAndRedirects) {
  EXPECT_EQ(error_of(fetch(link("/missing"))), "link_http_404");
  EXPECT_EQ(error_of(fetch(link("/nowhere"))), "link_http_404");
  EXPECT_EQ(error_of(fetch(link("/hop"))), "<ok> Landed");
  EXPECT_EQ(requests_for("/page"), 1u);
  // Only https redirects are followed, and never to a loopback address that is not allow-listed.
  EXPECT_EQ(error_of(fetch(link("/to-http"))), "link_unreachable");
  EXPECT_EQ(plain_.request_count(), 0u);
  EXPECT_EQ(error_of(fetch(link("/to-loopback"))), "link_unreachable");
  // Still 1 from the /hop case: the redirect itself was answered, but its loopback target was
  // never asked for the page.
  EXPECT_EQ(requests_for("/page"), 1u);
  // A dotted IPv4 loopback link passes the host test but not the connection check.
  EXPECT_EQ(error_of(fetch("https://127.0.0.1:" + std::to_string(server_->port()) + "/page")), "link_unreachable");
  EXPECT_EQ(requests_for("/page"), 1u);
  // Without the allow-list the test host itself is refused, since it resolves to loopback.
  options_.loopback_hosts.clear();
  EXPECT_EQ(error_of(fetch(link("/page"))), "link_unreachable");
  EXPECT_EQ(requests_for("/page"), 1u);
}

TEST_F(LinkFetch, UnreachableHostsAndTheDeadline) {
  // The resolve list covers the two servers' ports only, and nothing listens on this one.
  EXPECT_EQ(error_of(fetch(std::string(kHost) + ":" + std::to_string(testing::unused_loopback_port()) + "/x")),
            "link_unreachable");
  options_.ca_file.reset();  // the system's store does not know the test CA
  EXPECT_EQ(error_of(fetch(link("/page"))), "link_unreachable");
  options_.ca_file = tls_.ca_file;
  options_.deadline = 500ms;
  // The handler does not answer until TearDown, so only the deadline can end this fetch.
  EXPECT_EQ(error_of(fetch(link("/stall"))), "link_unreachable");
}

TEST_F(LinkFetch, SizeBounds) {
  EXPECT_EQ(error_of(fetch(link("/declared-huge"))), "link_too_large");
  // The 16 MiB margin allows for bytes the server hands out before it notices that the client has
  // gone.
  EXPECT_LT(served_.load(), 16u << 20);  // refused at the head, long before the 40 MiB bound
  EXPECT_EQ(error_of(fetch(link("/streamed-huge"))), "link_too_large");
  EXPECT_EQ(error_of(fetch(link("/latin-huge"))), "link_too_large");
}

TEST_F(LinkFetch, ContentTypes) {
  auto pdf = fetch(link("/files/doc.PDF"));
  ASSERT_TRUE(pdf) << pdf.error();
  // A PDF and a plain text file take their titles from the last part of the address, without
  // extension and with hyphens as spaces: "read-me.txt" gives "read me".
  EXPECT_EQ(pdf->title, "doc");
  EXPECT_EQ(pdf->text, "Served as bytes and read as a PDF.");
  EXPECT_EQ(error_of(fetch(link("/fake.pdf"))), "link_empty");
  EXPECT_EQ(error_of(fetch(link("/blank.txt"))), "link_empty");
  auto plain = fetch(link("/read-me.txt"));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->title, "read me");
  // Unlike an HTML page, plain text is not prefixed with its title.
  EXPECT_EQ(plain->text, "Plain words wrapped here.");
  auto latin = fetch(link("/latin"));
  ASSERT_TRUE(latin) << latin.error();
  EXPECT_EQ(latin->title, "Caf\xC3\xA9 menu");
}

TEST_F(LinkFetch, NoStagedPdfIsLeftBehind) {
  // options_ keeps only a pointer to this local, so nothing may fetch with these options after the
  // test body ends.
  runtime::Runtime runtime;
  options_.runtime = &runtime;
  ASSERT_TRUE(fetch(link("/files/doc.PDF")));
  EXPECT_TRUE(staging_empty());
  // The body starts like a PDF, so the reader gets as far as failing; the staged file must be gone
  // on this path as well.
  const std::string broken = error_of(fetch(link("/broken")));
  EXPECT_TRUE(broken.starts_with("Failed to read PDF: ")) << broken;
  EXPECT_TRUE(staging_empty());
  options_.temp_dir = env_.root() / "no-such-folder";
  EXPECT_TRUE(error_of(fetch(link("/files/doc.PDF"))).starts_with("Failed to stage PDF: "));
}

TEST(LinkCheck, FormsOfTheLink) {
  // The scheme becomes https, the host is lowered, the default port and the fragment go, and dot
  // segments are resolved. A private address passes here, since addresses are judged only when
  // connecting.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"example.org", "https://example.org/"},
               {"hTTp://Example.org/a", "https://example.org/a"},
               {"HTTPS://example.org:443/x?y#z", "https://example.org/x?y#z"},
               {"192.168.1.2/admin", "https://192.168.1.2/admin"},
               {"example.org/a/../b", "https://example.org/b"}};
  for (const auto& c : cases) {
    auto url = check_link(c.in);
    ASSERT_TRUE(url) << c.in;
    EXPECT_EQ(url->serialize(), c.out);
  }
}

TEST(ConnectCheck, PrivateOnlyWhenTheUsersLinkWasPrivate) {
  // Hop 0 is the user's own link and higher hops are redirects. A ConnectCheck remembers what hop
  // 0 led to, so the order of the calls on one object matters.
  auto target = [](const char* ip, int hop, const char* url) {
    core::http::ConnectTarget t;
    t.family = AF_INET;
    inet_pton(AF_INET, ip, t.address.data());
    t.hop = hop;
    t.url = url;
    return t;
  };
  ConnectCheck from_public({});
  EXPECT_TRUE(from_public.allow(target("93.184.216.34", 0, "https://example.org/")));
  EXPECT_FALSE(from_public.allow(target("192.168.1.1", 1, "https://router.lan.example/")));
  ConnectCheck from_private({});
  EXPECT_TRUE(from_private.allow(target("192.168.1.1", 0, "https://nas.home.example/")));
  // Once hop 0 was private, a redirect may reach another private host, but loopback and link-local
  // addresses stay refused.
  EXPECT_TRUE(from_private.allow(target("10.0.0.2", 1, "https://other.home.example/")));
  EXPECT_FALSE(from_private.allow(target("127.0.0.1", 2, "https://nas.home.example/")));
  EXPECT_FALSE(from_private.allow(target("169.254.169.254", 2, "https://meta.example/")));
  ConnectCheck test_host({"links.orvalo.test"});
  EXPECT_TRUE(test_host.allow(target("127.0.0.1", 0, "https://links.orvalo.test:4443/page")));
  EXPECT_FALSE(test_host.allow(target("127.0.0.1", 1, "https://127.0.0.1:4443/page")));
  EXPECT_FALSE(test_host.allow(target("0.0.0.0", 0, "https://links.orvalo.test/")));
}

TEST(ConnectCheck, WrappedSharedAndMulticastAddressesAreNotPublic) {
  auto target = [](const char* ip, int hop) {
    core::http::ConnectTarget t;
    // A colon occurs only in the IPv6 rows, so it picks the family that inet_pton needs.
    t.family = std::string_view(ip).find(':') == std::string_view::npos ? AF_INET : AF_INET6;
    inet_pton(t.family, ip, t.address.data());
    t.hop = hop;
    t.url = "https://page.example/";
    return t;
  };
  const struct {
    const char* address;
    bool from_public_link;   // a redirect from a page on a public address
    bool from_private_link;  // a redirect after the user's own link led to a private address
  } cases[] = {
      {"100.64.0.1", false, true},        {"::ffff:192.168.1.1", false, true}, {"64:ff9b::a00:1", false, true},
      {"2002:c0a8:101::1", false, true},  {"64:ff9b::7f00:1", false, false},   {"2002:a9fe:a9fe::", false, false},
      {"224.0.0.251", false, false},      {"ff02::fb", false, false},          {"255.255.255.255", false, false},
      {"64:ff9b::5db8:d822", true, true}, {"2002:5db8:d822::1", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // New checks for each row, because the first connection settles how the later ones are judged.
    ConnectCheck from_public({});
    ASSERT_TRUE(from_public.allow(target("93.184.216.34", 0)));
    EXPECT_EQ(from_public.allow(target(c.address, 1)), c.from_public_link);
    ConnectCheck from_private({});
    ASSERT_TRUE(from_private.allow(target("10.0.0.2", 0)));
    EXPECT_EQ(from_private.allow(target(c.address, 1)), c.from_private_link);
  }
}

TEST(Charsets, DecodeBody) {
  EXPECT_EQ(charset_of("text/html; charset=iso-8859-1"), "iso-8859-1");
  EXPECT_EQ(charset_of("text/html;charset=\"utf-8\";x=1"), "utf-8");
  EXPECT_EQ(charset_of("text/html"), "");
  // The word charset inside the type itself is not a parameter; only one after a semicolon counts.
  EXPECT_EQ(charset_of("text/x-charset=foo"), "");
  // Bytes 93 and 94 become curly quotes, so the label iso-8859-1 is read as windows-1252.
  EXPECT_EQ(decode_body("caf\xE9 \x93q\x94", "iso-8859-1"), "caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D");
  // The byte order mark is dropped, and a bad byte becomes U+FFFD. An empty or unknown charset is
  // read as UTF-8.
  EXPECT_EQ(decode_body("\xEF\xBB\xBFok \xFF", ""), "ok \xEF\xBF\xBD");
  EXPECT_EQ(decode_body("ok \xFF", "no-such-charset"), "ok \xEF\xBF\xBD");
  EXPECT_EQ(decode_body("\x82\xA0", "shift_jis"), "\xE3\x81\x82");
  // An overlong form is not accepted as a NUL; its two bytes are replaced one by one.
  EXPECT_EQ(decode_body("\xC0\x80", "utf-8"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace orvalo::link_text
