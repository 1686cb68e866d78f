// Reads arbitrary bytes as an annotation file, against a library of two images (the
// version-1 measurements name images by their UIDs). Every annotation read has passed
// the annotation check, writes as a value that reads back to itself, and, when it came
// from a measurement, lies on a frame of one of the library's images.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/workspace/annotation_file.h"
#include "protocol/json/json.h"
#include "protocol/workspace/annotation_check.h"

using namespace lumivane;

namespace {

std::vector<dicom::Instance> library_images() {
  dicom::Instance first;
  first.studyUID = "1.2.3";
  first.seriesUID = "1.2.3.1";
  first.sopUID = "1.2.3.1.1";
  first.frames = 3;
  dicom::Instance second = first;
  second.sopUID = "1.2.3.1.2";
  second.frames = 1;
  second.orientation = {0, 1, 0, 0, 0, -1};
  return {first, second};
}

bool on_library_image(const workspace::ImageReference& target,
                      const std::vector<dicom::Instance>& images) {
  for (const dicom::Instance& image : images) {
    if (image.studyUID == target.studyUID && image.seriesUID == target.seriesUID &&
        image.sopUID == target.instanceUID && target.frame >= 1 && target.frame <= image.frames)
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<dicom::Instance> images = library_images();
  auto document = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!document) return 0;
  auto annotations = core::workspace::read_annotation_file(*document, images);
  if (!annotations) {
    if (annotations.error().empty()) std::abort();
    return 0;
  }
  const json::Value* version = document->kind() == json::Value::Kind::object
                                   ? document->as_object().find("version")
                                   : nullptr;
  const bool measurements = version != nullptr && version->to_f64() == 1;
  for (const workspace::Annotation& annotation : *annotations) {
    if (!workspace::validate_annotation(annotation)) std::abort();
    if (measurements && !on_library_image(annotation.target, images)) std::abort();
    auto value = workspace::annotation_to_json(annotation);
    if (!value) std::abort();
    auto again = workspace::annotation_from_value(*value);
    if (!again || !(*again == annotation)) std::abort();
  }
  return 0;
}
