// The one HTTP client for the application's web requests (the cloud, outside services): the
// process-wide core::http client, whose connections and DNS answers every caller shares, with the
// limits every request gets unless it sets its own: 30 s for the whole request, 5 s to connect.
//
//   auto res = network::shared_http_client().send(request);
//
// Built on first use; safe from any thread (send blocks until the transfer ends).
#pragma once

#include <chrono>
#include <expected>

#include "core/http.h"

namespace orvalo::network {

class SharedHttpClient {
 public:
  static constexpr std::chrono::seconds kRequestTimeout{30};
  static constexpr std::chrono::seconds kConnectTimeout{5};

  explicit SharedHttpClient(core::http::Client& client) : client_(client) {}
  // `request` with the shared limits where it left the defaults (no whole-request limit; the
  // request struct's own connect limit).
  static core::http::Request with_limits(core::http::Request request);
  std::expected<core::http::Response, core::http::Error> send(core::http::Request request) const;

 private:
  core::http::Client& client_;
};

const SharedHttpClient& shared_http_client();

}  // namespace orvalo::network
