#pragma once

// The failure of a model call that the provider refused.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/ai/model_client.h"
#include "protocol/json/value.h"

namespace lumivane::core::ai {

// The kind of a refusal by its HTTP status: a refused key or sign-in (401, 403) is
// `unauthorised`, a request to wait (429, and 529 for an overloaded service) is
// `rate_limited`, any other status `refused`.
core::FailureKind provider_status_kind(std::uint16_t status);

// One sentence chosen by the HTTP status, then, when the body names one, the provider's
// own detail (its `error.message`, or an `error` that is a text) cut to 300 characters,
// in parentheses. A body that is not JSON, or of another shape, leaves the detail out.
// A body that is a one-element array is read as its element. The kind is the status's,
// except that a 400 whose sentence is the rejected API key's is `unauthorised`.
ModelCallError map_provider_error(std::uint16_t status, std::string_view body);

// A JSON array of exactly one element is that element (some providers wrap their error
// objects so); every other value is itself.
const json::Value& unwrap_single_element_array(const json::Value& value);

}  // namespace lumivane::core::ai
