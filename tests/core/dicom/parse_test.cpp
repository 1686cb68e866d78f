#include "core/dicom/parse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/dicom/dicom_reader.h"
#include "core/dicom/tag_rows.h"
#include "part10_writer.h"
#include "protocol/text/utf8.h"
#include "test_files.h"
#include "tests/core/archive/zip_builder.h"

// DCMTK 3.6.7 loses what it had built of a file when it throws while reading it (a
// directory record type that is too long). The reader catches the exception; the
// toolkit's own blocks are not ours to free, so the leak checker leaves them out.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdcmdata.so\n";
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer calls this on every allocation; a test can watch for the largest one.
namespace {
std::atomic<bool> g_watching_allocations{false};
std::atomic<std::size_t> g_largest_allocation{0};
}  // namespace

extern "C" void __sanitizer_malloc_hook(const volatile void*, std::size_t size) {
  if (!g_watching_allocations.load(std::memory_order_relaxed)) return;
  std::size_t largest = g_largest_allocation.load(std::memory_order_relaxed);
  while (size > largest && !g_largest_allocation.compare_exchange_weak(largest, size)) {
  }
}
#endif

namespace lumivane::core::dicom {

// The protocol's DICOM records, which this module reads and fills.
using lumivane::dicom::Instance;
using lumivane::dicom::instance_to_json;
using lumivane::dicom::is_content_hash;
using lumivane::dicom::read_instance_json;
using lumivane::dicom::read_tag_rows_json;
using lumivane::dicom::tag_rows_to_json;
using lumivane::dicom::TagRow;

namespace {

using test::ct_image;
using test::Elements;
using test::part10;
using test::tag;
using test::u16;
using namespace std::string_literals;

std::expected<ParsedFile, std::string> parse(const std::vector<std::uint8_t>& bytes) {
  return parse_dicom_file(bytes, "image.dcm");
}

std::expected<ParsedFile, std::string> parse(const Elements& e, const test::Meta& meta = {}) {
  return parse(part10(e, meta));
}

const TagRow* row(const ParsedFile& f, std::string_view t) {
  for (const TagRow& r : f.tags) {
    if (r.tag == t) return &r;
  }
  return nullptr;
}

// The file's bytes without its last element, Pixel Data, which sorts last.
std::string encoded_without_pixels(Elements e) {
  e.erase(tag(0x7FE0, 0x0010));
  return test::encode(e);
}

// What no stored row may ever hold: invalid UTF-8, or a number that is not finite. The
// stored forms must also read back to the very same records.
void expect_storable(const ParsedFile& f, const std::string& where) {
  const Instance& i = f.instance;
  for (const std::string* t :
       {&i.sopUID, &i.studyUID, &i.seriesUID, &i.stackKey, &i.fileName, &i.hash, &i.modality,
        &i.patientName, &i.patientId, &i.studyDescription, &i.seriesDescription, &i.studyDate,
        &i.frameOfReference, &i.transferSyntax, &i.photometric, &i.intensityUnit}) {
    EXPECT_TRUE(text::is_valid_utf8(*t)) << where;
  }
  EXPECT_TRUE(std::isfinite(i.seriesNumber) && std::isfinite(i.instanceNumber)) << where;
  for (const auto* list : {&i.orientation, &i.position, &i.spacing}) {
    for (const double v : *list) EXPECT_TRUE(std::isfinite(v)) << where;
  }
  for (const TagRow& r : f.tags) {
    EXPECT_TRUE(text::is_valid_utf8(r.name) && text::is_valid_utf8(r.value)) << where << r.tag;
  }
  const auto back = read_instance_json(instance_to_json(i));
  ASSERT_TRUE(back) << where << ": " << back.error().message();
  EXPECT_EQ(*back, i) << where;
  const auto rows = read_tag_rows_json(tag_rows_to_json(f.tags));
  ASSERT_TRUE(rows) << where;
  EXPECT_EQ(*rows, f.tags) << where;
}

TEST(DicomIntake, RefusalTable) {
  using Edit = std::function<void(Elements&)>;
  const auto set = [](std::uint32_t t, std::string vr, std::string value) -> Edit {
    return [=](Elements& e) { e[t] = {vr, value}; };
  };
  const auto erase = [](std::uint32_t t) -> Edit { return [=](Elements& e) { e.erase(t); }; };
  const auto both = [](Edit a, Edit b) -> Edit {
    return [=](Elements& e) {
      a(e);
      b(e);
    };
  };
  const std::uint32_t sop_class = tag(0x0008, 0x0016), modality = tag(0x0008, 0x0060),
                      frames = tag(0x0028, 0x0008), rows = tag(0x0028, 0x0010),
                      columns = tag(0x0028, 0x0011), spacing = tag(0x0028, 0x0030),
                      pixels = tag(0x7FE0, 0x0010);
  const std::string not_readable = "Not a readable DICOM Part 10 file.",
                    no_pixels = "No supported pixel data (document, report, or index).",
                    unsupported =
                        "Unsupported DICOM object. Enhanced CT/MR, SEG, RT, WSI and video are "
                        "not supported.",
                    groups = "Per-frame functional groups are not supported.",
                    dimensions = "Unsupported image dimensions or frame count.",
                    multiframe =
                        "Only conventional ultrasound and secondary-capture multiframe objects "
                        "are supported.",
                    bad_spacing = "Declared pixel spacing must contain two finite positive values.";
  std::string record;
  test::write_element(record, tag(0x0004, 0x1430), {"CS", std::string(40, 'A')});
  const std::string directory_record = test::items({record});
  const Edit us_multiframe =
      both(set(sop_class, "UI", "1.2.840.10008.5.1.4.1.1.3.1"), set(modality, "CS", "US"));
  struct Case {
    const char* name;
    Edit edit;
    std::optional<std::string> refusal;  // none: accepted
  };
  const Case cases[] = {
      {"the plain CT image", [](Elements&) {}, std::nullopt},
      {"a structured report",
       both(set(sop_class, "UI", "1.2.840.10008.5.1.4.1.1.88.11"), erase(pixels)), no_pixels},
      {"an empty data set", [](Elements& e) { e.clear(); }, no_pixels},
      {"a media storage directory",
       both(set(sop_class, "UI", "1.2.840.10008.1.3.10"), erase(pixels)),
       "DICOMDIR index skipped."},
      {"no pixel data is tested before the class",
       both(set(sop_class, "UI", "1.2.3"), erase(pixels)), no_pixels},
      {"Enhanced CT", set(sop_class, "UI", "1.2.840.10008.5.1.4.1.1.2.1"), unsupported},
      {"an empty SOP class", set(sop_class, "UI", ""), unsupported},
      {"the CT class padded with NUL",
       set(sop_class, "UI", std::string("1.2.840.10008.5.1.4.1.1.2\0", 26)), std::nullopt},
      {"per-frame functional groups", set(tag(0x5200, 0x9230), "SQ", ""), groups},
      {"shared functional groups", set(tag(0x5200, 0x9229), "SQ", ""), groups},
      {"groups are tested before dimensions", both(set(tag(0x5200, 0x9229), "SQ", ""), erase(rows)),
       groups},
      {"frames 1.5", set(frames, "IS", "1.5"), dimensions},
      {"frames 0", set(frames, "IS", "0"), dimensions},
      {"frames 2001", both(us_multiframe, set(frames, "IS", "2001")), dimensions},
      {"frames abc", set(frames, "IS", "abc"), dimensions},
      {"frames empty count as 1", set(frames, "IS", ""), std::nullopt},
      {"2000 ultrasound frames", both(us_multiframe, set(frames, "IS", "2000")), std::nullopt},
      {"2 frames of MR", both(set(modality, "CS", "MR"), set(frames, "IS", "2")), multiframe},
      {"2 frames of secondary capture as OT",
       both(set(sop_class, "UI", "1.2.840.10008.5.1.4.1.1.7.2"),
            both(set(modality, "CS", "OT"), set(frames, "IS", "2"))),
       multiframe},
      {"2 frames of secondary capture as SC",
       both(set(sop_class, "UI", "1.2.840.10008.5.1.4.1.1.7.2"),
            both(set(modality, "CS", "SC"), set(frames, "IS", "2"))),
       std::nullopt},
      {"no rows", erase(rows), dimensions},
      {"0 columns", set(columns, "US", u16(0)), dimensions},
      {"rows as text", set(rows, "IS", "4"), std::nullopt},
      {"8192 x 8192", both(set(rows, "US", u16(8192)), set(columns, "US", u16(8192))),
       std::nullopt},
      {"8193 x 8192", both(set(rows, "US", u16(8193)), set(columns, "US", u16(8192))), dimensions},
      // 2^31 × 2^31 × 4 is 2^64, which a 64-bit product wraps to 0.
      {"2^31 x 2^31 as UL",
       both(set(rows, "UL", test::u32(0x80000000)), set(columns, "UL", test::u32(0x80000000))),
       dimensions},
      {"2^31 x 2^31 as text", both(set(rows, "IS", "2147483648"), set(columns, "IS", "2147483648")),
       dimensions},
      {"4294967295 x 4294967295 as UL",
       both(set(rows, "UL", test::u32(0xFFFFFFFF)), set(columns, "UL", test::u32(0xFFFFFFFF))),
       dimensions},
      {"spacing 0.5\\0.5", set(spacing, "DS", "0.5\\0.5"), std::nullopt},
      {"spacing empty", set(spacing, "DS", ""), std::nullopt},
      {"spacing 0.5", set(spacing, "DS", "0.5"), bad_spacing},
      {"spacing 0\\0.5", set(spacing, "DS", "0\\0.5"), bad_spacing},
      {"spacing -0.5\\0.5", set(spacing, "DS", "-0.5\\0.5"), bad_spacing},
      {"spacing 0.5\\0.5\\1", set(spacing, "DS", "0.5\\0.5\\1"), bad_spacing},
      {"spacing 0.5\\abc", set(spacing, "DS", "0.5\\abc"), bad_spacing},
      // DCMTK throws from inside its reader here; the reader catches it.
      {"a directory record type of 40 letters", set(tag(0x0004, 0x1220), "SQ", directory_record),
       not_readable},
      {"one bit a pixel", set(tag(0x0028, 0x0100), "US", u16(1)), std::nullopt},
  };
  for (const Case& c : cases) {
    Elements e = ct_image();
    c.edit(e);
    const auto result = parse(e);
    if (c.refusal) {
      EXPECT_FALSE(result) << c.name;
      if (!result) {
        EXPECT_EQ(result.error(), *c.refusal) << c.name;
      }
    } else {
      EXPECT_TRUE(result) << c.name << ": " << result.error();
    }
  }
}

TEST(DicomIntake, RefusedBeforeReading) {
  std::vector<std::uint8_t> dicm(132, 0);
  std::copy_n("DICM", 4, dicm.begin() + 128);
  EXPECT_EQ(parse(dicm).error(), "Not a readable DICOM Part 10 file.");  // reaches the reader
  dicm.pop_back();
  EXPECT_EQ(parse(dicm).error(), "Not a readable DICOM Part 10 file.");  // 131 bytes
  // A data set without preamble and meta group.
  const std::vector<std::uint8_t> file = part10(ct_image());
  const std::size_t meta_length = file[140] | file[141] << 8;  // (0002,0000), a UL
  const std::vector<std::uint8_t> raw(file.begin() + 144 + meta_length, file.end());
  ASSERT_EQ(raw[0], 0x08);
  EXPECT_EQ(parse(raw).error(), "Not a readable DICOM Part 10 file.");
  std::vector<std::uint8_t> huge(268'435'457, 0);
  EXPECT_EQ(parse(huge).error(), "File exceeds 256 MiB.");
}

TEST(DicomIntake, TransferSyntaxMustBeKnown) {
  EXPECT_EQ(parse(ct_image(), {.transfer_syntax = "1.2.3.4.5"}).error(),
            "Not a readable DICOM Part 10 file.");
  EXPECT_EQ(parse(ct_image(), {.transfer_syntax = std::nullopt}).error(),
            "Not a readable DICOM Part 10 file.");
  // A known UID followed by a NUL and more is not that UID.
  EXPECT_EQ(parse(ct_image(), {.transfer_syntax = "1.2.840.10008.1.2.1\0\xFF\x02UI"s}).error(),
            "Not a readable DICOM Part 10 file.");
  // Trailing padding of the UID is not part of it.
  const auto padded =
      parse(ct_image(), {.transfer_syntax = std::string("1.2.840.10008.1.2.1\0", 20)});
  ASSERT_TRUE(padded) << padded.error();
  EXPECT_EQ(padded->instance.transferSyntax, "1.2.840.10008.1.2.1");
  // The toolkit's own files: pydicom's copy without a Transfer Syntax UID is refused,
  // and so is one without the meta group.
  for (const char* name : {"meta_missing_tsyntax.dcm", "no_meta.dcm", "ExplVR_LitEndNoMeta.dcm"}) {
    EXPECT_EQ(parse(test::read_bytes(test::kTestFiles + "/" + name)).error(),
              "Not a readable DICOM Part 10 file.")
        << name;
  }
}

// Sequences nested tens of thousands deep in about 1 MB: the toolkit reads and frees
// nested sequences by recursion, deep enough to overflow a worker thread's stack. Such a
// file is refused before the toolkit sees its data set (a deflated one once inflated),
// on a thread with an ordinary stack like the import's workers.
TEST(DicomIntake, DeepNestingIsRefused) {
  struct Case {
    const char* name;
    const char* transfer_syntax;
    bool explicit_vr;
    bool undefined_lengths;
    enum { data_set, deflated, meta_group, unknown_vr } where;
  };
  const Case cases[] = {
      {"explicit, defined lengths", "1.2.840.10008.1.2.1", true, false, Case::data_set},
      {"explicit, undefined lengths", "1.2.840.10008.1.2.1", true, true, Case::data_set},
      {"implicit, defined lengths", "1.2.840.10008.1.2", false, false, Case::data_set},
      {"implicit, undefined lengths", "1.2.840.10008.1.2", false, true, Case::data_set},
      {"deflated, undefined lengths", "1.2.840.10008.1.2.1.99", true, true, Case::deflated},
      {"in the meta group", "1.2.840.10008.1.2", true, true, Case::meta_group},
      // A Content Sequence stored as UN of defined length is read as the sequence it is.
      {"implicit inside an explicit UN", "1.2.840.10008.1.2.1", false, false, Case::unknown_vr},
  };
  for (const Case& c : cases) {
    const std::size_t level_bytes = (c.explicit_vr ? 20 : 16) + (c.undefined_lengths ? 16 : 0);
    std::string nest =
        test::nested_sequences((1 << 20) / level_bytes, c.explicit_vr, c.undefined_lengths);
    test::Meta meta{.transfer_syntax = c.transfer_syntax};
    if (c.where == Case::deflated) {
      const auto deflated = core::archive::testing::deflate_raw({nest.begin(), nest.end()});
      nest.assign(deflated.begin(), deflated.end());
    } else if (c.where == Case::meta_group) {
      // A sequence of group 0002 whose one item holds the nest.
      meta.more = u16(0x0002) + u16(0x0102) + "SQ"s + std::string(2, '\0') + test::u32(0xFFFFFFFF) +
                  u16(0xFFFE) + u16(0xE000) + test::u32(0xFFFFFFFF) + nest + u16(0xFFFE) +
                  u16(0xE00D) + test::u32(0) + u16(0xFFFE) + u16(0xE0DD) + test::u32(0);
      nest.clear();
    } else if (c.where == Case::unknown_vr) {
      const std::string inner = test::items({nest});
      nest = u16(0x0040) + u16(0xA730) + "UN"s + std::string(2, '\0') +
             test::u32(static_cast<std::uint32_t>(inner.size())) + inner;
    }
    const std::vector<std::uint8_t> file = test::part10_encoded(nest, meta);
    std::optional<std::expected<ParsedFile, std::string>> result;
    std::thread([&] { result = parse(file); }).join();
    ASSERT_TRUE(result && !*result) << c.name;
    EXPECT_EQ(result->error(), "Not a readable DICOM Part 10 file.") << c.name;
  }
}

// Nesting up to 64 sequences deep, far beyond real files, still reads.
TEST(DicomIntake, NestingUpToTheLimitReads) {
  const Elements image = ct_image();
  const std::string pixels = test::encode({*image.find(tag(0x7FE0, 0x0010))});
  for (const bool undefined_lengths : {false, true}) {
    for (const std::size_t depth : {1, 64, 65}) {
      // (0040,A730) sorts between the image's group 0028 and its pixel data.
      const std::string data_set = encoded_without_pixels(image) +
                                   test::nested_sequences(depth, true, undefined_lengths) + pixels;
      const auto f = parse(test::part10_encoded(data_set));
      if (depth <= 64) {
        ASSERT_TRUE(f) << depth << ": " << f.error();
        EXPECT_EQ(row(*f, "(0040,a730)")->value, "Sequence (1 items)");
      } else {
        EXPECT_EQ(f.error(), "Not a readable DICOM Part 10 file.") << depth;
      }
    }
  }
}

// A small file whose value header declares 0xFFFFFFF0 bytes: long values stay in the
// file's bytes until asked for, so the reader never allocates the declared length; the
// value runs past the end of the file and the file is refused.
TEST(DicomIntake, ValueLongerThanTheFileIsNotAllocated) {
  for (const std::uint32_t t : {tag(0x0009, 0x1001), tag(0x7FE0, 0x0010)}) {
    std::string data_set = encoded_without_pixels(ct_image());
    data_set += u16(static_cast<std::uint16_t>(t >> 16)) + u16(static_cast<std::uint16_t>(t));
    data_set += "OB"s + std::string(2, '\0') + test::u32(0xFFFFFFF0) + std::string(64, 'x');
    const std::vector<std::uint8_t> file = test::part10_encoded(data_set);
#if defined(__SANITIZE_ADDRESS__)
    g_largest_allocation = 0;
    g_watching_allocations = true;
#endif
    const auto f = parse(file);
#if defined(__SANITIZE_ADDRESS__)
    g_watching_allocations = false;
    EXPECT_LT(g_largest_allocation.load(), std::size_t{1} << 24) << std::hex << t;
#endif
    EXPECT_EQ(f.error(), "Not a readable DICOM Part 10 file.") << std::hex << t;
  }
}

// A deflated data set is inflated with the limit of a whole file: about 260 KB of
// deflated zeros that would inflate to 257 MiB are refused; a small one reads.
TEST(DicomIntake, DeflatedDataSetIsInflatedWithinTheFileLimit) {
  const test::Meta deflated{.transfer_syntax = "1.2.840.10008.1.2.1.99"};
  const auto zeros = core::archive::testing::deflate_zeros((std::uint64_t{257}) << 20);
  ASSERT_LT(zeros.size(), 300'000u);
  EXPECT_EQ(parse(test::part10_encoded({zeros.begin(), zeros.end()}, deflated)).error(),
            "Not a readable DICOM Part 10 file.");
  const std::string image = test::encode(ct_image());
  const auto small = core::archive::testing::deflate_raw({image.begin(), image.end()});
  const auto f = parse(test::part10_encoded({small.begin(), small.end()}, deflated));
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->instance.transferSyntax, "1.2.840.10008.1.2.1.99");
}

// A single image is inflated in one pass, a data set that may be large is counted
// first. Each way tells the gate the exact inflated size before taking it, and stops
// at its no.
TEST(DicomIntake, DeflatedDataSetIsToldToTheGateBeforeItIsTaken) {
  const test::Meta deflated{.transfer_syntax = "1.2.840.10008.1.2.1.99"};
  Elements large = ct_image();
  std::string noise(3u << 20, '\0');  // does not deflate: past what one pass takes
  std::uint32_t state = 1;
  for (char& c : noise) c = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
  large[tag(0x0019, 0x0010)] = {"LO", "NOISE"};
  large[tag(0x0019, 0x1000)] = {"OB", noise};
  struct Case {
    const char* name;
    std::string data_set;
  };
  for (const Case& c :
       {Case{"one pass", test::encode(ct_image())}, Case{"counted", test::encode(large)}}) {
    const auto stream = core::archive::testing::deflate_raw({c.data_set.begin(), c.data_set.end()});
    const auto file = test::part10_encoded({stream.begin(), stream.end()}, deflated);
    std::vector<std::uint64_t> told;
    const auto read = parse_dicom_file(file, "image.dcm", [&](std::uint64_t size) {
      told.push_back(size);
      return true;
    });
    ASSERT_TRUE(read) << c.name << ": " << read.error();
    ASSERT_EQ(told.size(), 1u) << c.name;
    EXPECT_EQ(told[0], c.data_set.size()) << c.name;
    int asked = 0;
    const auto refused = parse_dicom_file(file, "image.dcm", [&](std::uint64_t) {
      ++asked;
      return false;
    });
    EXPECT_FALSE(refused) << c.name;
    EXPECT_EQ(asked, 1) << c.name;
  }
}

TEST(DicomIntake, InstanceFields) {
  Elements e = ct_image();
  e[tag(0x0010, 0x0010)] = {"PN", "DOE^"};
  e[tag(0x0020, 0x0011)] = {"IS", "abc"};
  e[tag(0x0020, 0x0013)] = {"IS", " 7 "};
  e[tag(0x0018, 0x0050)] = {"DS", "2.5"};
  e[tag(0x0020, 0x1041)] = {"DS", "Infinity"};
  e[tag(0x0020, 0x0037)] = {"DS", "1\\0\\0\\0\\1\\abc"};  // not finite: kept as no orientation
  e[tag(0x0020, 0x0032)] = {"DS", "-1\\2\\3"};
  e[tag(0x0008, 0x103E)] = {"LO", "  Axial \0"};
  const auto f = parse(e);
  ASSERT_TRUE(f) << f.error();
  const Instance& i = f->instance;
  EXPECT_EQ(i.patientName, "DOE ");  // the trailing space of the replaced '^' stays
  EXPECT_EQ(i.seriesNumber, 0);
  EXPECT_EQ(i.instanceNumber, 7);
  EXPECT_EQ(i.sliceThickness, 2.5);
  EXPECT_EQ(i.sliceLocation, std::nullopt);
  EXPECT_TRUE(i.orientation.empty());
  EXPECT_EQ(i.position, (std::vector<double>{-1, 2, 3}));
  EXPECT_EQ(i.seriesDescription, "Axial");
  EXPECT_EQ(i.frames, 1u);
  EXPECT_EQ(i.rows, 4u);
  EXPECT_EQ(i.fileName, "image.dcm");
  EXPECT_EQ(i.size, part10(e).size());
  expect_storable(*f, "fields");

  struct Name {
    std::optional<std::string> stored;
    std::string expected;
  };
  for (const Name& n : {Name{"DOE^JOHN", "DOE JOHN"}, Name{"^^", "Unnamed patient"},
                        Name{"", "Unnamed patient"}, Name{std::nullopt, "Unnamed patient"}}) {
    Elements named = ct_image();
    if (n.stored) {
      named[tag(0x0010, 0x0010)] = {"PN", *n.stored};
    } else {
      named.erase(tag(0x0010, 0x0010));
    }
    EXPECT_EQ(parse(named)->instance.patientName, n.expected);
  }
}

// A text field stored as bytes has no text: the toolkit's hexadecimal form of a name
// stored as 200 MB of OB would take 600 MB. Binary numbers keep their decimal text.
TEST(DicomIntake, TextFieldsStoredAsBytesAreEmpty) {
  Elements e = ct_image();
  e[tag(0x0010, 0x0010)] = {"OB", "DOE^JOHN"};
  e[tag(0x0008, 0x0060)] = {"OB", "CT"};
  e[tag(0x0008, 0x1030)] = {"OW", "Head"};
  e[tag(0x0008, 0x103E)] = {"OF", "Axes"};
  e[tag(0x0020, 0x0011)] = {"US", u16(5)};
  const auto f = parse(e);
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->instance.patientName, "Unnamed patient");
  EXPECT_EQ(f->instance.modality, "OT");
  EXPECT_EQ(f->instance.studyDescription, "");
  EXPECT_EQ(f->instance.seriesDescription, "");
  EXPECT_EQ(f->instance.seriesNumber, 5);
  EXPECT_EQ(row(*f, "(0010,0010)")->value, "[8 bytes]");
  expect_storable(*f, "bytes");
}

// Standard elements that a writer stored as UN are read by the dictionary's VR: their
// UIDs, names, geometry and numbers are kept, and the tag rows show them as text.
TEST(DicomIntake, StandardElementsStoredAsUnknownAreReadByTheDictionary) {
  Elements e = ct_image();
  for (auto& [t, value] : e) {
    if (t != tag(0x7FE0, 0x0010)) value.vr = "UN";
  }
  e[tag(0x0020, 0x0032)] = {"UN", "-10\\20.5\\30"};
  e[tag(0x0020, 0x0013)] = {"UN", "7"};
  const auto f = parse(e);
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->instance.sopUID, "1.2.3.4.5.6");
  EXPECT_EQ(f->instance.studyUID, "1.2.3");
  EXPECT_EQ(f->instance.seriesUID, "1.2.3.4");
  EXPECT_EQ(f->instance.modality, "CT");
  EXPECT_EQ(f->instance.patientName, "DOE JOHN");
  EXPECT_EQ(f->instance.rows, 4u);
  EXPECT_EQ(f->instance.columns, 4u);
  EXPECT_EQ(f->instance.position, (std::vector<double>{-10, 20.5, 30}));
  EXPECT_EQ(f->instance.instanceNumber, 7);
  ASSERT_NE(row(*f, "(0010,0010)"), nullptr);
  EXPECT_EQ(row(*f, "(0010,0010)")->value, "DOE^JOHN");
  expect_storable(*f, "UN");
}

// A data set in another encoding than its transfer syntax names (an implicit VR data set
// under an explicit VR syntax, as some writers store them, or the other way round) is
// read in the encoding its own first element shows.
TEST(DicomIntake, DataSetEncodingIsTakenFromTheDataSet) {
  Elements e = ct_image();
  e[tag(0x0028, 0x0002)] = {"US", u16(1)};
  e[tag(0x0028, 0x0004)] = {"CS", "MONOCHROME2"};
  e[tag(0x0028, 0x0101)] = {"US", u16(16)};
  e[tag(0x0028, 0x0102)] = {"US", u16(15)};
  e[tag(0x0028, 0x0103)] = {"US", u16(0)};
  e[tag(0x7FE0, 0x0010)] = {"OW", std::string("\1\0\2\0\3\0", 6) + std::string(26, '\0')};
  struct Case {
    const char* what;
    std::string data_set;
    std::string syntax;
  };
  const Case cases[] = {
      {"implicit under explicit little endian", test::encode_implicit(e), "1.2.840.10008.1.2.1"},
      {"explicit under implicit little endian", test::encode(e), "1.2.840.10008.1.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Meta meta;
    meta.transfer_syntax = c.syntax;
    const auto f = parse(test::part10_encoded(c.data_set, meta));
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(f->instance.sopUID, "1.2.3.4.5.6");
    EXPECT_EQ(f->instance.patientName, "DOE JOHN");
    EXPECT_EQ(f->instance.rows, 4u);
    EXPECT_EQ(f->instance.transferSyntax, c.syntax);
    auto file = DicomFile::read(test::part10_encoded(c.data_set, meta));
    ASSERT_TRUE(file);
    auto frame = file->decode_frame(0);
    ASSERT_TRUE(frame) << frame.error();
    std::vector<std::uint8_t> samples(32, 0);
    samples[0] = 1, samples[2] = 2, samples[4] = 3;
    EXPECT_EQ(std::vector<std::uint8_t>(frame->bytes.begin(), frame->bytes.end()), samples);
  }
}

TEST(DicomIntake, MissingUidsComeFromTheHash) {
  Elements a = ct_image();
  for (const auto t : {tag(0x0008, 0x0018), tag(0x0020, 0x000D), tag(0x0020, 0x000E)}) a.erase(t);
  a.erase(tag(0x0008, 0x0060));
  Elements b = a;
  b[tag(0x0010, 0x0010)] = {"PN", "OTHER"};
  const auto fa = parse(a), fb = parse(b);
  ASSERT_TRUE(fa && fb);
  const std::string missing = "missing-" + fa->instance.hash;
  EXPECT_EQ(fa->instance.sopUID, missing);
  EXPECT_EQ(fa->instance.studyUID, missing);
  EXPECT_EQ(fa->instance.seriesUID, missing);
  EXPECT_EQ(fa->instance.modality, "OT");
  EXPECT_TRUE(is_content_hash(fa->instance.hash));
  EXPECT_NE(fa->instance.sopUID, fb->instance.sopUID);
}

TEST(DicomIntake, StackKey) {
  Elements e = ct_image();
  e[tag(0x0028, 0x0010)] = {"US", u16(512)};
  e[tag(0x0028, 0x0011)] = {"US", u16(512)};
  e[tag(0x0020, 0x0037)] = {"DS", "1\\0\\0\\0\\1\\0"};
  e[tag(0x0028, 0x0030)] = {"DS", "0.7\\0.7"};
  e[tag(0x0018, 0x0086)] = {"IS", "2"};
  EXPECT_EQ(parse(e)->instance.stackKey,
            "1.2.3/1.2.3.4/512|512|1.000|0.000|0.000|0.000|1.000|0.000|0.7000|0.7000|2|");
  e[tag(0x0020, 0x0037)] = {"DS", "-0\\-1\\0\\0\\0\\-1"};
  e[tag(0x0020, 0x0100)] = {"IS", "3"};
  e.erase(tag(0x0028, 0x0030));
  EXPECT_EQ(parse(e)->instance.stackKey,
            "1.2.3/1.2.3.4/512|512|0.000|-1.000|0.000|0.000|0.000|-1.000|2|3");
}

TEST(DicomIntake, IntensityUnit) {
  struct Case {
    const char* modality;
    std::optional<std::string> slope, intercept, type;
    const char* expected;
  };
  const Case cases[] = {
      {"CT", "1", "-1024", std::nullopt, "HU"},
      {"CT", "1", "-1024", "HU", "HU"},
      {"CT", "1", "-1024", "", "HU"},
      {"CT", "1", "-1024", "US", "a.u."},
      {"CT", "0", "-1024", std::nullopt, "a.u."},
      {"CT", "1", std::nullopt, std::nullopt, "a.u."},
      {"CT", std::nullopt, "0", std::nullopt, "a.u."},
      {"CT", "x", "0", std::nullopt, "a.u."},
      {"MR", "1", "0", std::nullopt, "a.u."},
  };
  for (const Case& c : cases) {
    Elements e = ct_image();
    e[tag(0x0008, 0x0060)] = {"CS", c.modality};
    if (c.slope) e[tag(0x0028, 0x1053)] = {"DS", *c.slope};
    if (c.intercept) e[tag(0x0028, 0x1052)] = {"DS", *c.intercept};
    if (c.type) e[tag(0x0028, 0x1054)] = {"LO", *c.type};
    EXPECT_EQ(parse(e)->instance.intensityUnit, c.expected)
        << c.modality << " " << c.slope.value_or("-") << " " << c.type.value_or("-");
  }
}

TEST(DicomIntake, TagRows) {
  Elements e = ct_image();
  e[tag(0x0008, 0x0005)] = {"CS", "ISO_IR 192"};
  e[tag(0x0009, 0x0010)] = {"LO", "ACME 1"};                 // a private creator
  e[tag(0x0009, 0x1001)] = {"OB", std::string(10, '\x7F')};  // private, binary
  e[tag(0x0010, 0x21B0)] = {"LT", std::string(3000, 'x')};
  e[tag(0x0008, 0x0008)] = {"CS", "ORIGINAL\\PRIMARY"};
  e[tag(0x0008, 0x0010)] = {"SH", "RECOG"};  // a retired attribute
  e[tag(0x0008, 0x1030)] = {"LO",
                            " \0a\x01"
                            "b\tc\r\nd\x1F "s};
  std::string accents;
  for (int k = 0; k < 600; ++k) accents += "é";  // 600 characters in 1,200 bytes
  e[tag(0x0008, 0x103E)] = {"LO", accents};
  e[tag(0x0010, 0x1002)] = {"SQ", test::items({"", ""})};
  const auto f = parse(e, {.sop_instance = ""});
  ASSERT_TRUE(f) << f.error();
  struct Expected {
    const char* tag;
    const char* name;
    const char* vr;
    std::string value;
  };
  const Expected expected[] = {
      {"(0002,0001)", "File meta information version", "OB", "[2 bytes]"},
      // An empty meta UID takes the data set's.
      {"(0002,0003)", "Media storage SOP instance UID", "UI", "1.2.3.4.5.6"},
      {"(0002,0010)", "Transfer syntax UID", "UI", "1.2.840.10008.1.2.1"},
      {"(0008,0008)", "Image type", "CS", "ORIGINAL\\PRIMARY"},
      {"(0008,0010)", "Recognition code", "SH", "RECOG"},
      {"(0008,1030)", "Study description", "LO", "ab\tc\r\nd"},
      {"(0009,0010)", "Private creator", "LO", "ACME 1"},
      {"(0009,1001)", "DICOM attribute", "OB", "[10 bytes]"},
      {"(0010,1002)", "Other patient I ds sequence", "SQ", "Sequence (2 items)"},
      {"(0010,21b0)", "Additional patient history", "LT", "[3,000 bytes]"},
      {"(0028,0010)", "Rows", "US", "4"},
  };
  for (const Expected& x : expected) {
    const TagRow* r = row(*f, x.tag);
    ASSERT_NE(r, nullptr) << x.tag;
    EXPECT_EQ(r->name, x.name) << x.tag;
    EXPECT_EQ(r->vr, x.vr) << x.tag;
    EXPECT_EQ(r->value, x.value) << x.tag;
  }
  const TagRow* cut = row(*f, "(0008,103e)");
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->value, accents.substr(0, 2 * 512));
  EXPECT_EQ(row(*f, "(7fe0,0010)"), nullptr);
  EXPECT_TRUE(std::is_sorted(f->tags.begin(), f->tags.end(),
                             [](const TagRow& a, const TagRow& b) { return a.tag < b.tag; }));
  expect_storable(*f, "tag rows");
}

TEST(DicomIntake, TagDisplayNames) {
  EXPECT_EQ(tag_display_name(0x0028, 0x1053), "Rescale slope");
  EXPECT_EQ(tag_display_name(0x0002, 0x0002), "Media storage SOP class UID");
  EXPECT_EQ(tag_display_name(0x0018, 0x0086), "Echo numbers");
  EXPECT_EQ(tag_display_name(0x6000, 0x3000), "Overlay data");     // a repeating group
  EXPECT_EQ(tag_display_name(0x0029, 0x1010), "DICOM attribute");  // private
  EXPECT_EQ(tag_display_name(0x0029, 0x0010), "Private creator");
  EXPECT_EQ(tag_display_name(0x0008, 0x0003), "DICOM attribute");
}

// Latin-1 bytes in a file that declares no character set: the bytes that are not ASCII
// cannot be decoded and become U+FFFD, so the record stores and reads back.
TEST(DicomIntake, UndeclaredLatin1BecomesReplacementCharacters) {
  const auto f = parse(test::read_bytes(test::kFixtures + "/latin1.dcm"));
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->instance.patientName, "M\uFFFDller J\uFFFDrgen");
  EXPECT_EQ(f->instance.studyDescription, "Sch\uFFFDdel");
  EXPECT_EQ(row(*f, "(0010,0010)")->value, "M\uFFFDller^J\uFFFDrgen");
  expect_storable(*f, "latin1.dcm");
}

// A multi-frame single bit secondary capture is an image of the library like any other:
// its study, frames and tags are kept (its frames are refused when they are decoded).
TEST(DicomIntake, SingleBitImagesAreAccepted) {
  const auto f = parse(test::read_bytes(test::kFixtures + "/single_bit.dcm"));
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->instance.modality, "SC");
  EXPECT_EQ(f->instance.frames, 3u);
  EXPECT_EQ(f->instance.patientName, "Single Bit");
  EXPECT_EQ(f->instance.studyDescription, "Scanned form");
  ASSERT_NE(row(*f, "(0028,0100)"), nullptr);
  EXPECT_EQ(row(*f, "(0028,0100)")->value, "1");
  EXPECT_EQ(row(*f, "(0008,0016)")->value, "1.2.840.10008.5.1.4.1.1.7.1");
  expect_storable(*f, "single_bit.dcm");
}

// An image accepted with its pixel module's integers stored under other VRs must show
// too: it decodes as the same image stored as US, and its listing keeps the file's VRs.
TEST(DicomIntake, PixelModuleIntegersOfOtherVrsDecode) {
  std::string pixels;
  for (int i = 0; i < 16; ++i) pixels += u16(static_cast<std::uint16_t>(0x0FF0 + i));
  Elements us = ct_image();
  us[tag(0x0028, 0x0002)] = {"US", u16(1)};
  us[tag(0x0028, 0x0004)] = {"CS", "MONOCHROME2 "};
  us[tag(0x0028, 0x0101)] = {"US", u16(12)};
  us[tag(0x0028, 0x0103)] = {"US", u16(1)};
  us[tag(0x7FE0, 0x0010)] = {"OW", pixels};
  Elements other = us;
  other[tag(0x0028, 0x0002)] = {"IS", "1 "};
  other[tag(0x0028, 0x0010)] = {"IS", "4 "};
  other[tag(0x0028, 0x0011)] = {"UL", test::u32(4)};
  other[tag(0x0028, 0x0100)] = {"IS", "16"};
  other[tag(0x0028, 0x0101)] = {"SS", u16(12)};
  other[tag(0x0028, 0x0103)] = {"IS", "1"};
  const std::vector<std::uint8_t> us_bytes = part10(us), other_bytes = part10(other);
  const auto expected = DicomFile::read(us_bytes);
  const auto file = DicomFile::read(other_bytes);
  ASSERT_TRUE(expected && file);
  const auto want = expected->decode_frame(0);
  const auto got = file->decode_frame(0);
  ASSERT_TRUE(want) << want.error();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->rows, 4u);
  EXPECT_EQ(got->columns, 4u);
  EXPECT_EQ(got->bits_allocated, 16u);
  EXPECT_EQ(got->bits_stored, 12u);
  EXPECT_EQ(got->pixel_representation, 1u);
  EXPECT_EQ(got->bytes, want->bytes);
  const Element* rows = file->find({0x0028, 0x0010});
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->vr_name(), "IS");
  EXPECT_EQ(file->first_unsigned(*rows), 4u);
  ASSERT_TRUE(parse(other));
  EXPECT_EQ(row(*parse(other), "(0028,0010)")->vr, "IS");
}

// An integer string's first value reads as an unsigned number: white space around it
// trimmed, one "+" allowed, nothing else; a value beyond 32 bits is none.
TEST(DicomIntake, ReadsTheFirstUnsignedValueOfIntegerStrings) {
  const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
      {"42", 42},
      {" +7 ", 7},
      {"0007", 7},
      {"4294967295", UINT32_MAX},
      {"4294967296", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"3\\9", 3},
      {"1 2", std::nullopt},
      {"+-1", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    Elements e = ct_image();
    e[tag(0x0020, 0x0013)] = {"IS", text};
    const std::vector<std::uint8_t> bytes = part10(e);
    const auto file = DicomFile::read(bytes);
    ASSERT_TRUE(file) << text;
    const Element* number = file->find({0x0020, 0x0013});
    ASSERT_NE(number, nullptr) << text;
    EXPECT_EQ(file->first_unsigned(*number), expected) << text;
  }
}

// Every file that pydicom ships (its DICOM files and the rest): a refusal where expected,
// and for every accepted one a record that stores and reads back.
TEST(DicomIntake, PydicomFiles) {
  const std::map<std::string, std::string> refused = {
      {"ExplVR_BigEndNoMeta.dcm", "Not a readable DICOM Part 10 file."},
      {"MR_truncated.dcm", "Not a readable DICOM Part 10 file."},
      {"rtplan_truncated.dcm", "Not a readable DICOM Part 10 file."},
      {"rtstruct.dcm", "Not a readable DICOM Part 10 file."},  // no "DICM"
      {"README.txt", "Not a readable DICOM Part 10 file."},
      {"test-SR.dcm", "No supported pixel data (document, report, or index)."},
      {"rtplan.dcm", "No supported pixel data (document, report, or index)."},
      {"waveform_ecg.dcm", "No supported pixel data (document, report, or index)."},
      {"rtdose.dcm",
       "Unsupported DICOM object. Enhanced CT/MR, SEG, RT, WSI and video are not supported."},
      {"liver_1frame.dcm",
       "Unsupported DICOM object. Enhanced CT/MR, SEG, RT, WSI and video are not supported."},
      {"SC_rgb_rle_2frame.dcm",  // multi-frame secondary capture, modality OT
       "Only conventional ultrasound and secondary-capture multiframe objects are supported."},
      // A real DICOMDIR names its class in the meta group only, not in the data set.
      {"dicomdirtests/DICOMDIR", "No supported pixel data (document, report, or index)."},
  };
  const std::map<std::string, std::string> units = {
      {"CT_small.dcm", "HU"}, {"MR_small.dcm", "a.u."}, {"image_dfl.dcm", "a.u."}};
  // An implicit VR data set under JPEG Baseline; a fragment that holds the bytes of a
  // sequence delimiter.
  const std::set<std::string> imported = {"SC_rgb_jpeg.dcm",
                                          "JPEG2000-embedded-sequence-delimiter.dcm"};
  std::size_t accepted = 0;
  std::set<std::string> seen;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(test::kPydicom)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    const std::vector<std::uint8_t> bytes = test::read_bytes(path);
    const std::string name = std::filesystem::relative(entry.path(), test::kTestFiles).string();
    const auto f = parse_dicom_file(bytes, name);
    if (const auto it = refused.find(name); it != refused.end()) {
      seen.insert(name);
      EXPECT_FALSE(f) << name;
      if (!f) {
        EXPECT_EQ(f.error(), it->second) << name;
      }
    }
    if (!f) {
      const bool dicm =
          bytes.size() > 131 && std::string(bytes.begin() + 128, bytes.begin() + 132) == "DICM";
      if (!dicm) {
        EXPECT_EQ(f.error(), "Not a readable DICOM Part 10 file.") << name;
      }
      continue;
    }
    ++accepted;
    if (imported.contains(name)) seen.insert(name);
    expect_storable(*f, name);
    if (const auto it = units.find(name); it != units.end()) {
      seen.insert(name);
      EXPECT_EQ(f->instance.intensityUnit, it->second) << name;
    }
  }
  EXPECT_EQ(seen.size(), refused.size() + units.size() + imported.size());
  EXPECT_GT(accepted, 60u);
}

// The images of pydicom's "dicomdirtests" against pydicom's own reading of them
// (tests/protocol/dicom/fixtures/dicomdirtests.json).
TEST(DicomIntake, DicomdirImagesMatchPydicom) {
  const auto records =
      json::from_json<std::vector<Instance>>(test::read_text(LUMIVANE_DICOMDIR_FIXTURE));
  ASSERT_TRUE(records) << records.error().message();
  for (Instance expected : *records) {
    const auto f =
        parse_dicom_file(test::read_bytes(test::kTestFiles + "/dicomdirtests/" + expected.fileName),
                         expected.fileName);
    ASSERT_TRUE(f) << expected.fileName << ": " << f.error();
    std::replace(expected.patientName.begin(), expected.patientName.end(), '^', ' ');
    if (expected.modality.empty()) expected.modality = "OT";
    expected.stackKey = f->instance.stackKey;
    expected.intensityUnit = f->instance.intensityUnit;
    EXPECT_EQ(f->instance, expected) << expected.fileName;
  }
}

}  // namespace
}  // namespace lumivane::core::dicom
