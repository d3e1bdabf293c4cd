// SHA-256 over data that arrives in pieces (OpenSSL underneath), for checking downloads as they
// are written.
//
//   core::Sha256 digest;
//   digest.update(piece);           // any number of times
//   std::string hex = digest.hex();  // 64 lower-case hexadecimal digits; ends the digest
//
// One object per stream; not safe to share between threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace orvalo::core {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view data);
  // The digest of everything given so far; empty when the library failed at any step.
  std::string hex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The digest of `data` in one call.
std::string sha256_hex(std::string_view data);

}  // namespace orvalo::core
