/*
 * Reads and writes stored image records and tag rows as JSON, and defines the field codecs named
 * by their Record specialisations. On writing, the codecs mend texts and numbers so that one bad
 * value does not make a row unreadable. The hash is checked instead, on reading and by the check.
 */
#include "protocol/dicom/instance.h"

#include <algorithm>
#include <cmath>

#include "protocol/text/utf8.h"

namespace lumivane::dicom {

bool is_content_hash(std::string_view text) {
  // The length test also refuses an empty text, which all_of alone would accept.
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

namespace codec {

void StoredText::write(json::Writer& w, const std::string& text) {
  // Valid text is written directly; only ill-formed text needs a cleaned copy.
  if (text::is_valid_utf8(text)) {
    w.string(text);
  } else {
    w.string(text::clean_utf8(text));
  }
}

void StoredNumber::write(json::Writer& w, double value) {
  w.f64(std::isfinite(value) ? value : 0);
}

void StoredList::write(json::Writer& w, const std::vector<double>& values) {
  // One bad element empties the whole list: {1, NaN, 3} is written as [], because leaving out just
  // the NaN would shift the 3 into another position.
  const bool usable =
      std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
  w.begin_array();
  if (usable) {
    for (double v : values) w.f64(v);
  }
  w.end_array();
}

namespace {
std::string not_a_hash(const std::string& text) {
  return json::reason::invalid_value(json::describe_string(text),
                                     "64 lower-case hexadecimal digits");
}
}  // namespace

bool ContentHash::check(json::Checker& c, const std::string& text) {
  return is_content_hash(text) || c.fail("a hash that is not 64 lower-case hexadecimal digits");
}

bool ContentHash::read(json::TextReader& r, std::string& out) {
  // A value that is no readable string fails here with the error of StoredText. One that reads but
  // is no hash fails below, when out already holds the refused text.
  if (!StoredText::read(r, out)) return false;
  return is_content_hash(out) || r.fail(not_a_hash(out));
}

bool ContentHash::read(json::ValueReader& r, const json::Value& v, std::string& out) {
  if (!StoredText::read(r, v, out)) return false;
  return is_content_hash(out) || r.fail(not_a_hash(out));
}

}  // namespace codec

void serialize_instance(json::Writer& w, const Instance& instance) {
  json::write(w, instance);
}

std::string instance_to_json(const Instance& instance) {
  return json::to_json(instance);
}

json::Result<Instance> read_instance_json(std::string_view text) {
  return json::from_json<Instance>(text);
}

void serialize_tag_row(json::Writer& w, const TagRow& row) {
  json::write(w, row);
}

std::string tag_rows_to_json(const std::vector<TagRow>& rows) {
  return json::to_json(rows);
}

json::Result<std::vector<TagRow>> read_tag_rows_json(std::string_view text) {
  return json::from_json<std::vector<TagRow>>(text);
}

}  // namespace lumivane::dicom

LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::dicom::Instance);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::dicom::TagRow);
