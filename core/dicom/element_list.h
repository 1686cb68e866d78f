#pragma once

// A toolkit item's elements listed as our own `Element`s. Part of the DICOM reader
// (dicom_reader.cpp); nothing outside core/dicom uses it.

#include <vector>

#include "core/dicom/dicom_reader.h"

class DcmItem;

namespace lumivane::core::dicom::detail {

// Appends the elements of `item` (the meta group when `meta`, else a data set) to `out`:
// each with its tag, its VR name ("UN" for one the toolkit has no two-letter name for),
// its kind and count (a sequence's items; encapsulated pixel data's fragments, the offset
// table not counted) and a primitive value's encoded length. The meta group stays in its
// stored order, a data set is in ascending tag order. Each `handle` is the toolkit's
// element, valid while `item` holds it.
void list_elements(DcmItem& item, bool meta, std::vector<Element>& out);

}  // namespace lumivane::core::dicom::detail
