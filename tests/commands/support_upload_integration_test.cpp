// The support upload with the real HTTP client against a fake service on 127.0.0.1: the form's
// parts in order, the blank-text rule, the answer table, and the private folder left empty after
// every case.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "commands/support/archive.h"
#include "commands/support/support_commands.h"
#include "logging/log.h"
#include "core/http.h"
#include "support/fake_http_server.h"
#include "support/scripted_http_server.h"
#include "support/temp_env.h"

namespace orvalo::commands::support {
namespace {

namespace fs = std::filesystem;

// One part of a received form, in arrival order.
struct Part {
  std::string name, filename, content_type, content;
};

// What the fake service saw of one upload.
struct Upload {
  std::string path;
  // The comparator ignores case, as header names require, so find("Content-Type") matches however
  // the client spelled it.
  std::multimap<std::string, std::string, httplib::detail::ci> headers;
  std::vector<Part> parts;

  // Returns the first part of that name, or null if the form has none. The pointer refers into
  // `parts` and holds only while that vector is unchanged.
  const Part* part(const std::string& name) const {
    for (const auto& p : parts) {
      if (p.name == name) return &p;
    }
    return nullptr;
  }
};

// Sends uploads to a local server through ORVALO_SUPPORT_URL. The handler reads `status` and
// `answer` at each request, so a test can change them between uploads, and `uploads` collects
// every form received during one test.
class SupportUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_file(env.data_home() / "com.tesk.orvalo" / "logs" / "orvalo.log", "Transcription result: words\n");
    // The form read part by part, so the order the client sent is kept.
    server.http().Post("/api/support/upload", [this](const httplib::Request& req, httplib::Response& res,
                                                     const httplib::ContentReader& reader) {
      Upload upload{req.path, req.headers, {}};
      reader(
          [&](const httplib::MultipartFormData& head) {
            // The first callback opens a new part at each part header. The second may run several
            // times for one part, so it appends to the latest entry.
            upload.parts.push_back({head.name, head.filename, head.content_type, ""});
            return true;
          },
          [&](const char* data, std::size_t size) {
            upload.parts.back().content.append(data, size);
            return true;
          });
      {
        // The handler runs on a server thread. The upload is recorded before the response is
        // filled in, so a client that has its answer can rely on the entry being there.
        std::lock_guard lock(mutex);
        uploads.push_back(std::move(upload));
      }
      res.status = status;
      res.set_content(answer, "application/json");
    });
    server.start();
    // Tests that need another service set this variable again, and their uploads then bypass this
    // server.
    env.set("ORVALO_SUPPORT_URL", server.url("/"));
  }

  // Looks only for names with the archive's prefix, since the runtime folder may hold other
  // entries. Called after failures too, because cleanup must not depend on the upload succeeding.
  void expect_private_folder_empty() {
    for (const auto& e : fs::directory_iterator(env.runtime_dir())) {
      EXPECT_FALSE(e.path().filename().string().starts_with("orvalo-support-")) << e.path();
    }
  }

  testing::TempEnv env;
  testing::FakeHttpServer server;
  std::mutex mutex;
  std::vector<Upload> uploads;
  int status = 200;
  std::string answer = R"({"ref":"R-1"})";
};

TEST_F(SupportUpload, PostsTheFormInOrderWithoutCredentialsAndAnswersTheReference) {
  // The email has outer spaces and the message is blank. Blankness only decides whether a part is
  // sent: the message is dropped, while the email goes out untrimmed, as " a@b ".
  auto ref = upload_support_bundle(" a@b ", "   ", true);
  ASSERT_TRUE(ref.has_value()) << ref.error();
  EXPECT_EQ(*ref, "R-1");
  ASSERT_EQ(uploads.size(), 1u);
  const Upload& up = uploads[0];
  EXPECT_EQ(up.path, "/api/support/upload");
  // The form must carry neither an authorization header nor the device ID.
  EXPECT_EQ(up.headers.count("Authorization"), 0u);
  EXPECT_EQ(up.headers.count("X-Orvalo-Device-ID"), 0u);
  const auto type = up.headers.find("Content-Type");
  ASSERT_NE(type, up.headers.end());
  EXPECT_TRUE(type->second.starts_with("multipart/form-data; boundary=")) << type->second;

  std::vector<std::string> names;
  for (const auto& p : up.parts) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"file", "appVersion", "os", "arch", "email"}));
  // An ASSERT, because the lines below index up to parts[4] and must not run on a shorter form.
  ASSERT_EQ(up.parts.size(), 5u);
  EXPECT_TRUE(up.parts[0].filename.starts_with("orvalo-support-")) << up.parts[0].filename;
  EXPECT_TRUE(up.parts[0].filename.ends_with(".tar.gz")) << up.parts[0].filename;
  EXPECT_EQ(up.parts[0].content_type, "application/gzip");
  EXPECT_TRUE(up.parts[0].content.starts_with("\x1f\x8b\x08"));  // the archive's gzip bytes
  EXPECT_EQ(up.parts[1].content, ORVALO_VERSION);
  EXPECT_EQ(up.parts[2].content, "linux");
  EXPECT_EQ(up.parts[3].content, support_arch());
  EXPECT_EQ(up.parts[4].content, " a@b ");
  EXPECT_EQ(up.part("message"), nullptr);
  expect_private_folder_empty();

  // Both texts present: the message follows the email; a blank email is left out.
  ASSERT_TRUE(upload_support_bundle("\t \n", "it broke", false).has_value());
  // The list still holds the first upload, so the second one is at index 1.
  ASSERT_EQ(uploads.size(), 2u);
  names.clear();
  for (const auto& p : uploads[1].parts) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"file", "appVersion", "os", "arch", "message"}));
  ASSERT_NE(uploads[1].part("message"), nullptr);
  EXPECT_EQ(uploads[1].part("message")->content, "it broke");
  expect_private_folder_empty();
}

// A success status with valid JSON but no string under "ref" gives an empty reference, not an
// error: a number, another key and an array all end that way. Text that is not JSON fails even
// with status 200.
TEST_F(SupportUpload, AnswerTable) {
  struct Row {
    int status;
    std::string body;
    bool ok;
    std::string expected;  // the reference, or the error's beginning
  };
  const std::vector<Row> rows = {
      {200, R"({"ref":5})", true, ""},
      {201, R"({"other":"x"})", true, ""},
      {200, R"(["R-1"])", true, ""},
      {200, "not json", false, "Failed to read upload response: "},
      {413, "too big", false, "Upload failed (server returned 413 Payload Too Large)"},
      {599, "", false, "Upload failed (server returned 599 <unknown status code>)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    status = row.status;
    answer = row.body;
    // Created anew for each row, so the 413 line can't come from an earlier upload.
    logging::LogCapture capture;
    auto r = upload_support_bundle(std::nullopt, std::nullopt, false);
    // Stops the test on a mismatch, since reading the value of a failed result, or the error of a
    // good one, is not allowed.
    ASSERT_EQ(r.has_value(), row.ok);
    if (row.ok) {
      EXPECT_EQ(*r, row.expected);
    } else {
      EXPECT_TRUE(r.error().starts_with(row.expected)) << r.error();
    }
    // The service's own text, "too big", is looked for in the log line; the expected error text
    // names only the status.
    if (row.status == 413) {
      EXPECT_TRUE(capture.contains("upload_support_bundle: server returned 413 Payload Too Large: too big"));
    }
    expect_private_folder_empty();
  }
}

TEST_F(SupportUpload, RefusedConnectionIsTheTransportErrorAndLeavesNothingBehind) {
  // Nothing listens on this port, so the connection is refused before any part is sent.
  env.set("ORVALO_SUPPORT_URL", "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()));
  auto r = upload_support_bundle("a@b", "m", true);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Upload failed: ")) << r.error();
  // Some reason from the transport must follow the prefix.
  EXPECT_GT(r.error().size(), std::string("Upload failed: ").size());
  expect_private_folder_empty();
}

// The upload against a service that reads it and closes without answering, on a connection a
// previous request left open: the form is sent once, and the failure is the transport's.
TEST_F(SupportUpload, AnUploadTheServiceReadsAndLeavesUnansweredIsSentOnce) {
  testing::ScriptedHttpServer scripted([](const testing::ScriptedRequest& req, std::size_t) {
    // The GET is answered so that its connection can stay open for reuse; the POST is cut off
    // without a reply.
    if (req.method == "GET") return testing::ScriptedReply::answer(200, "{}");
    return testing::ScriptedReply::close();
  });
  env.set("ORVALO_SUPPORT_URL", scripted.url("/"));
  auto warm = core::http::Client::shared().send({.method = "GET", .url = scripted.url("/warm"), .timeout = std::chrono::seconds(10)});
  ASSERT_TRUE(warm) << warm.error().text();

  auto r = upload_support_bundle("a@b", "m", false);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Upload failed: ")) << r.error();
  // The warm-up GET is in the same request list, so only POSTs are counted.
  std::size_t posts = 0;
  for (const auto& req : scripted.requests()) {
    if (req.method != "POST") continue;
    ++posts;
    EXPECT_EQ(req.target, "/api/support/upload");
    // A body size above zero shows that the service had received form data before it closed, which
    // is when a repeat would deliver the report twice.
    EXPECT_GT(req.body_size, 0u);
  }
  EXPECT_EQ(posts, 1u) << "the upload was sent again";
  expect_private_folder_empty();
}

TEST_F(SupportUpload, TheAnswerIsReadUpToItsBoundAndTheTransferHasADeadline) {
  struct Row {
    std::string what;
    testing::ScriptedReply reply;
    std::string error;  // the error's beginning
  };
  const std::vector<Row> rows = {
      {"a 64 MiB answer", testing::ScriptedReply::large(std::size_t{64} << 20),
       "Upload failed: the answer is larger than 1048576 bytes"},
      {"a 64 MiB refusal",
       [] {
         auto r = testing::ScriptedReply::large(std::size_t{64} << 20);
         // Offset 9 is just past "HTTP/1.1 ", and "200 OK" and "500 No" are both 6 characters, so
         // the status changes and nothing else shifts. The size limit must win over the refusal's
         // status, as the expected error shows.
         r.bytes.replace(9, 6, "500 No");
         return r;
       }(),
       "Upload failed: the answer is larger than 1048576 bytes"},
      {"an endless trickle", testing::ScriptedReply::trickle(16, std::chrono::milliseconds(200)), "Upload failed: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Declared before the server: if the upload hung, ending the server would still end it.
    std::future<std::expected<std::string, std::string>> upload;
    testing::ScriptedHttpServer scripted([&](const testing::ScriptedRequest&, std::size_t) { return row.reply; });
    env.set("ORVALO_SUPPORT_URL", scripted.url("/"));
    // Runs on its own thread so that the test can stop waiting. The limits are 3 seconds for the
    // whole transfer and 1 << 20 = 1048576 bytes for the answer. A trickle with data every 200 ms
    // would keep resetting an idle timeout, so it takes a limit on the total time to end it.
    upload = std::async(std::launch::async, [] {
      return upload_support_bundle_within(std::nullopt, std::nullopt, false,
                                          {.transfer = std::chrono::seconds(3), .max_answer_bytes = std::size_t{1} << 20});
    });
    // Sixty seconds against a 3 second limit leaves room for a slow machine while still catching
    // an upload that never ends.
    ASSERT_EQ(upload.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the upload has no deadline";
    auto r = upload.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with(row.error)) << r.error();
    expect_private_folder_empty();
  }
}

}  // namespace
}  // namespace orvalo::commands::support
