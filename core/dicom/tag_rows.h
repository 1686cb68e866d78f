#pragma once

// The tag listing of one image: a row for every element of the file meta group and for
// every top-level element of the data set but Pixel Data, with a display name and a
// value text made for the tags panel.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/dicom/dicom_reader.h"
#include "protocol/dicom/instance.h"

namespace lumivane::core::dicom {

// The protocol's DICOM records, which this module reads and fills.
using lumivane::dicom::TagRow;

// The rows, sorted by `tag` text; rows of equal tags keep the meta group's row first.
// Values: "Sequence (N items)", "[N fragments]", "[N bytes]" for binary values and for
// every value longer than 2,048 bytes (with thousands separators there), else the text
// with its surrounding spaces and NULs removed, control characters other than tab, line
// feed and carriage return dropped, and cut after 512 characters.
std::vector<TagRow> build_tag_rows(const DicomFile& file);

// The first row of `tag` ("(gggg,eeee)"), or null.
const TagRow* find_tag_row(std::span<const TagRow> rows, std::string_view tag);

// The VRs whose values are bytes, or arrays of binary numbers, with no text form: OB,
// OD, OF, OL, OV, OW and UN. A row shows such a value by its length alone.
bool is_binary_vr(std::string_view vr);

// "(gggg,eeee)" in lower-case hexadecimal.
std::string tag_text(Tag tag);

// The name shown for a tag: one of the program's own names for the common tags, else
// the dictionary's keyword in words ("Media storage SOP instance UID"), else
// "DICOM attribute".
std::string tag_display_name(std::uint16_t group, std::uint16_t element);

}  // namespace lumivane::core::dicom
