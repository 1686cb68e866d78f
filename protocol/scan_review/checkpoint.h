#pragma once

// The scan-review checkpoint as it is stored and loaded. A stored checkpoint may come
// from this library, from a restored archive or from someone else's share file, so
// `read_scan_review` is the only way to turn a stored value into a `ScanReview`: it
// reads and then validates, on every load path alike.

#include <expected>
#include <string>

#include "protocol/json/json.h"
#include "protocol/json/shape.h"
#include "protocol/scan_review/records.h"
#include "protocol/scan_review/rules.h"

namespace lumivane::scan_review {

// Checks every limit of a checkpoint, in a fixed order, and reports the first failure
// ("Invalid review id.", ..., "Invalid review checkpoint."). Trims the instruction and
// the checklist questions in place.
Validation validate_scan_review(ScanReview& review);

// Reads a checkpoint from a parsed value (object or array form) and validates it. Any
// reading failure gives "Invalid review checkpoint."; a validation failure gives the
// validation's message. On success the record holds the trimmed texts.
std::expected<ScanReview, std::string> read_scan_review(const json::Value& value);

// Appends the checkpoint as one compact object with all fourteen keys, absent values as
// null. Infallible: a record made in code is checked by `scan_review_to_json`, or by
// `validate_scan_review`, before it is stored.
void serialize_scan_review(const ScanReview& review, json::Writer& w);

// The parsed form of the written checkpoint; refuses, naming the place, what would not
// read back (a number that is not finite, text that is not UTF-8).
json::Result<json::Value> scan_review_to_json(const ScanReview& review);
// The same checkpoint as its compact text, written once and without the parsed value;
// refuses what `scan_review_to_json` refuses.
json::Result<std::string> scan_review_to_text(const ScanReview& review);

}  // namespace lumivane::scan_review

namespace lumivane::json {

// The checkpoint's writer and its shape, so that a command can answer a `ScanReview` and
// the page's contract can name its form. It has no reader: a stored checkpoint becomes a
// `ScanReview` only through `read_scan_review`. Writes what `serialize_scan_review` does.
template <>
struct Codec<scan_review::ScanReview> {
  using type = scan_review::ScanReview;
  static void write(Writer& w, const type& review);
  static bool check(Checker& c, const type& review);
  static Shape shape();
};

}  // namespace lumivane::json
