#pragma once

// The library's record of one stored DICOM image (`Instance`) and one row of its tag
// listing (`TagRow`), with the JSON forms kept in the `meta` and `tags` columns of the
// catalogue and sent to the front end.
//
// The catalogue is read back whole when the library opens, and one row that does not
// read stops the open. So the writers mend what would not read back:
//   - a text that is not valid UTF-8 is written with U+FFFD for each ill-formed sequence;
//   - `seriesNumber` or `instanceNumber` that is not finite is written as 0, the value
//     the library gives an image without one;
//   - `orientation`, `position` or `spacing` holding a non-finite value is written as an
//     empty list (the geometry code treats a list it cannot use and an empty one alike);
//   - a non-finite `sliceThickness` or `sliceLocation` is written as null (none).
// `json::check` and `json::to_value` pass such records, as they read back mended.
// `hash` names the stored file, so the reader refuses a record whose `hash` is not 64
// lower-case hexadecimal digits: no path is ever built from a tampered catalogue row.
// That is the one thing the writer cannot mend: it writes any hash as it is, so a record
// with another hash is written and then refused on reading. `json::check` refuses it;
// the import sets `hash` only from the bytes it hashed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/json/json.h"

namespace lumivane::dicom {

struct Instance {
  std::string sopUID;
  std::string studyUID;
  std::string seriesUID;
  std::string stackKey;  // groups the images of one stack within a series
  std::string fileName;
  std::string hash;  // lower-case hexadecimal SHA-256 of the stored file
  std::uint64_t size = 0;
  std::string modality;
  std::string patientName;
  std::string patientId;
  std::string studyDescription;
  std::string seriesDescription;
  std::string studyDate;
  double seriesNumber = 0;
  double instanceNumber = 0;
  std::uint32_t rows = 0;
  std::uint32_t columns = 0;
  std::uint32_t frames = 0;
  std::vector<double> orientation;  // row direction cosines, then column direction cosines
  std::vector<double> position;     // of the first transmitted pixel, millimetres
  std::vector<double> spacing;      // between rows, then between columns, millimetres
  std::string frameOfReference;
  std::string transferSyntax;
  std::string photometric;
  std::string intensityUnit;
  std::optional<double> sliceThickness;
  std::optional<double> sliceLocation;

  friend bool operator==(const Instance&, const Instance&) = default;
};

struct TagRow {
  std::string tag;
  std::string name;
  std::string vr;
  std::string value;

  friend bool operator==(const TagRow&, const TagRow&) = default;
};

// True when `text` is exactly 64 lower-case hexadecimal digits: the only form of a
// content hash from which a stored file's path may be built.
bool is_content_hash(std::string_view text);

// Appends the compact JSON object of `instance`, every key written, in the mended form
// described at the top of this file.
void serialize_instance(json::Writer& w, const Instance& instance);
std::string instance_to_json(const Instance& instance);

// Reads one `Instance` (object form, or an array of all 27 values) from the whole text;
// fails with the JSON reader's error, or when `hash` is not a content hash.
json::Result<Instance> read_instance_json(std::string_view text);

void serialize_tag_row(json::Writer& w, const TagRow& row);
// A JSON array of the rows, in list order.
std::string tag_rows_to_json(const std::vector<TagRow>& rows);
// Reads a whole text holding one JSON array of rows; the first row that does not read
// fails the whole list.
json::Result<std::vector<TagRow>> read_tag_rows_json(std::string_view text);

// Field codecs of the stored form, for records that embed the same kinds of values.
namespace codec {

// Each writes every value in a form that reads back, so each check passes every value.

// A text, written with U+FFFD in place of every byte that is not valid UTF-8.
struct StoredText : json::Codec<std::string> {
  static void write(json::Writer& w, const std::string& text);
  static bool check(json::Checker&, const std::string&) { return true; }
};

// A float that must read back as a number: a non-finite value is written as 0.
struct StoredNumber : json::Codec<double> {
  static void write(json::Writer& w, double value);
  static bool check(json::Checker&, double) { return true; }
};

// The float inside an optional one: a non-finite value is written as null, which reads
// back as none. Only for optional fields; a required float would not read back.
struct StoredOptionalNumber : json::Codec<double> {
  static bool check(json::Checker&, double) { return true; }
};

// A list of floats that must read back: one non-finite element makes it an empty list.
struct StoredList : json::Codec<std::vector<double>> {
  static void write(json::Writer& w, const std::vector<double>& values);
  static bool check(json::Checker&, const std::vector<double>&) { return true; }
};

// A content hash: written as it is, read only when `is_content_hash` holds; the check
// refuses what the reader would.
struct ContentHash : StoredText {
  static bool check(json::Checker& c, const std::string& text);
  static bool read(json::TextReader& r, std::string& out);
  static bool read(json::ValueReader& r, const json::Value& v, std::string& out);
};

}  // namespace codec

}  // namespace lumivane::dicom

namespace lumivane::json {

template <>
struct Record<dicom::Instance> {
  using I = dicom::Instance;
  using Text = dicom::codec::StoredText;
  using Number = dicom::codec::StoredNumber;
  using List = dicom::codec::StoredList;
  using Maybe = dicom::codec::StoredOptionalNumber;
  static constexpr std::string_view name = "Instance";
  static constexpr auto fields = std::tuple{field<Text>("sopUID", &I::sopUID),
                                            field<Text>("studyUID", &I::studyUID),
                                            field<Text>("seriesUID", &I::seriesUID),
                                            field<Text>("stackKey", &I::stackKey),
                                            field<Text>("fileName", &I::fileName),
                                            field<dicom::codec::ContentHash>("hash", &I::hash),
                                            field("size", &I::size),
                                            field<Text>("modality", &I::modality),
                                            field<Text>("patientName", &I::patientName),
                                            field<Text>("patientId", &I::patientId),
                                            field<Text>("studyDescription", &I::studyDescription),
                                            field<Text>("seriesDescription", &I::seriesDescription),
                                            field<Text>("studyDate", &I::studyDate),
                                            field<Number>("seriesNumber", &I::seriesNumber),
                                            field<Number>("instanceNumber", &I::instanceNumber),
                                            field("rows", &I::rows),
                                            field("columns", &I::columns),
                                            field("frames", &I::frames),
                                            field<List>("orientation", &I::orientation),
                                            field<List>("position", &I::position),
                                            field<List>("spacing", &I::spacing),
                                            field<Text>("frameOfReference", &I::frameOfReference),
                                            field<Text>("transferSyntax", &I::transferSyntax),
                                            field<Text>("photometric", &I::photometric),
                                            field<Text>("intensityUnit", &I::intensityUnit),
                                            optional<Maybe>("sliceThickness", &I::sliceThickness),
                                            optional<Maybe>("sliceLocation", &I::sliceLocation)};
};

template <>
struct Record<dicom::TagRow> {
  using T = dicom::TagRow;
  using Text = dicom::codec::StoredText;
  static constexpr std::string_view name = "TagRow";
  static constexpr auto fields =
      std::tuple{field<Text>("tag", &T::tag), field<Text>("name", &T::name),
                 field<Text>("vr", &T::vr), field<Text>("value", &T::value)};
};

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::dicom::Instance);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::dicom::TagRow);
