#pragma once

// The answer the chat shows after one direct viewer operation: a fixed sentence filled
// with values from the operation's arguments and the viewer's result, written as
// JavaScript writes them. Never fails: a result of an unexpected form gives a fallback.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/assistant/assistant_records.h"
#include "core/assistant/decision_answers.h"
#include "core/assistant/viewer_view.h"
#include "protocol/json/value.h"

namespace lumivane::core::assistant {

struct ActiveSeriesInfo {
  std::string seriesId;
  std::string modality;
  double images = 0;
  std::string studyName;
  std::size_t position = 0;  // 1-based, among its study's series
};

std::string describe_navigator_tool_result(const NavigatorOperation& operation,
                                           const std::optional<json::Value>& result,
                                           const std::optional<std::string>& error);

// ECMAScript ToBoolean of a JSON value; no value is false.
bool is_js_truthy(const json::Value* value);
std::optional<std::string_view> find_label(std::span<const TableChoice> table,
                                           std::string_view key);
std::optional<ActiveSeriesInfo> find_active_series(const std::optional<ViewerView>& view);
// "Lung window (CT)" gives "Lung window".
std::string strip_ct_suffix(std::string_view label);
// " (<width> / <center>)" for a view with an image, else `fallback`.
std::string format_window_suffix(const std::optional<ViewerView>& view, std::string_view fallback);

}  // namespace lumivane::core::assistant
