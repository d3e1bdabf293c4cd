#include "support/test_tls.h"

#include <stdexcept>

#include "support/process.h"
#include "support/temp_env.h"

namespace orvalo::testing {
namespace fs = std::filesystem;

namespace {

void openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run_process(argv);
  if (r.exit_code != 0) throw std::runtime_error("openssl " + args.front() + " failed: " + r.err);
}

}  // namespace

TestCertificates make_test_certificates(const fs::path& dir, const std::vector<std::string>& dns_names) {
  fs::create_directories(dir);
  TestCertificates c{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  const fs::path ca_key = dir / "ca.key", csr = dir / "server.csr", ext = dir / "server.ext";
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           ca_key.string(), "-out", c.ca_file.string(), "-days", "2", "-subj", "/CN=Orvalo Test CA"});
  openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           c.key_file.string(), "-out", csr.string(), "-subj", "/CN=" + dns_names.front()});
  std::string san = "subjectAltName=IP:127.0.0.1";
  for (const auto& name : dns_names) san += ",DNS:" + name;
  write_file(ext, san + "\n");
  openssl({"x509", "-req", "-in", csr.string(), "-CA", c.ca_file.string(), "-CAkey", ca_key.string(),
           "-CAcreateserial", "-out", c.cert_file.string(), "-days", "2", "-extfile", ext.string()});
  return c;
}

FakeHttpsServer::FakeHttpsServer(const TestCertificates& certificates)
    : server_(certificates.cert_file.c_str(), certificates.key_file.c_str()) {
  if (!server_.is_valid()) throw std::runtime_error("the HTTPS server could not load its certificate");
  server_.set_keep_alive_max_count(1);
  server_.set_read_timeout(2, 0);
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mutex_);
    requests_.push_back(req);
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

FakeHttpsServer::~FakeHttpsServer() { stop(); }

void FakeHttpsServer::start() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("HTTPS server could not bind");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::yield();
}

void FakeHttpsServer::stop() {
  if (thread_.joinable()) {
    server_.stop();
    thread_.join();
  }
}

std::vector<httplib::Request> FakeHttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace orvalo::testing
