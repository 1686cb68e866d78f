/*
 * Turns a parsed JSON tool call into a ParsedTool, or into one message telling the first thing
 * found wrong. A call is an object with the keys "name" and "input" in either order, or an array
 * [name, input]. The name gives a row of VIEWER_TOOLS, and that index picks the reader which
 * builds the variant alternative of the same index and fills its fields through the tables in
 * Fields. A Reader travels through the nested calls with the message and with whether the input
 * stood before or after the name, which changes some messages and one accepted form. The readers
 * move strings out of the JSON as they go, so a value is read once and a failed read leaves a
 * partly filled record that finish discards.
 */
#include "protocol/tools/tool_call_reader.h"

#include <unicode/uchar.h>

#include <array>
#include <charconv>
#include <limits>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "protocol/assert.h"
#include "protocol/json/error.h"
#include "protocol/text/utf8.h"
#include "protocol/tools/viewer_tools.h"

namespace lumivane::tools {

namespace {

using json::Value;
using Kind = json::Value::Kind;
namespace reason = json::reason;

// ---- how a found value is told ----------------------------------------------------------

// Characters that a quoted text shows as \u{hex}: controls, format and private-use
// characters, unassigned code points, separators other than the plain space, and
// combining marks (which would otherwise fuse with the quotation mark before them).
bool shown_as_code(char32_t c) {
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return c != U' ';
    default:
      return false;
  }
}

// "string \"...\"": the text (cut to 300 characters, as every quoted outside text) in
// double quotes, with \" \\ \t \r \n \0 and \u{hex} for the characters above.
std::string describe_text(std::string_view text) {
  text = text::truncate_characters(text, text::kOutsideTextCharacters);
  std::string s = "string \"";
  for (std::size_t pos = 0; pos < text.size();) {
    // Decoding moves `pos` past the character it returns; the loop header has no step of its own.
    const char32_t c = text::decode_utf8_lossy(text, pos);
    switch (c) {
      case U'"':
        s += "\\\"";
        break;
      case U'\\':
        s += "\\\\";
        break;
      case U'\t':
        s += "\\t";
        break;
      case U'\r':
        s += "\\r";
        break;
      case U'\n':
        s += "\\n";
        break;
      case U'\0':
        s += "\\0";
        break;
      default:
        if (shown_as_code(c)) {
          char hex[8];
          auto end = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(c), 16).ptr;
          s += "\\u{";
          s.append(hex, end);
          s += '}';
        } else {
          text::append_utf8(s, c);
        }
    }
  }
  s += '"';
  return s;
}

// Strings take the cut and escaped form above, as they may hold outside text of any length; the
// other kinds are left to json::describe.
std::string describe_found(const Value& v) {
  return v.kind() == Kind::string ? describe_text(v.as_string()) : json::describe(v);
}

// ---- the reader's state ------------------------------------------------------------------

struct Reader {
  // Where the input stood relative to the name. It must be set before the input is read, as it
  // decides the wording in fail_too_long and whether an enum name may come as {"pause": {}}.
  InputPlace place = InputPlace::after_name;
  // Meaningful only after a reader has returned false. Callers return at the first false, so the
  // first failure is the one that stays.
  std::string error;

  // Returns false so that a reader can record its message and give up in one statement, `return
  // r.fail(...)`.
  bool fail(std::string text) {
    error = std::move(text);
    return false;
  }
  bool fail_type(const Value& found, std::string_view expected) {
    return fail(reason::invalid_type(describe_found(found), expected));
  }
  // An array of `n` elements of which only the first `taken` were wanted.
  bool fail_too_long(std::size_t n, std::size_t taken) {
    // `taken` is told only when the input came before the name: a point with three numbers then
    // gives the length 3 against "2 elements in sequence", while after the name the text is the
    // same for every array.
    if (place == InputPlace::before_name) {
      return fail(reason::invalid_length(n, std::to_string(taken) + " elements in sequence"));
    }
    return fail(reason::invalid_length(n, "fewer elements in array"));
  }
};

// A name among `names` given as a string, or as an object with that one key whose value
// is null (or {} when `empty_object_is_unit`). Sets `index` to the name's position.
bool read_name(Reader& r, const Value& v, std::span<const std::string_view> names,
               bool empty_object_is_unit, std::size_t& index) {
  // Uses `index` itself as the loop counter, so a match leaves the position in the caller's
  // variable. After a failure it equals names.size() and must not be used to index.
  auto match = [&](std::string_view text) {
    for (index = 0; index < names.size(); ++index) {
      if (names[index] == text) return true;
    }
    return r.fail(reason::unknown_variant(text, names));
  };
  if (v.kind() == Kind::string) return match(v.as_string());
  if (v.kind() != Kind::object) return r.fail_type(v, "string or map");
  const json::Object& object = v.as_object();
  if (object.size() != 1) return r.fail(reason::invalid_value("map", "map with a single key"));
  const json::Member& member = *object.begin();
  // The key is judged before its value, so {"nosuch": 5} is told as an unknown name and not as a
  // value of the wrong type.
  if (!match(member.key)) return false;
  if (member.value.is_null()) return true;
  if (empty_object_is_unit && member.value.kind() == Kind::object &&
      member.value.as_object().empty()) {
    return true;
  }
  return r.fail_type(member.value, "unit");
}

// ---- field values --------------------------------------------------------------------------
// Each reads `v` (which it may move from) into `out`, or fails.

bool read_value(Reader& r, Value& v, std::string& out);
bool read_value(Reader& r, Value& v, bool& out);
bool read_value(Reader& r, Value& v, double& out);
bool read_value(Reader& r, Value& v, std::uint32_t& out);
bool read_value(Reader& r, Value& v, std::uint8_t& out);
bool read_value(Reader& r, Value& v, Point& out);
bool read_value(Reader& r, Value& v, OverviewWindow& out);
// The vector and optional readers call this overload set again for what they hold, so an optional
// OverviewWindow or a vector of Points needs no reader of its own.
template <class T>
bool read_value(Reader& r, Value& v, std::vector<T>& out);
template <class T>
bool read_value(Reader& r, Value& v, std::optional<T>& out);
template <json::NamedEnum E>
bool read_value(Reader& r, Value& v, E& out);

// Takes the text out of the JSON value, which must not be read or described afterwards.
bool read_value(Reader& r, Value& v, std::string& out) {
  if (v.kind() != Kind::string) return r.fail_type(v, "a string");
  out = std::move(v.as_string());
  return true;
}

bool read_value(Reader& r, Value& v, bool& out) {
  if (v.kind() != Kind::boolean) return r.fail_type(v, "a boolean");
  out = v.as_bool();
  return true;
}

// Integers are accepted as well as fractions: a width of 400 is read as 400.0.
bool read_value(Reader& r, Value& v, double& out) {
  if (!v.is_number()) return r.fail_type(v, "f64");
  out = v.to_f64();
  return true;
}

// Only a JSON integer in range: a whole number written with a fraction or an exponent
// (2.0, 2e0) is a float and of the wrong type.
template <class I>
bool read_unsigned(Reader& r, const Value& v, I& out, std::string_view name) {
  switch (v.kind()) {
    case Kind::u64:
      // The comparison is made in 64 bits before the narrowing cast. For activeViewport, a u8, 300
      // is above 255 and fails, where the cast alone would have turned it into 44.
      if (v.as_u64() > std::numeric_limits<I>::max()) {
        return r.fail(reason::invalid_value(json::describe(v), name));
      }
      out = static_cast<I>(v.as_u64());
      return true;
    // Refused without a look at the number, so this relies on the JSON value holding non-negative
    // integers as u64 and using i64 for negative ones. The failure is an invalid value, not a
    // wrong type, since the number is an integer.
    case Kind::i64:
      return r.fail(reason::invalid_value(json::describe(v), name));
    default:
      return r.fail_type(v, name);
  }
}

bool read_value(Reader& r, Value& v, std::uint32_t& out) {
  return read_unsigned(r, v, out, "u32");
}

bool read_value(Reader& r, Value& v, std::uint8_t& out) {
  return read_unsigned(r, v, out, "u8");
}

bool read_value(Reader& r, Value& v, Point& out) {
  static constexpr std::string_view expected = "an array of length 2";
  if (v.kind() != Kind::array) return r.fail_type(v, expected);
  json::Array& items = v.as_array();
  // The elements present are read before the length is judged: ["a"] fails on the type of "a",
  // while [0.5] is read and then fails for having one element of two.
  for (std::size_t i = 0; i < out.size() && i < items.size(); ++i) {
    if (!read_value(r, items[i], out[i])) return false;
  }
  if (items.size() < out.size()) return r.fail(reason::invalid_length(items.size(), expected));
  if (items.size() > out.size()) return r.fail_too_long(items.size(), out.size());
  return true;
}

template <class T>
bool read_value(Reader& r, Value& v, std::vector<T>& out) {
  // Puts no limit on the number of elements and accepts an empty array.
  if (v.kind() != Kind::array) return r.fail_type(v, "a sequence");
  json::Array& items = v.as_array();
  out.clear();
  out.reserve(items.size());
  for (Value& item : items) {
    // Each element is built in place with its default and filled there. A failure leaves the
    // elements so far in `out`, which goes with the rest of the dropped record.
    if (!read_value(r, item, out.emplace_back())) return false;
  }
  return true;
}

template <class T>
bool read_value(Reader& r, Value& v, std::optional<T>& out) {
  // A null gives the same result as leaving the key out: none. Any other value must satisfy the
  // reader of the inner type, and its messages name that type.
  if (v.is_null()) {
    out.reset();
    return true;
  }
  return read_value(r, v, out.emplace());
}

template <json::NamedEnum E>
bool read_value(Reader& r, Value& v, E& out) {
  std::size_t index = 0;
  // An empty object as the name's value passes only when the input came before the tool name:
  // {"pause": {}} is then read like "pause", but after the name it is a type failure. {"pause":
  // null} passes in both places.
  if (!read_name(r, v, json::EnumNames<E>::names, r.place == InputPlace::before_name, index)) {
    return false;
  }
  // The position in EnumNames becomes the enumerator's value, so names and enumerators must stand
  // in the same order, with values from 0 and no gaps. "auto" is at position 1, which is
  // WindowPreset::automatic.
  out = static_cast<E>(index);
  return true;
}

// ---- records -------------------------------------------------------------------------------

template <class T, class M>
struct FieldOf {
  std::string_view key;
  M T::*member;
};

// Deduces the record and member types from the pointer, so that each table row can have its own
// type within one tuple.
template <class T, class M>
constexpr FieldOf<T, M> field(std::string_view key, M T::*member) {
  return {key, member};
}

// Drives the `required` table: declaring a member as std::optional is all it takes to let its key
// be left out.
template <class M>
inline constexpr bool is_optional = false;
template <class M>
inline constexpr bool is_optional<std::optional<M>> = true;

// The keys of each input record in declaration order, which is also the order in which
// messages list them. Optional members are nullable and may be left out; every other
// key is required.
template <class T>
struct Fields;

template <>
struct Fields<ReviewOptions> {
  // Used in messages by read_record and read_array. Only the records that may come as a positional
  // array need it; the other tables are read by key alone and have none.
  static constexpr std::string_view name = "ReviewOptions";
  static constexpr std::tuple list{
      field("scope", &ReviewOptions::scope),     field("instruction", &ReviewOptions::instruction),
      field("windows", &ReviewOptions::windows), field("mark", &ReviewOptions::mark),
      field("measure", &ReviewOptions::measure), field("report", &ReviewOptions::report)};
};
template <>
struct Fields<OverviewWindow> {
  static constexpr std::string_view name = "OverviewWindow";
  static constexpr std::tuple list{field("width", &OverviewWindow::width),
                                   field("center", &OverviewWindow::center)};
};
template <>
struct Fields<ControlScanReview> {
  static constexpr std::tuple list{field("action", &ControlScanReview::action)};
};
template <>
struct Fields<OpenReport> {
  // The key and the member differ here because `template` is a C++ keyword; the message and the
  // lookup use the key.
  static constexpr std::tuple list{field("template", &OpenReport::template_)};
};
template <>
struct Fields<AddReportObservation> {
  static constexpr std::tuple list{field("text", &AddReportObservation::text)};
};
template <>
struct Fields<SegmentAnatomy> {
  static constexpr std::tuple list{field("structures", &SegmentAnatomy::structures)};
};
template <>
struct Fields<Show3dModel> {
  static constexpr std::tuple list{field("structures", &Show3dModel::structures)};
};
template <>
struct Fields<ScreenAbdomen> {
  static constexpr std::tuple list{field("organ", &ScreenAbdomen::organ)};
};
template <>
struct Fields<CreateViewerAnnotation> {
  using T = CreateViewerAnnotation;
  static constexpr std::tuple list{field("captureId", &T::captureId), field("kind", &T::kind),
                                   field("label", &T::label), field("points", &T::points)};
};
template <>
struct Fields<SaveViewerKeyImage> {
  using T = SaveViewerKeyImage;
  static constexpr std::tuple list{field("captureId", &T::captureId), field("name", &T::name),
                                   field("note", &T::note)};
};
template <>
struct Fields<CreateViewerMeasurement> {
  using T = CreateViewerMeasurement;
  static constexpr std::tuple list{field("captureId", &T::captureId), field("kind", &T::kind),
                                   field("points", &T::points), field("label", &T::label)};
};
template <>
struct Fields<UndoViewerAnnotations> {
  static constexpr std::tuple list{field("direction", &UndoViewerAnnotations::direction)};
};
template <>
struct Fields<UpdateViewerAnnotation> {
  using T = UpdateViewerAnnotation;
  static constexpr std::tuple list{field("annotationId", &T::annotationId),
                                   field("label", &T::label), field("visible", &T::visible)};
};
template <>
struct Fields<DeleteViewerAnnotation> {
  static constexpr std::tuple list{field("annotationId", &DeleteViewerAnnotation::annotationId)};
};
template <>
struct Fields<CaptureSeriesOverview> {
  using T = CaptureSeriesOverview;
  static constexpr std::tuple list{field("count", &T::count), field("size", &T::size),
                                   field("window", &T::window)};
};
template <>
struct Fields<OpenExampleStudy> {
  static constexpr std::tuple list{field("id", &OpenExampleStudy::id)};
};
template <>
struct Fields<OpenLibraryStudy> {
  static constexpr std::tuple list{field("studyId", &OpenLibraryStudy::studyId)};
};
template <>
struct Fields<SelectViewerSeries> {
  static constexpr std::tuple list{field("seriesId", &SelectViewerSeries::seriesId)};
};
template <>
struct Fields<NavigateViewerSlice> {
  static constexpr std::tuple list{field("slice", &NavigateViewerSlice::slice)};
};
template <>
struct Fields<StepViewerSlice> {
  static constexpr std::tuple list{field("direction", &StepViewerSlice::direction),
                                   field("count", &StepViewerSlice::count)};
};
template <>
struct Fields<NavigateViewerPhase> {
  static constexpr std::tuple list{field("phase", &NavigateViewerPhase::phase)};
};
template <>
struct Fields<SetViewerPlayback> {
  static constexpr std::tuple list{field("action", &SetViewerPlayback::action)};
};
template <>
struct Fields<SetViewerWindow> {
  static constexpr std::tuple list{field("width", &SetViewerWindow::width),
                                   field("center", &SetViewerWindow::center)};
};
template <>
struct Fields<ApplyViewerPreset> {
  static constexpr std::tuple list{field("preset", &ApplyViewerPreset::preset)};
};
template <>
struct Fields<SetViewerTool> {
  static constexpr std::tuple list{field("tool", &SetViewerTool::tool)};
};
template <>
struct Fields<TransformViewer> {
  static constexpr std::tuple list{field("action", &TransformViewer::action)};
};
template <>
struct Fields<SetViewerPanels> {
  static constexpr std::tuple list{field("series", &SetViewerPanels::series),
                                   field("details", &SetViewerPanels::details)};
};
template <>
struct Fields<SetViewerLayout> {
  static constexpr std::tuple list{field("layout", &SetViewerLayout::layout),
                                   field("activeViewport", &SetViewerLayout::activeViewport)};
};

template <class T>
struct RecordReader {
  static constexpr auto& list = Fields<T>::list;
  static constexpr std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(list)>>;
  static constexpr std::array<std::string_view, N> keys =
      std::apply([](const auto&... f) { return std::array<std::string_view, N>{f.key...}; }, list);
  // Worked out from the member types, in the order of `keys`. For SaveViewerKeyImage it is {true,
  // true, false}, as only `note` is optional.
  static constexpr std::array<bool, N> required = std::apply(
      [](const auto&... f) {
        return std::array<bool, N>{
            !is_optional<std::remove_cvref_t<decltype(std::declval<T&>().*f.member)>>...};
      },
      list);

  // One reader per field, by position.
  template <std::size_t I>
  static bool read_field(Reader& r, Value& v, T& out) {
    return read_value(r, v, out.*(std::get<I>(list).member));
  }
  using FieldReader = bool (*)(Reader&, Value&, T&);
  // The fields have different types, so a position known only at run time cannot index the tuple.
  // This table gives each position a function of one common type, and readers[i] reads the field
  // whose key is keys[i].
  static constexpr std::array<FieldReader, N> readers =
      []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<FieldReader, N>{&read_field<I>...};
  }
  (std::make_index_sequence<N>{});

  // Entries in the object's order: an unknown key or a failing value ends the read at
  // once; the first required key that was not seen is reported only after every entry.
  static bool read_object(Reader& r, json::Object& object, T& out) {
    // Marks the keys met, by table position, for the check on required keys after the loop.
    std::array<bool, N> seen{};
    for (const json::Member& m : object) {
      std::size_t i = 0;
      while (i < N && keys[i] != m.key) ++i;
      // The message lists `keys`, so the order of the Fields table is visible to whoever reads the
      // failure.
      if (i == N) return r.fail(reason::unknown_field(m.key, keys));
      if (seen[i]) return r.fail(reason::duplicate_field(keys[i]));
      seen[i] = true;
      // Keys are unique, so this finds the entry itself, as a value that may be moved from.
      if (!readers[i](r, *object.find(m.key), out)) return false;
    }
    // Goes by declaration order, not by the object's: {} for StepViewerSlice reports "direction",
    // and {"count": 1} does too. An optional key that was not seen leaves its member at none.
    for (std::size_t i = 0; i < N; ++i) {
      if (required[i] && !seen[i]) return r.fail(reason::missing_field(keys[i]));
    }
    return true;
  }

  // The values in declaration order; the elements present are read before the length
  // is judged, so a failure among them wins.
  static bool read_array(Reader& r, json::Array& items, T& out) {
    // Element i belongs to the i-th row of the Fields table, so reordering rows changes what an
    // array means. For OverviewWindow, [400, 40] is width 400 and center 40.
    for (std::size_t i = 0; i < N && i < items.size(); ++i) {
      if (!readers[i](r, items[i], out)) return false;
    }
    if (items.size() > N) return r.fail_too_long(items.size(), N);
    // Every position must be present, as a shorter array is refused even if all its elements were
    // good: [400] fails with the length 1 against "struct OverviewWindow with 2 elements".
    if (items.size() < N) {
      return r.fail(reason::invalid_length(
          items.size(),
          "struct " + std::string(Fields<T>::name) + " with " + std::to_string(N) + " elements"));
    }
    return true;
  }
};

// A record that may also be given as a positional array.
template <class T>
bool read_record(Reader& r, Value& v, T& out) {
  // An object may give its keys in any order; an array goes by position. Anything else, null
  // included, is a type failure.
  if (v.kind() == Kind::object) return RecordReader<T>::read_object(r, v.as_object(), out);
  if (v.kind() == Kind::array) return RecordReader<T>::read_array(r, v.as_array(), out);
  return r.fail_type(v, "struct " + std::string(Fields<T>::name));
}

bool read_value(Reader& r, Value& v, OverviewWindow& out) {
  return read_record(r, v, out);
}

// ---- tool inputs ---------------------------------------------------------------------------

// "ParsedTool::Show3dModel" for "show_3d_model".
std::string variant_name(std::string_view tool) {
  std::string s = "ParsedTool::";
  bool upper = true;
  for (char c : tool) {
    if (c == '_') {
      upper = true;
      continue;
    }
    // Only a lower-case letter is raised, and any character uses up the pending capital. In
    // "show_3d_model" the 3 does so, hence the d after it stays small and the result is
    // Show3dModel.
    s += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return s;
}

bool read_no_input(Reader& r, const Value& v) {
  // Accepts {} and [] but not null. The first key of an object that is not empty is told as
  // unknown, with an empty list of expected keys.
  if (v.kind() == Kind::object) {
    if (v.as_object().empty()) return true;
    return r.fail(reason::unknown_field(v.as_object().begin()->key, {}));
  }
  if (v.kind() == Kind::array) {
    return v.as_array().empty() || r.fail_too_long(v.as_array().size(), 0);
  }
  return r.fail_type(v, "struct NoInput");
}

template <class A>
bool read_input(Reader& r, Value& v, A& out) {
  // The input is the options record itself, not an object with an "options" key, and is the one
  // tool input with fields that may also be a positional array.
  if constexpr (std::is_same_v<A, StartScanReview>) {
    return read_record(r, v, out.options);
  } else if constexpr (std::is_empty_v<A>) {
    // An alternative without data members lands here and needs no Fields table. One that gains a
    // member goes to the branch below and does not compile until it has a table.
    return read_no_input(r, v);
  } else {
    if (v.kind() != Kind::object) {
      return r.fail_type(v, "struct variant " + variant_name(A::tool_name));
    }
    return RecordReader<A>::read_object(r, v.as_object(), out);
  }
}

using InputReader = bool (*)(Reader&, Value&, ParsedTool&);

template <std::size_t I>
bool read_alternative(Reader& r, Value& v, ParsedTool& out) {
  // Puts a fresh alternative with its default values into the variant, then fills it in place, so
  // nothing of the alternative held before can show through.
  return read_input(r, v, out.emplace<I>());
}

// One reader for each tool, by index. The same index is used in tool_names() and in the variant,
// so the rows of VIEWER_TOOLS and the alternatives must be kept in step; otherwise a name would
// select another tool's record.
constexpr auto kInputReaders = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<InputReader, sizeof...(I)>{&read_alternative<I>...};
}
(std::make_index_sequence<kViewerToolCount>{});

// Built on the first call and kept. The views borrow the text in VIEWER_TOOLS, and their order is
// the index that read_name returns.
const std::array<std::string_view, kViewerToolCount>& tool_names() {
  static const auto names = [] {
    std::array<std::string_view, kViewerToolCount> out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = VIEWER_TOOLS[i].name;
    return out;
  }();
  return names;
}

// Joins the two ways out: the message is taken only when `ok` is false, and the tool, perhaps half
// filled, is then left behind.
std::expected<ParsedTool, std::string> finish(Reader& r, bool ok, ParsedTool&& tool) {
  if (!ok) return std::unexpected(std::move(r.error));
  return std::move(tool);
}

// ---- the tool call ---------------------------------------------------------------------------

enum class CallKey : std::uint8_t { name, input, other };

CallKey call_key(std::string_view key) {
  if (key == "name") return CallKey::name;
  if (key == "input") return CallKey::input;
  return CallKey::other;
}

// Called with a key that does not fit its place. A "name" or "input" here has already been taken
// once, hence the duplicate message; any other key is quoted in escaped form.
bool fail_call_key(Reader& r, const json::Member& m) {
  switch (call_key(m.key)) {
    case CallKey::name:
      return r.fail(reason::duplicate_field("name"));
    case CallKey::input:
      return r.fail(reason::duplicate_field("input"));
    default:
      return r.fail(reason::invalid_value(describe_text(m.key), "\"name\" or \"input\""));
  }
}

bool read_object_form(Reader& r, json::Object& call, ParsedTool& out) {
  // Goes by the order of the entries, since that order decides which failure is told first and
  // sets `place`.
  auto it = call.begin();
  if (it == call.end()) return r.fail(reason::missing_field("name"));
  const json::Member& first = *it++;
  const CallKey first_key = call_key(first.key);
  if (first_key == CallKey::other) return fail_call_key(r, first);
  std::size_t index = 0;
  if (first_key == CallKey::name) {
    if (!read_name(r, first.value, tool_names(), false, index)) return false;
    // The name is checked before the input is missed, so an unknown tool without an input is told
    // as an unknown tool.
    if (it == call.end()) return r.fail(reason::missing_field("input"));
    const json::Member& second = *it++;
    if (call_key(second.key) != CallKey::input) return fail_call_key(r, second);
    // Looked up again to get a value that may be moved from, as `second` is const. The entry
    // itself stays in the object, so `it` can still be compared and read below.
    if (!kInputReaders[index](r, *call.find("input"), out)) return false;
  } else {
    // The input stands before the name: hold it until the name says how to read it.
    if (it == call.end()) return r.fail(reason::missing_field("name"));
    const json::Member& second = *it++;
    if (call_key(second.key) != CallKey::name) return fail_call_key(r, second);
    if (!read_name(r, second.value, tool_names(), false, index)) return false;
    // Must come after the name is read and before the input is, so that the input's own messages
    // and enum forms follow this order of keys.
    r.place = InputPlace::before_name;
    if (!kInputReaders[index](r, *call.find("input"), out)) return false;
  }
  // Only once the input is read in full is a key after it looked at.
  if (it != call.end()) return fail_call_key(r, *it);
  return true;
}

bool read_array_form(Reader& r, json::Array& call, ParsedTool& out) {
  static constexpr std::string_view expected = "adjacently tagged enum ParsedTool";
  if (call.empty()) return r.fail(reason::invalid_length(0, expected));
  // Stricter than the object form: the name must be a plain string here, and {"open_report":
  // null}, which read_name would accept, is refused first.
  if (call[0].kind() != Kind::string) return r.fail_type(call[0], "variant identifier");
  std::size_t index = 0;
  if (!read_name(r, call[0], tool_names(), false, index)) return false;
  // Judged after the name, so ["nosuch"] is told as an unknown name and ["open_report"] as an
  // array of length 1.
  if (call.size() < 2) return r.fail(reason::invalid_length(1, expected));
  if (!kInputReaders[index](r, call[1], out)) return false;
  // Surplus elements are looked at only after the input was read, so a failure inside the input
  // wins. `place` stays after_name, as the name is the first element.
  if (call.size() > 2)
    return r.fail(reason::invalid_length(call.size(), "fewer elements in array"));
  return true;
}

}  // namespace

// Takes the call by value because the readers move its strings into the record; a caller that
// still needs the JSON must pass a copy.
std::expected<ParsedTool, std::string> read_parsed_tool(json::Value call) {
  Reader r;
  ParsedTool tool;
  bool ok = false;
  if (call.kind() == Kind::object) {
    ok = read_object_form(r, call.as_object(), tool);
  } else if (call.kind() == Kind::array) {
    ok = read_array_form(r, call.as_array(), tool);
  } else {
    ok = r.fail_type(call, "adjacently tagged enum ParsedTool");
  }
  return finish(r, ok, std::move(tool));
}

// For a caller that already knows the tool: `index` is a row of VIEWER_TOOLS and must be in range.
// `place` should tell where the input stood in the call, so that messages and accepted enum forms
// match those of read_parsed_tool.
std::expected<ParsedTool, std::string> read_tool_input(std::size_t index, json::Value input,
                                                       InputPlace place) {
  Reader r{place, {}};
  ParsedTool tool;
  LUMIVANE_ASSERT(index < kInputReaders.size());
  const bool ok = kInputReaders[index](r, input, tool);
  return finish(r, ok, std::move(tool));
}

}  // namespace lumivane::tools
