/*
 * Turns the elements of a DICOM file into rows of tag, name, value representation and display
 * value, ordered by tag. Each element of the meta group and the data set, except the data set's
 * pixel data, passes through the same steps: its tag is formatted, a name is looked up, and its
 * value becomes either cleaned text or a short note of its size. The tag text serves as both sort
 * key and lookup key, so its fixed form matters to sorting and searching alike.
 */
#include "core/dicom/tag_rows.h"

#include <algorithm>
#include <string_view>

#include "protocol/text/utf8.h"

namespace lumivane::core::dicom {

// The protocol's DICOM records, which this module reads and fills.
using lumivane::dicom::Instance;
using lumivane::dicom::TagRow;

namespace {

// One entry of the table below. The view points at a string literal, so it stays valid for the
// whole run.
struct Name {
  Tag tag;
  std::string_view name;
};

// The program's own names, looked up by exact tag.
constexpr Name kNames[] = {
    {{0x0002, 0x0010}, "Transfer syntax UID"},
    {{0x0008, 0x0016}, "SOP class UID"},
    {{0x0008, 0x0018}, "SOP instance UID"},
    {{0x0008, 0x0020}, "Study date"},
    {{0x0008, 0x0030}, "Study time"},
    {{0x0008, 0x0032}, "Acquisition time"},
    {{0x0008, 0x0033}, "Content time"},
    {{0x0008, 0x0050}, "Accession number"},
    {{0x0008, 0x0060}, "Modality"},
    {{0x0008, 0x0070}, "Manufacturer"},
    {{0x0008, 0x0080}, "Institution"},
    {{0x0008, 0x1030}, "Study description"},
    {{0x0008, 0x103E}, "Series description"},
    {{0x0008, 0x1090}, "Manufacturer model"},
    {{0x0010, 0x0010}, "Patient name"},
    {{0x0010, 0x0020}, "Patient ID"},
    {{0x0010, 0x0030}, "Patient birth date"},
    {{0x0010, 0x0040}, "Patient sex"},
    {{0x0010, 0x1010}, "Patient age"},
    {{0x0018, 0x0050}, "Slice thickness"},
    {{0x0018, 0x0060}, "KVP"},
    {{0x0018, 0x0080}, "Repetition time"},
    {{0x0018, 0x0081}, "Echo time"},
    {{0x0018, 0x0088}, "Spacing between slices"},
    {{0x0018, 0x1060}, "Trigger time"},
    {{0x0018, 0x5100}, "Patient position"},
    {{0x0020, 0x000D}, "Study instance UID"},
    {{0x0020, 0x000E}, "Series instance UID"},
    {{0x0020, 0x0011}, "Series number"},
    {{0x0020, 0x0012}, "Acquisition number"},
    {{0x0020, 0x0013}, "Instance number"},
    {{0x0020, 0x0032}, "Image position (patient)"},
    {{0x0020, 0x0037}, "Image orientation (patient)"},
    {{0x0020, 0x0052}, "Frame of reference UID"},
    {{0x0020, 0x0100}, "Temporal position identifier"},
    {{0x0020, 0x0105}, "Number of temporal positions"},
    {{0x0020, 0x1041}, "Slice location"},
    {{0x0028, 0x0002}, "Samples per pixel"},
    {{0x0028, 0x0004}, "Photometric interpretation"},
    {{0x0028, 0x0008}, "Number of frames"},
    {{0x0028, 0x0010}, "Rows"},
    {{0x0028, 0x0011}, "Columns"},
    {{0x0028, 0x0030}, "Pixel spacing"},
    {{0x0028, 0x0100}, "Bits allocated"},
    {{0x0028, 0x0101}, "Bits stored"},
    {{0x0028, 0x0102}, "High bit"},
    {{0x0028, 0x0103}, "Pixel representation"},
    {{0x0028, 0x0301}, "Burned-in annotation"},
    {{0x0028, 0x1050}, "Window center"},
    {{0x0028, 0x1051}, "Window width"},
    {{0x0028, 0x1052}, "Rescale intercept"},
    {{0x0028, 0x1053}, "Rescale slope"},
    {{0x0028, 0x1054}, "Rescale type"},
};

constexpr Tag kPixelData{0x7FE0, 0x0010};
// In bytes. A data set value of exactly 2048 bytes can still be shown as text; one of 2049 becomes
// "[2,049 bytes]".
constexpr std::uint64_t kLongValue = 2048;
// Counted in decoded characters, not bytes: 512 characters of UTF-8 can take up to 2048 bytes.
constexpr std::size_t kMaxCharacters = 512;

bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool is_lower(char c) {
  return c >= 'a' && c <= 'z';
}

// ImageType gives "Image type", MediaStorageSOPInstanceUID "Media storage SOP instance
// UID": a word starts at a capital after a small letter, or at the last capital of a
// run before a small letter; a capital that starts a word is lowered unless the next
// letter is a capital too.
std::string keyword_words(std::string_view keyword) {
  std::string words;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    const char c = keyword[i];
    // Both flags are false at the last letter, so nothing is read past the end.
    const bool next_lower = i + 1 < keyword.size() && is_lower(keyword[i + 1]);
    const bool next_upper = i + 1 < keyword.size() && is_upper(keyword[i + 1]);
    if (i > 0 && is_upper(c) && (is_lower(keyword[i - 1]) || next_lower)) {
      words.push_back(' ');
      words.push_back(next_upper ? c : static_cast<char>(c - 'A' + 'a'));
    } else {
      words.push_back(c);
    }
  }
  return words;
}

std::string with_thousands(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: 1234567 has 6 left at index 1
    // and 3 at index 4, giving 1,234,567. Without `i > 0`, 123456 would begin with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string bytes_text(std::uint64_t length, bool separators) {
  return "[" + (separators ? with_thousands(length) : std::to_string(length)) + " bytes]";
}

// Spaces and NULs off both ends; control characters but tab, line feed and carriage
// return dropped; cut after 512 characters. The text is valid UTF-8, so the cut falls
// between whole characters.
std::string display_text(std::string_view text) {
  const auto is_pad = [](char c) { return c == ' ' || c == '\0'; };
  while (!text.empty() && is_pad(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_pad(text.back())) text.remove_suffix(1);
  std::string out;
  std::size_t characters = 0;
  std::size_t pos = 0;
  while (pos < text.size() && characters < kMaxCharacters) {
    const std::size_t start = pos;
    // Moves `pos` past the character it reads, which is what ends the loop. The parameter `text`
    // does not hide the namespace, since a name before `::` is looked up only among namespaces and
    // types.
    const char32_t c = text::decode_utf8_lossy(text, pos);
    // A dropped character does not count towards the limit.
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    // Copies the original bytes of the character instead of encoding it again.
    out.append(text.substr(start, pos - start));
    ++characters;
  }
  return out;
}

std::string row_value(const DicomFile& file, const Element& e) {
  // Meta group values skip the length limit below: text is cut only by `display_text`, and a size
  // is written without separators whatever it is.
  if (e.in_meta_group) {
    if (e.vr_name() == "OB" || e.vr_name() == "UN") return bytes_text(e.length, false);
    if (e.kind != ValueKind::primitive) return {};
    return display_text(file.text(e));
  }
  switch (e.kind) {
    case ValueKind::sequence:
      return "Sequence (" + std::to_string(e.count) + " items)";
    case ValueKind::fragments:
      return "[" + std::to_string(e.count) + " fragments]";
    case ValueKind::primitive:
      break;
  }
  // Tested before the representation, so a long value is never fetched as text, and a long binary
  // one gets separators: 3000 bytes of OW give "[3,000 bytes]", 1000 bytes "[1000 bytes]".
  if (e.length > kLongValue) return bytes_text(e.length, true);
  if (is_binary_vr(e.vr_name())) return bytes_text(e.length, false);
  return display_text(file.text(e));
}

}  // namespace

// Compares text exactly, so `tag` must have the form `tag_text` writes, with lower-case hex
// digits. Answers the first match, or null when there is none. The pointer leads into the caller's
// rows and is good only as long as they stay in place.
const TagRow* find_tag_row(std::span<const TagRow> rows, std::string_view tag) {
  for (const TagRow& row : rows) {
    if (row.tag == tag) return &row;
  }
  return nullptr;
}

bool is_binary_vr(std::string_view vr) {
  return vr == "OB" || vr == "OD" || vr == "OF" || vr == "OL" || vr == "OV" || vr == "OW" ||
         vr == "UN";
}

// Overwrites the letters of the template, the group at indices 1 to 4 and the element at 6 to 9,
// highest digit first. For group 0x7FE0, shifts of 12, 8, 4 and 0 pick out 7, f, e and 0.
std::string tag_text(Tag tag) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "(gggg,eeee)";
  for (int i = 0; i < 4; ++i) {
    text[1 + i] = kHex[(tag.group >> (12 - 4 * i)) & 0xF];
    text[6 + i] = kHex[(tag.element >> (12 - 4 * i)) & 0xF];
  }
  return text;
}

// The program's own name wins over the dictionary's keyword, and a tag found in neither gets the
// general name, so the result is never left blank for an unknown tag.
std::string tag_display_name(std::uint16_t group, std::uint16_t element) {
  const Tag tag{group, element};
  for (const Name& n : kNames) {
    if (n.tag == tag) return std::string(n.name);
  }
  if (const auto keyword = dictionary_keyword(tag)) return keyword_words(*keyword);
  return "DICOM attribute";
}

std::vector<TagRow> build_tag_rows(const DicomFile& file) {
  std::vector<TagRow> rows;
  // Room for every element, so adding rows never moves the ones already there.
  rows.reserve(file.meta_group().size() + file.data_set().size());
  const auto add = [&](const Element& e) {
    rows.push_back({tag_text(e.tag), tag_display_name(e.tag.group, e.tag.element),
                    std::string(e.vr_name()), row_value(file, e)});
  };
  for (const Element& e : file.meta_group()) add(e);
  for (const Element& e : file.data_set()) {
    if (e.tag != kPixelData) add(e);
  }
  // Nearly every file lists its elements in order already; sorting them anyway would
  // copy every row.
  const auto by_tag = [](const TagRow& a, const TagRow& b) { return a.tag < b.tag; };
  // Comparing the tags as text gives their numeric order, because they have a fixed width and
  // digits sort before the lower-case letters. The stable sort keeps rows with equal tags in the
  // order they were added.
  if (!std::is_sorted(rows.begin(), rows.end(), by_tag)) {
    std::stable_sort(rows.begin(), rows.end(), by_tag);
  }
  return rows;
}

}  // namespace lumivane::core::dicom
