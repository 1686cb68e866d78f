/*
 * Tests reading the catalogue of packs and parts, checking that its entries fit together, and
 * writing licences and install markers. Reading and checking are separate steps: `read_catalog`
 * judges keys, types and presence, while `check_catalog` takes a catalogue already read and looks
 * at references, addresses, digests and paths. The built-in catalogue serves as the good sample
 * that gets spoiled one fault at a time. Reading rules are tried on a minimal text built by two
 * helpers, and single records are read through a `TextReader`.
 */
#include "protocol/local/catalog.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

namespace lumivane::local {
namespace {

// A pack with its eight required keys, spliced into a catalogue around `pack`.
constexpr std::string_view kLicence =
    R"({"name":"MIT","url":"https://spdx.org/licenses/MIT.html","commercial":true})";

// `extra` lands after `parts`, the last required key, so it must start with a comma or be empty.
// Repeating a key already present, such as `id`, is how a duplicate is made.
std::string pack_text(std::string_view extra = "") {
  return R"({"id":"p","kind":"assistant","name":"P","maker":"M","summary":"S","licence":)" +
         std::string(kLicence) + R"(,"ramBytes":5700000000,"parts":["a"])" + std::string(extra) +
         "}";
}

// `part_extra` goes inside the single part, after its `files`, again with a leading comma. The
// part's id is "a", the one the pack from `pack_text` lists.
std::string catalog_text(std::string_view pack, std::string_view part_extra = "") {
  return R"({"schema":1,"packs":[)" + std::string(pack) +
         R"(],"parts":[{"id":"a","name":"A","licence":)" + std::string(kLicence) +
         R"(,"install":"none","files":{"any":[{"name":"f.gguf","url":null,"bytes":1,"sha256":null}]})" +
         std::string(part_extra) + "}]}";
}

TEST(LocalCatalog, BuiltInCatalogueReadsAndHoldsTogether) {
  auto read = read_catalog(builtin_catalog_text());
  ASSERT_TRUE(read) << read.error().message();
  const Catalog& catalog = *read;
  EXPECT_TRUE(check_catalog(catalog)) << check_catalog(catalog).error();
  // Comparing addresses shows that repeated calls return the same object rather than reading the
  // text again into a new one; the next line checks that it equals a fresh read.
  EXPECT_EQ(&load_local_catalog(), &load_local_catalog());
  EXPECT_EQ(load_local_catalog(), catalog);

  // These two stop the test on a wrong size, because the lines below index into the lists.
  ASSERT_EQ(catalog.packs.size(), 3u);
  ASSERT_EQ(catalog.parts.size(), 6u);
  EXPECT_EQ(catalog.packs[0].id, "qwen3.5-4b");
  EXPECT_EQ(catalog.packs[0].maker, "Qwen team, Alibaba Cloud \u00b7 GGUF by ggml-org");
  EXPECT_EQ(catalog.packs[0].model->imageMaxTokens, 256u);
  EXPECT_EQ(catalog.packs[2].kind, PackKind::segmentation);
  EXPECT_EQ(catalog.packs[2].segmentation->weights, "totalsegmentator-weights-fast");

  // Digests are kept per file; none is trusted without one, and none is made up.
  std::size_t files = 0;
  for (const Part& part : catalog.parts) {
    for (const auto& [platform, entries] : part.files) {
      for (const FileEntry& f : entries) {
        ++files;
        // A file counts as recorded when its address, size and digest are all present; lacking one
        // of them must make `recorded()` false.
        EXPECT_EQ(f.recorded(), f.url && f.bytes && f.sha256) << f.name;
      }
    }
  }
  // The sum is 95. Its largest term, 83, is the size of the Windows list of `parts[4]` checked
  // below.
  EXPECT_EQ(files, 4u + 2 + 2 + 3 + 83 + 1);
  const Part& env = catalog.parts[4];
  EXPECT_EQ(env.install, InstallKind::wheels);
  EXPECT_EQ(env.python, "python-3.12");
  EXPECT_EQ(env.files.at("windows-x86_64").size(), 83u);
  EXPECT_EQ(catalog.parts[0].entry.at("windows-x86_64"), "llama-server.exe");
  // An entry is a path inside the part's folder and may go through a subfolder, written with a
  // forward slash.
  EXPECT_EQ(catalog.parts[0].entry.at("linux-x86_64"), "llama-b12359/llama-server");
  EXPECT_EQ(catalog.parts[0].files.at("linux-x86_64")[0].bytes, 23'311'084u);
}

TEST(LocalCatalog, StructureCheckFindsEachKindOfFault) {
  const Catalog good = *read_catalog(builtin_catalog_text());
  const struct {
    const char* what;
    // A fragment of the expected message, not the whole, so several faults can share one, as the
    // repeated pack, part and file do with "listed twice".
    const char* says;
    // Makes one change to a catalogue that is otherwise good. References are tested at two levels:
    // "nothing" is not in the catalogue at all, while "python-3.12" is a part of it but does not
    // belong to the first pack.
    std::function<void(Catalog&)> spoil;
  } cases[] = {
      {"format version", "format version", [](Catalog& c) { c.schema = 2; }},
      {"pack id twice", "listed twice", [](Catalog& c) { c.packs[1].id = c.packs[0].id; }},
      {"part id twice", "listed twice", [](Catalog& c) { c.parts[1].id = c.parts[0].id; }},
      {"unknown pack part", "not a part of the catalogue",
       [](Catalog& c) { c.packs[0].parts.push_back("nothing"); }},
      {"server not a part", "not a part of the catalogue",
       [](Catalog& c) { c.packs[0].model->server = "nothing"; }},
      {"server not the pack's", "not one of its parts",
       [](Catalog& c) { c.packs[0].model->part = "python-3.12"; }},
      {"gguf not in its part", "does not have",
       [](Catalog& c) { c.packs[1].model->gguf = "other.gguf"; }},
      {"env not a part", "not a part of the catalogue",
       [](Catalog& c) { c.packs[2].segmentation->env = "nothing"; }},
      {"python not a part", "the Python part", [](Catalog& c) { c.parts[4].python = "python-9"; }},
      {"plain http", "not https",
       [](Catalog& c) { c.parts[1].files["any"][0].url = "http://example.org/f"; }},
      {"user in address", "not https",
       [](Catalog& c) { c.parts[1].files["any"][0].url = "https://u:p@example.org/f"; }},
      {"licence address", "licence address",
       [](Catalog& c) { c.packs[0].licence.url = "spdx.org/licenses/MIT"; }},
      {"upper-case digest", "digest",
       [](Catalog& c) { c.parts[1].files["any"][0].sha256 = std::string(64, 'A'); }},
      {"short digest", "digest",
       [](Catalog& c) { c.parts[1].files["any"][0].sha256 = std::string(63, 'a'); }},
      {"file name with folder", "plain file name",
       [](Catalog& c) { c.parts[1].files["any"][0].name = "../f.gguf"; }},
      {"file listed twice", "listed twice",
       [](Catalog& c) { c.parts[1].files["any"].push_back(c.parts[1].files["any"][0]); }},
      {"part folder", "plain folder name", [](Catalog& c) { c.parts[5].id = ".."; }},
      {"entry leaves folder", "leaves its folder",
       [](Catalog& c) { c.parts[0].entry["linux-x86_64"] = "../bin/sh"; }},
      {"absolute entry", "leaves its folder",
       [](Catalog& c) { c.parts[0].entry["linux-x86_64"] = "/bin/sh"; }},
      {"backslash entry", "leaves its folder",
       [](Catalog& c) { c.parts[3].entry["windows-x86_64"] = "python\\x.exe"; }},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps faults from adding up; otherwise an earlier one could be
    // reported in place of the one under test.
    Catalog spoiled = good;
    c.spoil(spoiled);
    auto checked = check_catalog(spoiled);
    // This has to stop the test, since `error()` on the next line may be read only after a
    // failure.
    ASSERT_FALSE(checked) << c.what;
    EXPECT_NE(checked.error().find(c.says), std::string::npos) << c.what << ": " << checked.error();
  }
  // The counterpart to the digest and address cases: 64 lower-case hex digits and an https address
  // pass the check, and the entry then counts as recorded.
  Catalog digested = good;
  digested.parts[1].files["any"][0].sha256 = std::string(64, 'f');
  digested.parts[1].files["any"][0].url = "https://example.org/f";
  EXPECT_TRUE(check_catalog(digested));
  EXPECT_TRUE(digested.parts[1].files["any"][0].recorded());
}

// Keys left out take one of two forms: `speed`, `rank`, `notes` and `entry` become empty or zero,
// whereas `model`, `segmentation` and `python` become empty optionals.
TEST(LocalCatalog, PackWithOnlyItsRequiredKeys) {
  auto c = read_catalog(catalog_text(pack_text()));
  ASSERT_TRUE(c) << c.error().message();
  const Pack& p = c->packs[0];
  EXPECT_EQ(p.speed, "");
  EXPECT_FALSE(p.model);
  EXPECT_FALSE(p.segmentation);
  EXPECT_EQ(p.rank, 0u);
  // 5,700,000,000 is above 4,294,967,295, the largest 32-bit value, so this also shows that the
  // size is not cut to 32 bits.
  EXPECT_EQ(p.ramBytes, 5'700'000'000u);
  EXPECT_EQ(p.licence.notes, "");
  EXPECT_TRUE(c->parts[0].entry.empty());
  EXPECT_FALSE(c->parts[0].python);
}

// Null is accepted for `model`, `segmentation` and `python`, but refused for `speed`, `rank` and
// `entry`, which may be absent but not null. `rank` must fit 32 bits and be written as an integer,
// so `1.0` fails. The positional form lists schema, packs and parts, and none of the three may be
// dropped.
TEST(LocalCatalog, ReadingRulesAndRefusals) {
  const struct {
    std::string text;
    bool reads;
    const char* note;
  } cases[] = {
      {catalog_text(pack_text(R"(,"model":null,"segmentation":null)")), true, "null model"},
      {catalog_text(pack_text(R"(,"speed":null)")), false, "null speed"},
      {catalog_text(pack_text(R"(,"rank":null)")), false, "null rank"},
      {catalog_text(pack_text(R"(,"rank":4294967296)")), false, "rank too big"},
      {catalog_text(pack_text(R"(,"rank":-1)")), false, "negative rank"},
      {catalog_text(pack_text(R"(,"rank":1.0)")), false, "rank with fraction"},
      {catalog_text(pack_text(R"(,"rank":4294967295)")), true, "largest rank"},
      {catalog_text(pack_text(R"(,"colour":"red")")), false, "unknown pack key"},
      {catalog_text(pack_text(R"(,"id":"q")")), false, "repeated pack key"},
      {catalog_text(pack_text(), R"(,"python":null)"), true, "null python"},
      {catalog_text(pack_text(), R"(,"entry":null)"), false, "null entry"},
      {catalog_text(pack_text(), R"(,"install":"x")"), false, "repeated install"},
      {catalog_text(pack_text()) + " \n", true, "trailing whitespace"},
      {catalog_text(pack_text()) + "x", false, "trailing text"},
      {R"({"schema":1,"packs":[],"parts":[],"comment":""})", false, "unknown catalogue key"},
      {R"([1,[],[]])", true, "positional catalogue"},
      {R"([1,[]])", false, "short positional catalogue"},
  };
  for (const auto& c : cases) {
    auto read = read_catalog(c.text);
    // The message is asked for just when reading failed; a successful result has no error to
    // print.
    EXPECT_EQ(read.has_value(), c.reads) << c.note << ": " << (read ? "" : read.error().message());
  }
  auto unknown = read_catalog(catalog_text(pack_text(R"(,"colour":"red")")));
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().reason.find(R"(unknown field `colour`, expected one of `id`)"),
            std::string::npos)
      << unknown.error().reason;
}

TEST(LocalCatalog, RecordsInTheirOwnFormsAtTheReaderPosition) {
  const auto entry = [](std::string_view t) {
    json::TextReader r(t);
    return read_file_entry(r);
  };
  // Array form follows the order name, url, bytes, sha256. The next two lines show that three or
  // five elements are refused.
  EXPECT_TRUE(entry(R"(["f","https://h/f",3,"ab"])"));
  EXPECT_FALSE(entry(R"(["f","https://h/f",3])"));
  EXPECT_FALSE(entry(R"(["f","https://h/f",3,"ab","x"])"));
  EXPECT_FALSE(entry(R"({"name":"f","name":"g","url":null,"bytes":1,"sha256":null})"));
  // A nullable key must still be present: `url` and `sha256` may be null here, but leaving out
  // `bytes` fails.
  EXPECT_FALSE(entry(R"({"name":"f","url":null,"sha256":null})"));

  json::TextReader licence(R"(["MIT","https://spdx.org/licenses/MIT.html",true])");
  // The array stops after three elements, and `notes` becomes empty. Given as null in the object
  // form below, it is refused.
  EXPECT_EQ(read_licence(licence),
            (Licence{"MIT", "https://spdx.org/licenses/MIT.html", true, ""}));
  json::TextReader null_notes(R"({"name":"MIT","url":"u","commercial":true,"notes":null})");
  EXPECT_FALSE(read_licence(null_notes));

  const auto kind = [](std::string_view t) {
    json::TextReader r(t);
    return read_pack_kind(r);
  };
  EXPECT_EQ(kind(R"("segmentation")"), PackKind::segmentation);
  EXPECT_FALSE(kind(R"("Assistant")"));
  const auto install = [](std::string_view t) {
    json::TextReader r(t);
    return read_install_kind(r);
  };
  // An enumeration may also be an object with the name as its key, provided the value is null;
  // `{"wheels":1}` fails.
  EXPECT_EQ(install(R"({"wheels":null})"), InstallKind::wheels);
  EXPECT_FALSE(install(R"({"wheels":1})"));

  json::TextReader files(
      R"({"server":"s","part":"p","gguf":"g","mmproj":"m","contextTokens":8192})");
  auto model = read_model_files(files);
  ASSERT_TRUE(model);
  EXPECT_FALSE(model->imageMaxTokens);
  json::TextReader seg(R"(["env","weights"])");
  EXPECT_EQ(read_segmentation_parts(seg), (SegmentationParts{"env", "weights"}));

  // A platform key given twice keeps the later list.
  const std::string part_text =
      R"({"id":"a","name":"A","licence":)" + std::string(kLicence) +
      R"(,"install":"unpack","files":{"any":[],"any":[["g","https://h/g",2,"cd"]]}})";
  // The text is held in a named string, here and for the pack below, so it stays alive as long as
  // the reader uses it.
  json::TextReader part(part_text);
  auto p = read_part(part);
  ASSERT_TRUE(p) << p.error().message();
  // The first "any" list is empty and the second has one entry. A size of 1 fits both replacing
  // and joining, but the rule is that the later list stands.
  ASSERT_EQ(p->files.at("any").size(), 1u);
  EXPECT_EQ(p->files.at("any")[0].name, "g");
  const std::string one_pack = pack_text();
  json::TextReader pack(one_pack);
  EXPECT_TRUE(read_pack(pack));
}

TEST(LocalCatalog, LicenceAndMarkerAreWrittenCompactly) {
  json::Writer w;
  serialize_licence(w, {"Apache-2.0", "https://spdx.org/licenses/Apache-2.0.html", true, ""});
  // Empty `notes` are still written, although a reader accepts a licence without them.
  EXPECT_EQ(w.take(), R"({"name":"Apache-2.0","url":"https://spdx.org/licenses/Apache-2.0.html",)"
                      R"("commercial":true,"notes":""})");

  const Marker marker{"linux-x86_64", {"a.tar.gz", "b.whl"}};
  const std::string text = serialize_install_marker(marker);
  EXPECT_EQ(text, R"({"platform":"linux-x86_64","files":["a.tar.gz","b.whl"]})");
  EXPECT_EQ(read_install_marker(text), marker);
  // The marker skips keys it does not know, but needs both of its own.
  EXPECT_EQ(
      read_install_marker(R"({"files":["a.tar.gz","b.whl"],"by":1,"platform":"linux-x86_64"})"),
      marker);
  EXPECT_FALSE(read_install_marker(R"({"platform":"linux-x86_64"})"));
  // The byte 0xFF cannot occur in UTF-8, so the marker is refused even though its structure is
  // complete. An ordinary literal is used because a raw one would not turn `\xff` into that byte.
  EXPECT_FALSE(read_install_marker("{\"platform\":\"\xff\",\"files\":[]}"));
}

}  // namespace
}  // namespace lumivane::local
