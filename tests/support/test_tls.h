// TLS for fake servers: a throw-away certificate authority made with the openssl tool, a server
// certificate it signs for the given names, and an HTTPS server on 127.0.0.1 (cpp-httplib built
// with OpenSSL) that records every request. Clients trust the CA file (never the system's store).
//
//   auto tls = testing::make_test_certificates(dir, {"links.orvalo.test"});
//   testing::FakeHttpsServer server(tls);
//   server.http().Get("/page", handler);
//   server.start();
//   // resolve "links.orvalo.test:<port>:127.0.0.1", trust tls.ca_file
#pragma once

#include <httplib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvalo::testing {

struct TestCertificates {
  std::filesystem::path ca_file;      // the CA certificate (PEM)
  std::filesystem::path cert_file;    // the server certificate (PEM)
  std::filesystem::path key_file;     // its private key (PEM)
};

// Makes a CA and a server certificate for `dns_names` and 127.0.0.1 in `dir`; throws when the
// openssl tool fails.
TestCertificates make_test_certificates(const std::filesystem::path& dir, const std::vector<std::string>& dns_names);

class FakeHttpsServer {
 public:
  explicit FakeHttpsServer(const TestCertificates& certificates);
  ~FakeHttpsServer();
  FakeHttpsServer(const FakeHttpsServer&) = delete;
  FakeHttpsServer& operator=(const FakeHttpsServer&) = delete;

  // Routes go on the server itself before start(); every request is recorded first.
  httplib::SSLServer& http() { return server_; }
  void start();  // binds 127.0.0.1 on a free port and serves on a thread
  void stop();
  int port() const { return port_; }
  // The paths of the requests served so far, with their headers.
  std::vector<httplib::Request> requests() const;

 private:
  httplib::SSLServer server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<httplib::Request> requests_;
};

}  // namespace orvalo::testing
