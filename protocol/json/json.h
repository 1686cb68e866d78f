#pragma once

// Entry points of the JSON layer: whole texts and parsed values in, records out, and
// records out as compact text. Records and their codecs are declared in record.h and
// codec.h; a record read either returns the whole record or one failure.

#include <expected>
#include <string>
#include <string_view>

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

// Parses a whole text into a value (objects keep the first place and last value of a
// repeated key).
Result<Value> parse(std::string_view text);

}  // namespace lumivane::json
