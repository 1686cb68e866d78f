#include "core/dicom/parse.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

#include "core/dicom/content_hash.h"
#include "core/dicom/decimal_text.h"
#include "core/dicom/dicom_reader.h"
#include "core/dicom/tag_rows.h"
#include "protocol/dicom/slice_order.h"
#include "protocol/text/utf8.h"
#include "protocol/text/white_space.h"

namespace lumivane::core::dicom {

// The protocol's DICOM records, which this module reads and fills.
using lumivane::dicom::has_usable_pixel_spacing;
using lumivane::dicom::Instance;
using lumivane::dicom::TagRow;

namespace {

constexpr std::uint64_t kMaxFileBytes = 268'435'456;  // 256 MiB
// rows × columns × 4; compared as rows × columns against a quarter, since two 32-bit
// numbers multiply within 64 bits but the product times four need not.
constexpr std::uint64_t kMaxFrameBytes = 268'435'456;
constexpr double kMaxFrames = 2000;

constexpr std::string_view kNotReadable = "Not a readable DICOM Part 10 file.";

// The SOP classes of plain image stacks.
constexpr std::array<std::string_view, 14> kAcceptedClasses = {
    "1.2.840.10008.5.1.4.1.1.1",      // Computed Radiography
    "1.2.840.10008.5.1.4.1.1.1.1",    // Digital X-Ray, for presentation
    "1.2.840.10008.5.1.4.1.1.1.1.1",  // Digital X-Ray, for processing
    "1.2.840.10008.5.1.4.1.1.1.2",    // Digital Mammography, for presentation
    "1.2.840.10008.5.1.4.1.1.1.2.1",  // Digital Mammography, for processing
    "1.2.840.10008.5.1.4.1.1.2",      // CT
    "1.2.840.10008.5.1.4.1.1.3.1",    // Ultrasound Multi-frame
    "1.2.840.10008.5.1.4.1.1.4",      // MR
    "1.2.840.10008.5.1.4.1.1.6.1",    // Ultrasound
    "1.2.840.10008.5.1.4.1.1.7",      // Secondary Capture
    "1.2.840.10008.5.1.4.1.1.7.1",    // Multi-frame Single Bit Secondary Capture
    "1.2.840.10008.5.1.4.1.1.7.2",    // Multi-frame Grayscale Byte Secondary Capture
    "1.2.840.10008.5.1.4.1.1.7.3",    // Multi-frame Grayscale Word Secondary Capture
    "1.2.840.10008.5.1.4.1.1.7.4",    // Multi-frame True Color Secondary Capture
};

namespace tags {
constexpr Tag sop_class{0x0008, 0x0016};
constexpr Tag sop_instance{0x0008, 0x0018};
constexpr Tag study_date{0x0008, 0x0020};
constexpr Tag modality{0x0008, 0x0060};
constexpr Tag study_description{0x0008, 0x1030};
constexpr Tag series_description{0x0008, 0x103E};
constexpr Tag patient_name{0x0010, 0x0010};
constexpr Tag patient_id{0x0010, 0x0020};
constexpr Tag slice_thickness{0x0018, 0x0050};
constexpr Tag echo_numbers{0x0018, 0x0086};
constexpr Tag study_uid{0x0020, 0x000D};
constexpr Tag series_uid{0x0020, 0x000E};
constexpr Tag series_number{0x0020, 0x0011};
constexpr Tag instance_number{0x0020, 0x0013};
constexpr Tag position{0x0020, 0x0032};
constexpr Tag orientation{0x0020, 0x0037};
constexpr Tag frame_of_reference{0x0020, 0x0052};
constexpr Tag temporal_position{0x0020, 0x0100};
constexpr Tag slice_location{0x0020, 0x1041};
constexpr Tag photometric{0x0028, 0x0004};
constexpr Tag frames{0x0028, 0x0008};
constexpr Tag rows{0x0028, 0x0010};
constexpr Tag columns{0x0028, 0x0011};
constexpr Tag pixel_spacing{0x0028, 0x0030};
constexpr Tag per_frame_groups{0x5200, 0x9230};
constexpr Tag shared_groups{0x5200, 0x9229};
constexpr Tag pixel_data{0x7FE0, 0x0010};
}  // namespace tags

// White space (Unicode's) and NULs off both ends.
std::string_view trim_padding(std::string_view text) {
  while (true) {
    const std::size_t before = text.size();
    text = text::trim_white_space(text);
    while (!text.empty() && text.front() == '\0') text.remove_prefix(1);
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    if (text.size() == before) return text;
  }
}

// The element text: empty for a missing element, a sequence or fragments, and for a
// value of bytes (OB, UN, ...), which has no text form: the toolkit's would be three
// characters of hexadecimal a byte, 600 MB for a name stored as 200 MB of OB.
std::string element_text(const DicomFile& file, Tag tag) {
  const Element* e = file.find(tag);
  if (e == nullptr || e->kind != ValueKind::primitive || is_binary_vr(e->vr_name())) return {};
  return std::string(trim_padding(file.text(*e)));
}

std::uint32_t first_unsigned(const DicomFile& file, Tag tag) {
  const Element* e = file.find(tag);
  return e != nullptr ? file.first_unsigned(*e).value_or(0) : 0;
}

double finite_or_zero(double value) {
  return std::isfinite(value) ? value : 0;
}

std::optional<double> finite_number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const double value = parse_decimal_text(text);
  return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// A list that holds a value that is not finite cannot be stored as it is; it is kept as
// an empty list, which the geometry treats as missing, like the stored form does.
std::vector<double> finite_list(std::vector<double> values) {
  for (const double v : values) {
    if (!std::isfinite(v)) return {};
  }
  return values;
}

std::string patient_name(const DicomFile& file) {
  std::string name = element_text(file, tags::patient_name);
  for (char& c : name) {
    if (c == '^') c = ' ';
  }
  if (text::trim_white_space(name).empty()) return "Unnamed patient";
  return name;
}

// A geometry value for the stack key: zero, negative zero included, as plain zeros.
std::string key_number(double value, int decimals) {
  return format_fixed(value == 0 ? 0.0 : value, decimals);
}

// studyUID/seriesUID/rows|columns|orientation…|spacing…|echo numbers|temporal position.
std::string stack_key(const Instance& i, const DicomFile& file) {
  std::string key = i.studyUID + "/" + i.seriesUID + "/";
  key += std::to_string(i.rows) + "|" + std::to_string(i.columns);
  for (const double v : i.orientation) key += "|" + key_number(v, 3);
  for (const double v : i.spacing) key += "|" + key_number(v, 4);
  key += "|" + element_text(file, tags::echo_numbers);
  key += "|" + element_text(file, tags::temporal_position);
  return key;
}

}  // namespace

std::string intensity_unit(std::string_view modality, std::span<const TagRow> tags) {
  if (modality != "CT") return "a.u.";
  const TagRow* slope = find_tag_row(tags, "(0028,1053)");
  const TagRow* intercept = find_tag_row(tags, "(0028,1052)");
  const TagRow* type = find_tag_row(tags, "(0028,1054)");
  if (slope == nullptr || intercept == nullptr) return "a.u.";
  const double s = parse_decimal_text(slope->value);
  if (!std::isfinite(s) || s == 0) return "a.u.";
  if (!std::isfinite(parse_decimal_text(intercept->value))) return "a.u.";
  if (type != nullptr && !type->value.empty() && type->value != "HU") return "a.u.";
  return "HU";
}

namespace {

// The refusal of a file that holds no image of a kind the library shows; none for one
// that does.
std::optional<std::string> refusal_of_kind(const DicomFile& file) {
  const std::string sop_class = element_text(file, tags::sop_class);
  if (file.find(tags::pixel_data) == nullptr) {
    if (sop_class.size() > 6 && sop_class.ends_with(".1.3.10")) return "DICOMDIR index skipped.";
    return "No supported pixel data (document, report, or index).";
  }
  if (std::find(kAcceptedClasses.begin(), kAcceptedClasses.end(), sop_class) ==
      kAcceptedClasses.end()) {
    return "Unsupported DICOM object. Enhanced CT/MR, SEG, RT, WSI and video are not supported.";
  }
  if (file.find(tags::per_frame_groups) != nullptr || file.find(tags::shared_groups) != nullptr) {
    return "Per-frame functional groups are not supported.";
  }
  return std::nullopt;
}

// The image's size, frames and geometry into `i`, checked; the refusal of an image the
// library cannot show.
std::optional<std::string> read_image_geometry(const DicomFile& file, std::string_view modality,
                                               Instance& i) {
  i.rows = first_unsigned(file, tags::rows);
  i.columns = first_unsigned(file, tags::columns);
  const std::string frames_text = element_text(file, tags::frames);
  const double frames = frames_text.empty() ? 1 : parse_decimal_text(frames_text);
  if (i.rows == 0 || i.columns == 0 || !std::isfinite(frames) || frames != std::floor(frames) ||
      frames < 1 || frames > kMaxFrames || std::uint64_t{i.rows} * i.columns > kMaxFrameBytes / 4) {
    return "Unsupported image dimensions or frame count.";
  }
  if (frames > 1 && modality != "US" && modality != "SC") {
    return "Only conventional ultrasound and secondary-capture multiframe objects are supported.";
  }
  i.frames = static_cast<std::uint32_t>(frames);
  i.orientation = finite_list(parse_decimal_list(element_text(file, tags::orientation)));
  i.position = finite_list(parse_decimal_list(element_text(file, tags::position)));
  const std::string spacing_text = element_text(file, tags::pixel_spacing);
  i.spacing = parse_decimal_list(spacing_text);
  if (!spacing_text.empty() && !has_usable_pixel_spacing(i.spacing)) {
    return "Declared pixel spacing must contain two finite positive values.";
  }
  return std::nullopt;
}

// The identities, names and descriptions of an accepted image into `i`. An image
// without a study, series or instance UID is given one made from its content hash.
void read_identity(const DicomFile& file, std::string_view modality, Instance& i) {
  const std::string missing = "missing-" + i.hash;
  const auto uid = [&](Tag tag) {
    std::string text = element_text(file, tag);
    return text.empty() ? missing : text;
  };
  i.studyUID = uid(tags::study_uid);
  i.seriesUID = uid(tags::series_uid);
  i.sopUID = uid(tags::sop_instance);
  i.stackKey = stack_key(i, file);
  i.modality = modality.empty() ? "OT" : std::string(modality);
  i.patientName = patient_name(file);
  i.patientId = element_text(file, tags::patient_id);
  i.studyDescription = element_text(file, tags::study_description);
  i.seriesDescription = element_text(file, tags::series_description);
  i.studyDate = element_text(file, tags::study_date);
  i.seriesNumber = finite_or_zero(parse_decimal_text(element_text(file, tags::series_number)));
  i.instanceNumber = finite_or_zero(parse_decimal_text(element_text(file, tags::instance_number)));
  i.frameOfReference = element_text(file, tags::frame_of_reference);
  i.transferSyntax = file.transfer_syntax();
  i.photometric = element_text(file, tags::photometric);
  i.sliceThickness = finite_number(element_text(file, tags::slice_thickness));
  i.sliceLocation = finite_number(element_text(file, tags::slice_location));
}

std::expected<ParsedFile, std::string> parse(std::span<const std::uint8_t> bytes,
                                             std::string_view file_name,
                                             const InflateGate& before_inflating) {
  if (bytes.size() > kMaxFileBytes) return std::unexpected("File exceeds 256 MiB.");
  const std::optional<DicomFile> read = DicomFile::read(bytes, before_inflating);
  if (!read) return std::unexpected(std::string(kNotReadable));
  const DicomFile& file = *read;
  if (auto refusal = refusal_of_kind(file)) return std::unexpected(std::move(*refusal));
  const std::string modality = element_text(file, tags::modality);
  Instance i;
  if (auto refusal = read_image_geometry(file, modality, i)) {
    return std::unexpected(std::move(*refusal));
  }
  i.hash = content_hash(bytes);
  read_identity(file, modality, i);
  i.fileName = text::clean_utf8(file_name);
  i.size = bytes.size();
  ParsedFile parsed;
  parsed.tags = build_tag_rows(file);
  i.intensityUnit = intensity_unit(modality, parsed.tags);
  parsed.instance = std::move(i);
  return parsed;
}

}  // namespace

std::expected<ParsedFile, std::string> parse_dicom_file(
    std::span<const std::uint8_t> bytes, std::string_view file_name,
    const std::function<bool(std::uint64_t)>& before_inflating) {
  try {
    return parse(bytes, file_name, before_inflating);
  } catch (const std::bad_alloc&) {
    // Texts and rows are built from values of up to 256 MiB.
    return std::unexpected(std::string(kNotReadable));
  }
}

}  // namespace lumivane::core::dicom
