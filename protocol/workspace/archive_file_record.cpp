/*
 * Moves image entry records between JSON text and FileRecord, and answers questions about a whole
 * list of them. Reading tests only the JSON form, so a list from outside still has to go through
 * has_invalid_image_entry before its names are used. The two collectors share one helper, and
 * their sets point into the records they were given.
 */
#include "protocol/workspace/archive_file_record.h"

#include <algorithm>

#include "protocol/workspace/forms.h"

namespace lumivane::workspace {

namespace {

constexpr std::string_view kEntryPrefix = "dicom/";
constexpr std::string_view kEntrySuffix = ".dcm";
constexpr std::size_t kHashDigits = 64;

// Bytes, not characters: a multi-byte character can never pass as a digit.
bool is_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_hash(std::string_view text) {
  // The length test also turns away the empty text, for which is_lower_hex gives true.
  return text.size() == kHashDigits && is_lower_hex(text);
}

bool is_canonical(const FileRecord& record) {
  const std::string_view name = record.name;
  // 6 + 64 + 4 = 74 bytes. With the length fixed first, prefix, digits and suffix cannot overlap,
  // and the substr below stays inside the name.
  if (name.size() != kEntryPrefix.size() + kHashDigits + kEntrySuffix.size()) return false;
  if (!name.starts_with(kEntryPrefix) || !name.ends_with(kEntrySuffix)) return false;
  return is_hash(name.substr(kEntryPrefix.size(), kHashDigits)) && is_hash(record.hash);
}

template <class Text>
std::unordered_set<std::string_view> collect(std::span<const FileRecord> records, Text text) {
  std::unordered_set<std::string_view> set;
  set.reserve(records.size());
  // Equal texts collapse into one element, so a set smaller than `records` means a repeat.
  for (const FileRecord& record : records) set.insert(text(record));
  return set;
}

}  // namespace

void write_file_record_json(const FileRecord& record, json::Writer& w) {
  json::write(w, record);
}

json::Result<FileRecord> read_file_record_json(json::TextReader& r) {
  return read_json<FileRecord>(r);
}

json::Result<std::vector<FileRecord>> read_file_record_list(json::TextReader& r) {
  return read_json<std::vector<FileRecord>>(r);
}

bool has_invalid_image_entry(std::span<const FileRecord> records) {
  return !std::all_of(records.begin(), records.end(), is_canonical);
}

std::unordered_set<std::string_view> collect_file_record_sop_uids(
    std::span<const FileRecord> records) {
  // The stated return type matters: a deduced one would be std::string, and the set would keep a
  // view of a destroyed copy.
  return collect(records, [](const FileRecord& r) -> std::string_view { return r.sopUID; });
}

std::unordered_set<std::string_view> collect_file_record_names(
    std::span<const FileRecord> records) {
  return collect(records, [](const FileRecord& r) -> std::string_view { return r.name; });
}

}  // namespace lumivane::workspace

LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::workspace::FileRecord);
