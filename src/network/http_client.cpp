/*
 * Fills in time limits on a request, then sends it through the process-wide client, which the
 * wrapper holds by reference.
 */
#include "network/http_client.h"

namespace orvalo::network {

core::http::Request SharedHttpClient::with_limits(core::http::Request request) {
  if (request.timeout == std::chrono::milliseconds{0}) request.timeout = kRequestTimeout;
  // Unset means equal to the default, so explicitly asking for that same value also gives 5 s.
  if (request.connect_timeout == core::http::Request{}.connect_timeout) request.connect_timeout = kConnectTimeout;
  return request;
}

std::expected<core::http::Response, core::http::Error> SharedHttpClient::send(core::http::Request request) const {
  return client_.send(with_limits(std::move(request)));
}

const SharedHttpClient& shared_http_client() {
  static const SharedHttpClient client(core::http::Client::shared());
  return client;
}

}  // namespace orvalo::network
