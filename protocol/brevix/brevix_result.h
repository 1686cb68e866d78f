#pragma once

// The X-ray anatomy result of one frame (the answer of the X-ray anatomy commands) and
// its nested objects: how the image was placed into the service's 256 × 256 input
// grid, and one anatomical channel found on it. Written only.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/json/json.h"

namespace lumivane::brevix {

struct BrevixGeometry {
  std::uint64_t rows = 0;     // of the analysed frame, pixels
  std::uint64_t columns = 0;  // of the analysed frame, pixels
  std::uint64_t side = 0;     // max(rows, columns): the square the frame is centred in
  std::uint64_t padLeft = 0;  // (side − columns) / 2
  std::uint64_t padTop = 0;   // (side − rows) / 2
};

struct BrevixFinding {
  std::uint64_t channel = 0;       // the service's output channel, one per anatomical label
  std::uint64_t pixels = 0;        // grid cells inside the frame with probability at least 0.5
  std::array<double, 2> center{};  // mean column and mean row of those cells, plus 0.5
};
using BrevixRegion = BrevixFinding;

struct BrevixResult {
  std::string instanceUid;  // the SOP instance UID of the image
  std::uint32_t frame = 0;
  BrevixGeometry geometry;
  std::vector<BrevixFinding> found;  // one per anatomy channel found; may be empty
  std::string model;                 // as the service reported it
  double seconds = 0;                // processing time the service reported
  double elapsed = 0;                // the time the run took, in seconds
};

// A non-finite coordinate of `center` is written as null.
void serialize_brevix_geometry(json::Writer& w, const BrevixGeometry& geometry);
void serialize_brevix_finding(json::Writer& w, const BrevixFinding& finding);
// Every key always written; a number that is not finite as null.
std::string serialize_brevix_result(const BrevixResult& result);

}  // namespace lumivane::brevix

namespace lumivane::json {

template <>
struct Record<brevix::BrevixGeometry> {
  using G = brevix::BrevixGeometry;
  static constexpr std::string_view name = "BrevixGeometry";
  static constexpr auto fields =
      std::tuple{field("rows", &G::rows), field("columns", &G::columns), field("side", &G::side),
                 field("padLeft", &G::padLeft), field("padTop", &G::padTop)};
};

template <>
struct Record<brevix::BrevixFinding> {
  using F = brevix::BrevixFinding;
  static constexpr std::string_view name = "BrevixFinding";
  static constexpr auto fields = std::tuple{
      field("channel", &F::channel), field("pixels", &F::pixels), field("center", &F::center)};
};

template <>
struct Record<brevix::BrevixResult> {
  using R = brevix::BrevixResult;
  static constexpr std::string_view name = "BrevixResult";
  static constexpr auto fields = std::tuple{field("instanceUid", &R::instanceUid),
                                            field("frame", &R::frame),
                                            field("geometry", &R::geometry),
                                            field("found", &R::found),
                                            field("model", &R::model),
                                            field("seconds", &R::seconds),
                                            field("elapsed", &R::elapsed)};
};

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::brevix::BrevixGeometry);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::brevix::BrevixFinding);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::brevix::BrevixResult);
