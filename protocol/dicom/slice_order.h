#pragma once

// The anatomical order of the images of a series: where a slice lies along its plane
// normal, whether an image's plane geometry is usable, and the slice order itself.
//
// "Normal" is always row × column of the stored orientation, not normalised. Functions
// that need the normal require at least six `orientation` values; callers establish that
// first (`has_usable_plane_geometry`, or the `geometric` flag, which implies it).

#include <compare>
#include <span>

#include "protocol/dicom/instance.h"
#include "protocol/geometry/vec3.h"

namespace lumivane::dicom {

// row × column of the instance's orientation (values 1-3 and 4-6).
geometry::Vec3 slice_normal(const Instance& instance);

// The normal · position, over as many position values as there are, at most three; an
// instance without position values gives -0.0.
double slice_position_along_normal(const Instance& instance);

// True when the orientation holds exactly six finite values, the position exactly three
// finite values, row and column each have a length within 0.01 of 1, and their dot
// product is below 0.01 in magnitude.
bool has_usable_plane_geometry(std::span<const double> orientation,
                               std::span<const double> position);

// True when the pixel spacing holds exactly two values, both finite and above zero.
bool has_usable_pixel_spacing(std::span<const double> spacing);

// True when a series may be ordered by slice position: every instance has usable plane
// geometry and an orientation of as many values as the first instance's, each within
// 0.001 of the first's. An empty series gives true.
bool can_order_by_position(std::span<const Instance> instances);

// Slice order: with `geometric`, by slice position along the normal; then by instance
// number; then by SOP instance UID byte by byte. A difference that is not a number is a
// tie. `less` means `a` comes first.
std::weak_ordering compare_instances_by_slice_order(const Instance& a, const Instance& b,
                                                    bool geometric);

// Sorts in slice order, stable: instances equal in every key keep their order.
void sort_instances_by_slice_order(std::span<Instance> instances, bool geometric);

// Sorts by slice position alone, ascending, stable. Every instance needs at least six
// orientation values.
void sort_by_slice_position(std::span<const Instance*> instances);

}  // namespace lumivane::dicom
