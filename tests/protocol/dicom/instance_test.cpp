/*
 * Holds the JSON writer and reader of instance records, and of DICOM tag rows, to one contract:
 * what is written reads back, and what is refused is refused with a fixed message. The round-trip
 * tests start from `full_instance()`, damage one or more fields, write the record, read it and
 * compare it with the form expected after mending. The reading tests go the other way: they take
 * the written record apart into key and value texts, change some, and join them again as an object
 * or a positional array for the reader. Error texts are compared in full, so a reworded message
 * fails as well as a changed rule.
 */
#include "protocol/dicom/instance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "sample_instances.h"
#include "tests/support/numbers.h"

namespace lumivane::dicom {
namespace {

using lumivane::testing::kNaN;
using sample::full_instance;
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(InstanceRecord, WritesAllKeysInOrder) {
  Instance i = full_instance();
  // An empty optional is written as null and its key stays, so a record has 27 keys whatever is
  // set. Clearing this one also shows both forms side by side: `sliceThickness` as 1.25 and
  // `sliceLocation` as null.
  i.sliceLocation.reset();
  EXPECT_EQ(instance_to_json(i),
            R"({"sopUID":"1.2.840.113619.2.55.3.1","studyUID":"1.2.840.113619.2.55.3",)"
            R"("seriesUID":"1.2.840.113619.2.55.3.0","stackKey":"1.2.840.113619.2.55.3.0#1",)"
            R"("fileName":"IM0001.dcm","hash":")" +
                sample::kHash +
                R"(","size":526336,"modality":"CT",)"
                R"("patientName":"Müller^Jürgen","patientId":"PID-7",)"
                R"("studyDescription":"CT THORAX \"low dose\"",)"
                R"("seriesDescription":"Lung 1.25mm\\AX","studyDate":"20240131",)"
                R"("seriesNumber":3.0,"instanceNumber":12.5,"rows":512,"columns":512,"frames":1,)"
                R"("orientation":[1.0,0.0,0.0,0.0,1.0,0.0],"position":[-175.5,-180.0,42.25],)"
                R"("spacing":[0.683594,0.683594],"frameOfReference":"1.2.840.113619.2.55.3.9",)"
                R"("transferSyntax":"1.2.840.10008.1.2.1","photometric":"MONOCHROME2",)"
                R"("intensityUnit":"HU","sliceThickness":1.25,"sliceLocation":null})");
}

// Every record the writer produces must read back, since one row that does not stops the
// library from opening. Faulty values are written in the nearest form that reads.
TEST(InstanceRecord, EveryWrittenRecordReadsBack) {
  // `fault` goes into the record that is written and into the expected one; `read_back` then
  // changes the expected one to what the reader should return. With `nothing` as `read_back`, the
  // faulted record must return unchanged.
  struct Case {
    const char* name;
    std::function<void(Instance&)> fault;
    std::function<void(Instance&)> read_back;  // what the faulty record reads back as
  };
  auto nothing = [](Instance&) {};
  // The mending depends on the field. One non-finite element empties the whole list, since a
  // shorter list would shift the other values; a non-finite required number becomes 0; a
  // non-finite optional number becomes none. Bytes that are not UTF-8 become U+FFFD: the cut-off
  // \xc3 gives one, and the overlong pair and the three-byte surrogate give one for each byte,
  // because none of their bytes starts a valid sequence. The text with controls passes its length,
  // 8, as a plain literal would end at the embedded NUL.
  const Case cases[] = {
      {"as it is", nothing, nothing},
      {"no optional numbers",
       [](Instance& i) { i.sliceThickness.reset(), i.sliceLocation.reset(); }, nothing},
      {"empty lists and texts",
       [](Instance& i) {
         i.orientation.clear(), i.position.clear(), i.spacing.clear();
         i.patientName.clear(), i.intensityUnit.clear();
       },
       nothing},
      {"extreme numbers",
       [](Instance& i) {
         // The largest 64-bit value, 18446744073709551615, has no exact double, so it survives
         // only if the size is written and read as an integer throughout.
         i.size = std::numeric_limits<std::uint64_t>::max();
         i.rows = i.columns = i.frames = std::numeric_limits<std::uint32_t>::max();
         // Negative zero and the largest finite double; the next line adds the smallest subnormal.
         // They come back equal only if the number text carries enough digits and the reader
         // rounds correctly.
         i.seriesNumber = -0.0, i.instanceNumber = 1.7976931348623157e308;
         i.position = {4.9e-324, -1e-300, 1e16};
       },
       nothing},
      {"controls and quotes in a text",
       [](Instance& i) { i.seriesDescription = std::string("a\0b\x1f\"\\/\x7f", 8); }, nothing},
      {"NaN in orientation", [](Instance& i) { i.orientation[1] = kNaN; },
       [](Instance& i) { i.orientation.clear(); }},
      {"infinity in position", [](Instance& i) { i.position[2] = kInf; },
       [](Instance& i) { i.position.clear(); }},
      {"negative infinity in spacing", [](Instance& i) { i.spacing[0] = -kInf; },
       [](Instance& i) { i.spacing.clear(); }},
      {"NaN series number", [](Instance& i) { i.seriesNumber = kNaN; },
       [](Instance& i) { i.seriesNumber = 0; }},
      {"infinite instance number", [](Instance& i) { i.instanceNumber = -kInf; },
       [](Instance& i) { i.instanceNumber = 0; }},
      {"NaN slice thickness", [](Instance& i) { i.sliceThickness = kNaN; },
       [](Instance& i) { i.sliceThickness.reset(); }},
      {"infinite slice location", [](Instance& i) { i.sliceLocation = kInf; },
       [](Instance& i) { i.sliceLocation.reset(); }},
      {"stray bytes in a name", [](Instance& i) { i.patientName = "Doe\xff^J\xc3"; },
       [](Instance& i) { i.patientName = "Doe\uFFFD^J\uFFFD"; }},
      {"overlong and surrogate forms",
       [](Instance& i) { i.studyDescription = "\xc0\xaf|\xed\xa0\x80"; },
       [](Instance& i) { i.studyDescription = "\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD"; }},
  };
  for (const Case& c : cases) {
    Instance written = full_instance();
    c.fault(written);
    Instance expected = full_instance();
    // The fault is applied a second time rather than copied from `written`, so the expected record
    // never passes through the code under test.
    c.fault(expected);
    c.read_back(expected);
    auto back = read_instance_json(instance_to_json(written));
    // ASSERT leaves the whole test, so the first record that does not read ends the table. It has
    // to come before `*back`, which needs a value.
    ASSERT_TRUE(back) << c.name << ": " << back.error().message();
    EXPECT_EQ(*back, expected) << c.name;
    // -0.0 == 0.0 holds, so the comparison above cannot notice a lost sign; the sign bit is
    // checked apart. `c.name` is a char pointer, and without the std::string the == would compare
    // addresses.
    if (c.name == std::string("extreme numbers")) {
      EXPECT_TRUE(std::signbit(back->seriesNumber));
    }
  }
}

// What the writer mends passes the check, and the parsed form is what it writes.
TEST(InstanceRecord, CheckPassesWhatTheWriterMends) {
  // One fault of each kind: a required number, a list element, an optional number and a text.
  Instance i = full_instance();
  i.seriesNumber = kNaN;
  i.orientation[0] = kInf;
  i.sliceThickness = kNaN;
  i.patientName = "Doe\xff";
  ASSERT_TRUE(json::check(i));
  auto value = json::to_value(i);
  ASSERT_TRUE(value) << value.error().reason;
  // Writing directly and writing by way of the parsed value must give the same text, so the
  // mending has to happen on both routes.
  EXPECT_EQ(json::to_json(*value), instance_to_json(i));
  auto back = json::from_value<Instance>(*value);
  ASSERT_TRUE(back) << back.error().reason;
  EXPECT_EQ(back->patientName, "Doe\uFFFD");
  EXPECT_FALSE(back->sliceThickness);

  // A hash cannot be mended: the check refuses what the reader would.
  i.hash = std::string(64, 'A');
  EXPECT_EQ(json::check(i).error().reason,
            "a hash that is not 64 lower-case hexadecimal digits at `hash`");
  EXPECT_FALSE(json::to_value(i));
  // `instance_to_json` still returns a text for the bad hash; the refusal comes from the reader.
  // Code that needs to know before it stores a record has to call `check`.
  EXPECT_FALSE(read_instance_json(instance_to_json(i)));
}

TEST(InstanceRecord, InvalidUtf8ReadsBackInEveryTextField) {
  // `hash` is not in this list, because a replaced byte in it would break the rule of 64
  // hexadecimal digits and the record would not read.
  std::string Instance::*texts[] = {&Instance::sopUID,           &Instance::studyUID,
                                    &Instance::seriesUID,        &Instance::stackKey,
                                    &Instance::fileName,         &Instance::modality,
                                    &Instance::patientName,      &Instance::patientId,
                                    &Instance::studyDescription, &Instance::seriesDescription,
                                    &Instance::studyDate,        &Instance::frameOfReference,
                                    &Instance::transferSyntax,   &Instance::photometric,
                                    &Instance::intensityUnit};
  for (auto text : texts) {
    Instance i = full_instance();
    // \x80 is a continuation byte with nothing before it, so it is invalid at the start of any
    // text. The original text follows it, and since the texts in the sample differ, a field read
    // into the wrong member would show.
    i.*text = "\x80" + i.*text;
    auto back = read_instance_json(instance_to_json(i));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ((*back).*text, "\uFFFD" + full_instance().*text);
  }
}

// Object members of the full record as raw JSON texts, to take apart and change.
using Members = std::vector<std::pair<std::string, std::string>>;

// Taking the members from real writer output keeps the reading tests in step with the record.
// Their order matters: `array` drops the keys, and the reader then knows a value only by its
// place.
Members full_members() {
  auto value = json::parse(instance_to_json(full_instance()));
  Members members;
  for (const json::Member& m : value->as_object()) {
    members.emplace_back(m.key, json::to_json(m.value));
  }
  return members;
}

// Joins the members as they stand: {a, 1} and {b, 2} give {"a":1,"b":2}. Values must already be
// JSON texts, so strings bring their own quotes, and keys are not escaped. A size above 1 means
// that something follows the opening brace, so a comma is due.
std::string object(const Members& members) {
  std::string s = "{";
  for (const auto& [key, value] : members) {
    if (s.size() > 1) s += ',';
    s += '"' + key + "\":" + value;
  }
  return s + "}";
}

// The positional form of the same record: {a, 1} and {b, 2} give [1,2].
std::string array(const Members& members) {
  std::string s = "[";
  for (const auto& [key, value] : members) {
    if (s.size() > 1) s += ',';
    s += value;
  }
  return s + "]";
}

// Takes the members by value, so the caller's list stays whole for the next case. A key that is
// not there is passed over.
Members without(Members members, std::initializer_list<std::string> keys) {
  std::erase_if(members, [&](const auto& m) {
    return std::find(keys.begin(), keys.end(), m.first) != keys.end();
  });
  return members;
}

Members with(Members members, const std::string& key, const std::string& value) {
  for (auto& m : members) {
    // Replaced in place, so the value keeps its position when the list is joined by `array`.
    if (m.first == key) {
      m.second = value;
      return members;
    }
  }
  // A key that is not there goes to the end: an unknown field in an object, a 28th element in an
  // array.
  members.emplace_back(key, value);
  return members;
}

std::string reason(const std::string& text) {
  auto r = read_instance_json(text);
  return r ? "ok" : r.error().reason;
}

TEST(InstanceRecord, ReadingRules) {
  const Members all = full_members();
  // Null keeps the place of an optional number, which the positional form needs, since it cannot
  // leave a value out.
  const Members last_two_null = with(with(all, "sliceThickness", "null"), "sliceLocation", "null");
  Members short_array = last_two_null;
  // Drops `sliceLocation`, the last member, leaving 26 values. That is refused although the value
  // dropped was null.
  short_array.pop_back();
  const std::string hash_error =
      "invalid value: string \"%\", expected 64 lower-case hexadecimal digits";
  // Puts the offending text where the % stands, so each hash case states only its own input.
  auto bad_hash = [&](const std::string& hash) {
    std::string e = hash_error;
    return e.replace(e.find('%'), 1, hash);
  };
  // Objects and arrays are both read, but with different rules. An object may lack the optional
  // numbers and may hold unknown keys; an array needs exactly 27 values. The duplicate case
  // inserts a null `sliceThickness` right after the opening brace, so a first null still counts as
  // the field being present. With `rows` and `hash` both gone, `hash` is named, being earlier in
  // the record. Keys are case-sensitive. Integer fields refuse 1.0 and 1e3 although both are
  // whole, while the double `seriesNumber` takes a bare 3; for u32, 4294967295 is the last value
  // accepted.
  const std::pair<std::string, std::string> cases[] = {
      {object(all), "ok"},
      {array(all), "ok"},
      {array(last_two_null), "ok"},
      {object(without(all, {"sliceThickness", "sliceLocation"})), "ok"},
      {" \n" + object(all) + "\r\n\t ", "ok"},
      {object(with(all, "extra", R"({"a":[1,{"b":null}]})")), "ok"},
      {object(with(all, "sliceThickness", "null")).insert(1, R"("sliceThickness":null,)"),
       "duplicate field `sliceThickness`"},
      {object(without(all, {"sopUID"})), "missing field `sopUID`"},
      {object(without(all, {"rows", "hash"})), "missing field `hash`"},
      {object(with(without(all, {"sopUID"}), "SOPUID", R"("1.2")")), "missing field `sopUID`"},
      {object(with(all, "size", "1.0")), "invalid type: floating point `1.0`, expected u64"},
      {object(with(all, "size", "1e3")), "invalid type: floating point `1000.0`, expected u64"},
      {object(with(all, "size", "-1")), "invalid value: integer `-1`, expected u64"},
      {object(with(all, "rows", "4294967295")), "ok"},
      {object(with(all, "rows", "4294967296")),
       "invalid value: integer `4294967296`, expected u32"},
      {object(with(all, "frames", "1.5")), "invalid type: floating point `1.5`, expected u32"},
      {object(with(all, "seriesNumber", "3")), "ok"},
      {object(with(all, "seriesNumber", "null")), "invalid type: null, expected f64"},
      {object(with(all, "orientation", "[]")), "ok"},
      {object(with(all, "orientation", "null")), "invalid type: null, expected a sequence"},
      {object(with(all, "orientation", "[1,null,0,0,1,0]")), "invalid type: null, expected f64"},
      {object(with(all, "patientName", "null")), "invalid type: null, expected a string"},
      {array(short_array), "invalid length 26, expected struct Instance with 27 elements"},
      {array(with(all, "x", "1")), "trailing characters"},
      {object(all) + "{}", "trailing characters"},
      {object(all) + " x", "trailing characters"},
      {R"("1.2.3")", R"(invalid type: string "1.2.3", expected struct Instance)"},
      {"", "EOF while parsing a value"},
      // `hash` names a stored file: anything but 64 lower-case hexadecimal digits is refused.
      {object(with(all, "hash", R"("../../../etc/passwd")")), bad_hash("../../../etc/passwd")},
      {object(with(all, "hash", '"' + std::string(64, 'A') + '"')), bad_hash(std::string(64, 'A'))},
      {object(with(all, "hash", '"' + sample::kHash.substr(1) + '"')),
       bad_hash(sample::kHash.substr(1))},
      {object(with(all, "hash", R"("")")), bad_hash("")},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(reason(text), expected) << text;
}

// The table above shows only that such a record reads; this checks the values it yields, and that
// a field next to the missing ones is untouched.
TEST(InstanceRecord, AbsentOptionalNumbersReadAsNone) {
  auto back =
      read_instance_json(object(without(full_members(), {"sliceThickness", "sliceLocation"})));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->sliceThickness);
  EXPECT_FALSE(back->sliceLocation);
  EXPECT_EQ(back->seriesNumber, 3.0);
}

// The failing cases sit right at the limits: one digit short, one too many, and then the
// neighbours of the valid ranges in the last place. In ASCII, g follows f and / comes just before
// 0.
TEST(InstanceRecord, ContentHashIsSixtyFourLowerCaseHexDigits) {
  EXPECT_TRUE(is_content_hash(sample::kHash));
  EXPECT_TRUE(is_content_hash(std::string(64, '0')));
  EXPECT_FALSE(is_content_hash(std::string(63, 'a')));
  EXPECT_FALSE(is_content_hash(std::string(65, 'a')));
  EXPECT_FALSE(is_content_hash(std::string(63, 'a') + "g"));
  EXPECT_FALSE(is_content_hash(std::string(63, 'a') + "F"));
  EXPECT_FALSE(is_content_hash(std::string(63, 'a') + "/"));
}

TEST(TagRows, RoundTripAndReadingRules) {
  // The first value ends in \xfe, a byte that never occurs in UTF-8, so that row comes back
  // changed; the second holds a backslash to be escaped and must come back equal.
  const std::vector<TagRow> rows = {{"(0010,0010)", "PatientName", "PN", "Doe^J\xfe"},
                                    {"(0028,0030)", "PixelSpacing", "DS", "0.5\\0.5"}};
  const std::string text = tag_rows_to_json(rows);
  EXPECT_EQ(text,
            R"j([{"tag":"(0010,0010)","name":"PatientName","vr":"PN","value":"Doe^J)j"
            "\uFFFD"
            R"j("},{"tag":"(0028,0030)","name":"PixelSpacing","vr":"DS","value":"0.5\\0.5"}])j");
  auto back = read_tag_rows_json(text);
  ASSERT_TRUE(back) << back.error().message();
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].value, "Doe^J\uFFFD");
  EXPECT_EQ((*back)[1], rows[1]);
  EXPECT_EQ(tag_rows_to_json({}), "[]");

  // Adds the row count to "ok", so a reader that dropped rows would not pass.
  auto reason_of = [](const std::string& t) {
    auto r = read_tag_rows_json(t);
    return r ? "ok" + std::to_string(r->size()) : r.error().reason;
  };
  EXPECT_EQ(reason_of(" [] "), "ok0");
  // One list may mix both forms of row, and an object row may have its keys in any order with
  // unknown ones among them.
  EXPECT_EQ(reason_of(R"([["a","b","c","d"],{"value":"d","vr":"c","name":"b","tag":"a","x":1}])"),
            "ok2");
  EXPECT_EQ(
      reason_of(
          R"([{"tag":"a","name":"b","vr":"c","value":"d"},{"tag":"a","name":"b","value":"d"}])"),
      "missing field `vr`");
  EXPECT_EQ(reason_of(R"([["a","b","c"]])"),
            "invalid length 3, expected struct TagRow with 4 elements");
  // The row also lacks `name`, `vr` and `value`, but the repeated key is what gets reported.
  EXPECT_EQ(reason_of(R"([{"tag":"a","tag":"a"}])"), "duplicate field `tag`");
  EXPECT_EQ(reason_of(R"({"tag":"a"})"), "invalid type: map, expected a sequence");
  EXPECT_EQ(reason_of("[] []"), "trailing characters");
}

}  // namespace
}  // namespace lumivane::dicom
