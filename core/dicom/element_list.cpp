/*
 * Walks a toolkit item once and describes each DCMTK element as an `Element`, using dynamic casts
 * to tell sequences and encapsulated pixel data from primitive values.
 */
#include "core/dicom/element_list.h"

// clang-format off
#include <dcmtk/config/osconfig.h>  // must come first
// clang-format on
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <algorithm>
#include <cstring>

namespace lumivane::core::dicom::detail {

void list_elements(DcmItem& item, bool meta, std::vector<Element>& out) {
  for (DcmObject* object = item.nextInContainer(nullptr); object != nullptr;
       object = item.nextInContainer(object)) {
    auto* element = dynamic_cast<DcmElement*>(object);
    if (element == nullptr) continue;
    Element e;
    e.tag = {element->getGTag(), element->getETag()};
    const char* vr = DcmVR(element->getVR()).getValidVRName();
    if (vr == nullptr || std::strlen(vr) != 2) vr = "UN";
    // Only two characters are copied, as the check above guarantees; the third stays the NUL set
    // by the member initialiser.
    std::memcpy(e.vr, vr, 2);
    e.in_meta_group = meta;
    e.handle = element;
    e.length = element->getLengthField();
    if (auto* sequence = dynamic_cast<DcmSequenceOfItems*>(element)) {
      e.kind = ValueKind::sequence;
      e.count = sequence->card();
      e.length = 0;
    } else if (auto* pixels = dynamic_cast<DcmPixelData*>(element)) {
      E_TransferSyntax representation = EXS_Unknown;
      const DcmRepresentationParameter* parameter = nullptr;
      // The original representation is the one the pixel data was read in, so native pixel data
      // fails the test below and stays primitive, with its length.
      pixels->getOriginalRepresentationKey(representation, parameter);
      DcmPixelSequence* fragments = nullptr;
      if (DcmXfer(representation).isEncapsulated() &&
          pixels->getEncapsulatedRepresentation(representation, parameter, fragments).good() &&
          fragments != nullptr) {
        e.kind = ValueKind::fragments;
        // The first item is the basic offset table, not a fragment.
        e.count = fragments->card() > 0 ? fragments->card() - 1 : 0;
        e.length = 0;
      }
    }
    out.push_back(e);
  }
  // The toolkit keeps a data set in tag order already; the meta group stays as stored.
  if (!meta) {
    // Sorts the whole of `out`, entries from before the call included; being stable, it keeps
    // equal tags in their stored order.
    std::stable_sort(out.begin(), out.end(),
                     [](const Element& a, const Element& b) { return a.tag < b.tag; });
  }
}

}  // namespace lumivane::core::dicom::detail
