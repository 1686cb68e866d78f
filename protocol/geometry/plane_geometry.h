#pragma once

// How the pixels of one image lie in the patient. A pixel at column x and row y lies at
//   origin + x·spacing_x·row + y·spacing_y·column,
// and a point P projects to column (P − origin)·row / spacing_x and row
// (P − origin)·column / spacing_y.

#include "protocol/dicom/instance.h"
#include "protocol/geometry/vec3.h"

namespace lumivane::geometry {

struct PlaneGeometry {
  double spacing_x = 1.0;  // millimetres per step along the row direction (between columns)
  double spacing_y = 1.0;  // millimetres per step along the column direction (between rows)
  Vec3 origin{0, 0, 0};
  Vec3 row{1, 0, 0};
  Vec3 column{0, 1, 0};
  Vec3 normal{0, 0, 1};       // row × column
  bool has_spacing = false;   // the spacings came from the instance
  bool has_geometry = false;  // origin, row, column and normal came from the instance

  friend bool operator==(const PlaneGeometry&, const PlaneGeometry&) = default;
};

// The instance's plane geometry. The spacings come from a `spacing` of exactly two
// finite positive values, the frame from usable plane geometry; each falls back to the
// defaults above on its own.
PlaneGeometry image_plane_geometry(const dicom::Instance& instance);

}  // namespace lumivane::geometry
