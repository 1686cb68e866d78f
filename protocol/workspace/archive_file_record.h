#pragma once

// The image entries of a workspace archive: the manifest's `files` list holds one
// `FileRecord` per image, and the image sits in the archive under "dicom/" + hash +
// ".dcm". Entry names come from archives that other people made, so the restore trusts
// none of them until `has_invalid_image_entry` has passed the whole list: a name of the
// canonical form holds no path separator other than the one after "dicom", no "..", no
// drive letter, no backslash and no control character, and so cannot leave the folder
// it is extracted into.

#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "protocol/json/json.h"

namespace lumivane::workspace {

struct FileRecord {
  std::string name;    // the archive entry that holds the image
  std::string hash;    // SHA-256 of the whole image file, lower-case hexadecimal
  std::string sopUID;  // the image's SOP Instance UID
  friend bool operator==(const FileRecord&, const FileRecord&) = default;
};

// Appends the record as a compact object with `name`, `hash` and `sopUID`.
void write_file_record_json(const FileRecord& record, json::Writer& w);

json::Result<FileRecord> read_file_record_json(json::TextReader& r);
// Reads the value of the manifest's `files` key; the first failing element ends the read.
// No count limit applies here: the caller limits the count.
json::Result<std::vector<FileRecord>> read_file_record_list(json::TextReader& r);

// True when any record breaks the canonical form: `name` exactly "dicom/", 64 lower-case
// hexadecimal digits and ".dcm" (74 bytes), and `hash` exactly 64 such digits. Records
// are taken in order and the first bad one ends the check; an empty list gives false.
// `sopUID` is not examined, nor are the name's digits compared with `hash`: the restore
// compares each entry's content with `hash` instead.
bool has_invalid_image_entry(std::span<const FileRecord> records);

// The distinct `sopUID` texts and the distinct `name` texts of the records. The texts
// are borrowed: the sets must not outlive the records, nor the records change meanwhile.
std::unordered_set<std::string_view> collect_file_record_sop_uids(
    std::span<const FileRecord> records);
std::unordered_set<std::string_view> collect_file_record_names(std::span<const FileRecord> records);

}  // namespace lumivane::workspace

namespace lumivane::json {

template <>
struct Record<workspace::FileRecord> {
  using R = workspace::FileRecord;
  static constexpr std::string_view name = "FileRecord";
  static constexpr auto fields =
      std::tuple{field("name", &R::name), field("hash", &R::hash), field("sopUID", &R::sopUID)};
};

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::workspace::FileRecord);
