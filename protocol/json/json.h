#pragma once

// Entry points of the JSON layer: whole texts and parsed values in, records out, and
// records out as compact text. Records and their codecs are declared in record.h and
// codec.h; a record read either returns the whole record or one failure.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json/codec.h"
#include "protocol/json/error.h"
#include "protocol/json/record.h"
#include "protocol/json/text_reader.h"
#include "protocol/json/value.h"
#include "protocol/json/writer.h"

namespace lumivane::json {

template <class T>
using Result = std::expected<T, Error>;

// Appends the compact JSON form of `value` to the writer.
template <class T, class C = Codec<T>>
void write(Writer& w, const T& value) {
  C::write(w, value);
}

// The compact JSON form of `value`.
template <class T, class C = Codec<T>>
std::string to_json(const T& value) {
  Writer w;
  C::write(w, value);
  return w.take();
}

// Reads one `T` at the reader's position; on failure the reader's error tells why and
// `out` must be discarded.
template <class T, class C = Codec<T>>
bool read(TextReader& r, T& out) {
  return C::read(r, out);
}

// Reads a whole text holding one `T` and nothing but whitespace after it.
template <class T, class C = Codec<T>>
Result<T> from_json(std::string_view text) {
  TextReader r(text);
  T out{};
  if (!C::read(r, out) || !r.finish()) return std::unexpected(r.error());
  return out;
}

// Reads a `T` from a parsed value.
template <class T, class C = Codec<T>>
Result<T> from_value(const Value& value) {
  ValueReader r;
  T out{};
  if (!C::read(r, value, out)) return std::unexpected(r.error());
  return out;
}

// Whether `value` reads back as it is written. Fails, naming the place, on what the
// writer would turn into something else (a float that is not finite becomes null), or
// into text that its reader refuses (text that is not UTF-8, an unknown enumerator,
// nesting beyond the reader's budget). Callers that store or send records that were
// made in code check them first.
template <class T, class C = Codec<T>>
Result<void> check(const T& value) {
  Checker c;
  if (!C::check(c, value)) return std::unexpected(c.error());
  return {};
}

// The parsed form of `value`'s compact JSON text: writing the result gives exactly the
// text that `to_json` gives, numbers keep their written kind. Fails as `check` does.
template <class T, class C = Codec<T>>
Result<Value> to_value(const T& value);

// Reads each row as a `T` and keeps, in their order, those that read; a row that does
// not read is dropped without a report. For stored rows, which must not stop a load.
template <class T, class C = Codec<T>>
std::vector<T> read_rows(std::span<const Value> rows) {
  std::vector<T> out;
  out.reserve(rows.size());
  for (const Value& row : rows) {
    ValueReader r;
    T item{};
    if (C::read(r, row, item)) out.push_back(std::move(item));
  }
  return out;
}

// Parses a whole text into a value (objects keep the first place and last value of a
// repeated key).
Result<Value> parse(std::string_view text);

template <class T, class C>
Result<Value> to_value(const T& value) {
  if (auto checked = check<T, C>(value); !checked) return std::unexpected(checked.error());
  return parse(to_json<T, C>(value));
}

}  // namespace lumivane::json
