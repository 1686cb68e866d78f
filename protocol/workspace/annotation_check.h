#pragma once

// What an annotation may hold before it is accepted into the workspace from anywhere
// but the page's own saves: the scan review's marks, annotation files and archives.

#include <expected>
#include <string>

#include "protocol/workspace/annotation.h"

namespace lumivane::workspace {

// Success, or the first failure of these, in this order:
//   an id of 1 to 120 bytes                    "Annotation id is missing or too long."
//   a label of at most 500 characters          "Annotation label is too long."
//   a colour "#" and six hexadecimal digits    "Annotation colour must be #rrggbb."
//   as many points as the tool takes           "Annotation geometry does not match its tool."
//   every point and the normal finite          "Annotation geometry is not finite."
// (Length 2, Angle 3, EllipticalROI 4, Probe 1, ArrowAnnotate 2, Label and NumberedPoint
// 1 or 2 points.) `up` and the text box are not looked at.
std::expected<void, std::string> validate_annotation(const Annotation& annotation);

}  // namespace lumivane::workspace
