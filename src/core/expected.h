// Error-as-value helpers shared by every module.
//
// Operations return std::expected<T, E> with a typed error per module. ORVALO_TRY propagates
// a failure to the caller so the happy path reads straight down:
//
//   auto text = ORVALO_TRY(read_text(path));      // returns the unexpected error on failure
//   ORVALO_TRY_VOID(write_text(path, text));       // same, for std::expected<void, E>
#pragma once

#include <expected>
#include <utility>

#define ORVALO_TRY(expr)                                                       \
  ({                                                                           \
    auto&& orvalo_try_result_ = (expr);                                        \
    if (!orvalo_try_result_) return std::unexpected(std::move(orvalo_try_result_).error()); \
    std::move(orvalo_try_result_).value();                                     \
  })

#define ORVALO_TRY_VOID(expr)                                                  \
  do {                                                                         \
    auto&& orvalo_try_result_ = (expr);                                        \
    if (!orvalo_try_result_) return std::unexpected(std::move(orvalo_try_result_).error()); \
  } while (0)
