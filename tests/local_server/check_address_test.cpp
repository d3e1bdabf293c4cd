// The address check: what the user typed, parsed as a browser would, accepted only for this
// computer and normalised to the model app's base address.
#include "local_server/local_server.h"

#include <gtest/gtest.h>

namespace orvalo::local_server {
namespace {

using Kind = LocalServerError::Kind;

struct AddressCase {
  const char* input;
  const char* normalised;  // nullptr when refused
  Kind refusal = Kind::Invalid;
};

TEST(CheckAddress, Table) {
  const AddressCase cases[] = {
      {"localhost:1234", "http://localhost:1234/v1"},
      {"http://localhost:1234/", "http://localhost:1234/v1"},
      {"https://127.0.0.1:8443/api/", "https://127.0.0.1:8443/api"},
      {"http://127.0.0.1:8080/api/v1/", "http://127.0.0.1:8080/api/v1"},
      {"http://[::1]:11434", "http://[::1]:11434/v1"},
      {"http://127.1.2.3:8080", "http://127.1.2.3:8080/v1"},
      {"localhost:1234/v1?x=1#part", "http://localhost:1234/v1"},
      {"  LocalHost:1234\n", "http://localhost:1234/v1"},
      {"\xc2\xa0localhost:1234\xe2\x80\x83", "http://localhost:1234/v1"},  // no-break and em spaces
      {"127.1", "http://127.0.0.1/v1"},
      {"0x7f.0.0.1", "http://127.0.0.1/v1"},
      {"0x7f.1", "http://127.0.0.1/v1"},
      {"0177.0.0.1:8080", "http://127.0.0.1:8080/v1"},
      {"2130706433", "http://127.0.0.1/v1"},
      {"127.0.0.1.:1234", "http://127.0.0.1:1234/v1"},
      {"[::ffff:127.0.0.1]", "http://[::ffff:7f00:1]/v1"},
      {"[0:0:0:0:0:0:0:1]:9000/x//", "http://[::1]:9000/x"},
      {"http://localhost:80/v1", "http://localhost/v1"},
      {"https://localhost:443", "https://localhost/v1"},
      {"http://localhost/a/../v1/./", "http://localhost/v1"},
      {"http://local%68ost:1234", "http://localhost:1234/v1"},
      {"http://\\localhost:1234\\v1", "http://localhost:1234/v1"},
      {"http:\\\\localhost:1234", nullptr, Kind::NotLocal},  // no "://": the host is "http"
      {"0.0.0.0", nullptr, Kind::NotLocal},
      {"192.168.1.10:1234", nullptr, Kind::NotLocal},
      {"10.0.0.1", nullptr, Kind::NotLocal},
      {"http://example.com/v1", nullptr, Kind::NotLocal},
      {"localhost.", nullptr, Kind::NotLocal},
      {"localhost.localdomain", nullptr, Kind::NotLocal},
      {"[::ffff:10.0.0.1]", nullptr, Kind::NotLocal},
      {"[::2]", nullptr, Kind::NotLocal},
      {"http://127.0.0.1.example.com", nullptr, Kind::NotLocal},
      {"http://example.com#@localhost", nullptr, Kind::NotLocal},
      {"http://example.com\\@localhost", nullptr, Kind::NotLocal},
      {"http://example.com?@localhost", nullptr, Kind::NotLocal},
      {"http://l\xd0\xbe" "calhost:1234", nullptr, Kind::NotLocal},  // a Cyrillic "o"
      {"ftp://localhost/", nullptr, Kind::Invalid},
      {"file:///etc/passwd", nullptr, Kind::Invalid},
      {"user@localhost:1234", nullptr, Kind::Invalid},
      {"http://localhost@example.com", nullptr, Kind::Invalid},
      {":secret@localhost", nullptr, Kind::Invalid},
      {"   ", nullptr, Kind::Invalid},
      {"", nullptr, Kind::Invalid},
      {"http://", nullptr, Kind::Invalid},
      {"http://:1234", nullptr, Kind::Invalid},
      {"http://localhost:99999", nullptr, Kind::Invalid},
      {"http://localhost:12a", nullptr, Kind::Invalid},
      {"http://256.0.0.1", nullptr, Kind::Invalid},
      {"http://127.0.0.1.2.3", nullptr, Kind::Invalid},
      {"http://08.0.0.1", nullptr, Kind::Invalid},
      {"http://[::1", nullptr, Kind::Invalid},
      {"http://[1:2:3:4:5:6:7:8:9]", nullptr, Kind::Invalid},
      {"http://loc<al>host", nullptr, Kind::Invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto got = check_address(c.input);
    if (c.normalised) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.normalised);
    } else {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error().kind, c.refusal);
    }
  }
}

TEST(LocalServerErrorText, MessagesAndCodes) {
  const std::tuple<LocalServerError, const char*, const char*> cases[] = {
      {{Kind::NotLocal, ""}, "address is not on this computer", "not_local"},
      {{Kind::Invalid, ""}, "not a valid address", "invalid"},
      {{Kind::Unreachable, "refused"}, "nothing answered: refused", "unreachable"},
      {{Kind::Timeout, ""}, "timed out", "timeout"},
      {{Kind::ModelMissing, "a\"b"}, "the server has no model named \"a\\\"b\"", "model_missing"},
      {{Kind::NoModel, ""}, "no model chosen", "no_model"},
      {{Kind::BadReply, "x"}, "unusable reply: x", "bad_reply"},
  };
  for (const auto& [e, message, code] : cases) {
    EXPECT_EQ(e.message(), message);
    EXPECT_EQ(e.code(), code);
  }
}

TEST(StripReasoning, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"<think>plan</think>Hello", "Hello"},
      {"A<think>1</think>B<think>2</think>C", "ABC"},
      {"Answer<think>unfinished", "Answer"},
      {"<think>a<think>b</think>c", "c"},
      {"no blocks", "no blocks"},
      {"</think>stray", "</think>stray"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_reasoning(in), out) << in;
}

}  // namespace
}  // namespace orvalo::local_server
