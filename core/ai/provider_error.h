#pragma once

// The user's text for a provider's refusal of a model call.

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/json/value.h"

namespace lumivane::core::ai {

// One sentence chosen by the HTTP status, then, when the body names one, the provider's
// own detail (its `error.message`, or an `error` that is a text) cut to 300 characters,
// in parentheses. A body that is not JSON, or of another shape, leaves the detail out.
// A body that is a one-element array is read as its element.
std::string map_provider_error(std::uint16_t status, std::string_view body);

// A JSON array of exactly one element is that element (some providers wrap their error
// objects so); every other value is itself.
const json::Value& unwrap_single_element_array(const json::Value& value);

}  // namespace lumivane::core::ai
