#pragma once

// The navigator's reading of a viewer state object (the `view` of `chat_send`, and the
// view that many viewer tools answer with). The reader is strict: an object that breaks
// the form gives no record at all, never a partial one.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/json/value.h"

namespace lumivane::core::assistant {

// A member that was absent, JSON null, or a number.
struct TriStateNumber {
  struct Undefined {};
  std::variant<Undefined, std::nullptr_t, double> value;
  std::optional<double> number() const;
};

// "undefined", "null", or the number as JavaScript writes it.
std::string tri_state_text(const TriStateNumber& n);

struct ViewImage {
  double slice = 0;  // 1-based
  double count = 0;
  std::optional<double> slicesPerPhase;
  TriStateNumber windowWidth;
  TriStateNumber windowCenter;
};

struct ViewSeries {
  std::string id;
  std::string modality;
  double images = 0;
};

struct ViewStudy {
  std::string id;
  std::string name;
  std::vector<ViewSeries> series;
};

struct ViewReport {
  bool open = false;
  double observations = 0;
};

struct ViewerView {
  std::optional<ViewImage> image;
  std::string screen;
  std::vector<ViewStudy> studies;
  std::optional<std::string> activeSeriesId;
  std::optional<std::string> layout;
  std::optional<std::string> tool;
  std::optional<ViewReport> report;
};

std::optional<ViewerView> summarize_viewer_view(const json::Value& value);

}  // namespace lumivane::core::assistant
