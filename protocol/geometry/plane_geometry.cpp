/*
 * Builds an image's pixel-to-patient frame from its DICOM values, judging spacing and orientation
 * separately so that one can be used while the other keeps its defaults.
 */
#include "protocol/geometry/plane_geometry.h"

#include <span>

#include "protocol/dicom/slice_order.h"

namespace lumivane::geometry {

PlaneGeometry image_plane_geometry(const dicom::Instance& instance) {
  PlaneGeometry g;
  const std::vector<double>& spacing = instance.spacing;
  if (dicom::has_usable_pixel_spacing(spacing)) {
    // DICOM lists the distance between rows first, so {0.5, 0.8} gives spacing_x 0.8 and spacing_y
    // 0.5.
    g.spacing_x = spacing[1];
    g.spacing_y = spacing[0];
    g.has_spacing = true;
  }
  if (dicom::has_usable_plane_geometry(instance.orientation, instance.position)) {
    const std::span<const double> orientation = instance.orientation;
    g.origin = to_vec3(instance.position);
    g.row = to_vec3(orientation);
    g.column = to_vec3(orientation.subspan(3));
    g.normal = cross(g.row, g.column);
    g.has_geometry = true;
  }
  return g;
}

}  // namespace lumivane::geometry
