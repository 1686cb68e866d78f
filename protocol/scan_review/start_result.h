#pragma once

// The answer of the command that starts a scan review. Written only; every key is
// always written.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "protocol/json/json.h"
#include "protocol/scan_review/records.h"

namespace lumivane::scan_review {

struct ReviewStartResult {
  bool started = false;
  std::string id;           // the review's identifier
  std::uint64_t total = 0;  // images to review
  ReviewScope scope = ReviewScope::series;
  std::string message;  // the sentence for the user about the start
};

std::string serialize_review_start_result(const ReviewStartResult& result);

}  // namespace lumivane::scan_review

namespace lumivane::json {

template <>
struct Record<scan_review::ReviewStartResult> {
  using R = scan_review::ReviewStartResult;
  static constexpr std::string_view name = "ReviewStartResult";
  static constexpr auto fields =
      std::tuple{field("started", &R::started), field("id", &R::id), field("total", &R::total),
                 field("scope", &R::scope), field("message", &R::message)};
};

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::scan_review::ReviewStartResult);
