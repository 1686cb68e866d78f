// The intake of one file from arbitrary bytes. It must never crash or hang; a refusal
// must be one of its sentences; an accepted file must give texts of valid UTF-8 and
// finite numbers, and records that store and read back unchanged.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "core/dicom/parse.h"
#include "protocol/dicom/instance.h"
#include "protocol/text/utf8.h"

using namespace lumivane;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool is_refusal(const std::string& text) {
  static const char* const kRefusals[] = {
      "File exceeds 256 MiB.",
      "Not a readable DICOM Part 10 file.",
      "DICOMDIR index skipped.",
      "No supported pixel data (document, report, or index).",
      "Unsupported DICOM object. Enhanced CT/MR, SEG, RT, WSI and video are not supported.",
      "Per-frame functional groups are not supported.",
      "Unsupported image dimensions or frame count.",
      "Only conventional ultrasound and secondary-capture multiframe objects are supported.",
      "Declared pixel spacing must contain two finite positive values.",
  };
  for (const char* refusal : kRefusals) {
    if (text == refusal) return true;
  }
  return false;
}

}  // namespace

// DCMTK 3.6.7 throws std::out_of_range from DcmByteString::verify while it reads a
// directory record whose type is too long, and loses what it had built of the file. The
// reader catches the exception and refuses the file; the toolkit's own blocks are not
// ours to free. Leaks of blocks that our code allocates are still reported.
#ifndef LUMIVANE_FUZZ_REPLAY  // fuzz_replay holds the one copy
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdcmdata.so\n";
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = core::dicom::parse_dicom_file(std::span(data, size), "fuzz.dcm");
  if (!parsed) {
    check(is_refusal(parsed.error()));
    return 0;
  }
  const dicom::Instance& i = parsed->instance;
  for (const std::string* t :
       {&i.sopUID, &i.studyUID, &i.seriesUID, &i.stackKey, &i.fileName, &i.hash, &i.modality,
        &i.patientName, &i.patientId, &i.studyDescription, &i.seriesDescription, &i.studyDate,
        &i.frameOfReference, &i.transferSyntax, &i.photometric, &i.intensityUnit}) {
    check(text::is_valid_utf8(*t));
  }
  check(std::isfinite(i.seriesNumber) && std::isfinite(i.instanceNumber));
  for (const auto* list : {&i.orientation, &i.position, &i.spacing}) {
    for (const double v : *list) check(std::isfinite(v));
  }
  for (const dicom::TagRow& row : parsed->tags) {
    check(text::is_valid_utf8(row.name) && text::is_valid_utf8(row.value));
  }
  const auto instance = dicom::read_instance_json(dicom::instance_to_json(i));
  check(instance && *instance == i);
  const auto rows = dicom::read_tag_rows_json(dicom::tag_rows_to_json(parsed->tags));
  check(rows && *rows == parsed->tags);
  return 0;
}
