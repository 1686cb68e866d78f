#pragma once

#include <span>
#include <string>

namespace lumivane::dicom {

// The anatomical letters of a direction in patient coordinates: for each axis whose
// component exceeds 0.2 in magnitude, "L" or "R" (x), "P" or "A" (y), "S" or "I" (z),
// ordered by the magnitude of the component, largest first (ties keep x, y, z). Zero to
// three letters. The direction needs at least three values; further values are ignored.
std::string orientation_letters(std::span<const double> direction);

}  // namespace lumivane::dicom
