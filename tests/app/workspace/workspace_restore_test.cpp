/*
 * Builds workspace archives in memory, writes them to the test's own directory, runs the restore
 * command on them and compares the reply with the expected JSON or error text. Most archives start
 * from CtArchive: a test changes its bytes, record or manifest, turns the result into ZIP entries
 * and hands these to write_archive. Where a restore must change nothing, snapshot is taken before
 * and after and the two strings must be equal. The manifest entry is a copy made at the time of
 * the call, so a later change to the manifest needs a new entry.
 */
#include "core/workspace/workspace_restore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/dicom/content_hash.h"
#include "core/library/workspace_rows.h"
#include "core/workspace/workspace_store.h"
#include "protocol/workspace/archive_manifest.h"
#include "tests/app/workspace/archive_fixture.h"
#include "tests/core/archive/zip_builder.h"

namespace lumivane::app {
namespace {

using namespace testing;
namespace zb = core::archive::testing;
using zb::Bytes;

const std::filesystem::path kCt = kPydicomFiles / "CT_small.dcm";

// Copies byte for byte by iterator range, so zero bytes inside an image do not end the string
// early.
std::string text_of(const Bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}

// The content hash goes into both the file name and the hash field. A test that changes image
// bytes has to call this again, or the archive is refused for a mismatch before it reaches the
// check the test is about.
workspace::FileRecord record_of(const Bytes& image, const std::string& sop) {
  const std::string hash = core::dicom::content_hash(image);
  return {"dicom/" + hash + ".dcm", hash, sop};
}

// Gives a version 1 manifest whose workspace holds nothing but the default navigation. A restore
// of it therefore reports 0 annotations, key images and notes unless a test adds some.
workspace::Manifest manifest_of(std::vector<workspace::FileRecord> files) {
  workspace::Manifest m{"Lumivane", "workspace", 1, {}, std::move(files)};
  m.workspace.navigation = core::workspace::default_navigation();
  return m;
}

// The name can be overridden so that a case can put a good manifest in the wrong place in the
// archive. The result of the writer is dereferenced unchecked, so the manifest passed in must be
// one that can be written.
zb::Entry manifest_entry(const workspace::Manifest& m,
                         const std::string& name = "lumivane-workspace.json") {
  return zb::stored(name, *workspace::write_manifest_json(m));
}

zb::Entry image_entry(const workspace::FileRecord& record, const Bytes& bytes) {
  return zb::stored(record.name, text_of(bytes));
}

// An archive of the CT image and its manifest, as a backup writes it.
struct CtArchive {
  // Members are initialised in the order they are declared, and each one here after the first
  // reads those above it: image, then sop, then record, then manifest. Moving one up would make it
  // read a member that does not exist yet.
  Bytes image = read_bytes(kCt);
  std::string sop = core::dicom::parse_dicom_file(image, "ct")->instance.sopUID;
  workspace::FileRecord record = record_of(image, sop);
  workspace::Manifest manifest = manifest_of({record});
  // The positions matter to the tests: 0 is the manifest, 1 the image and 2 the notice. The list
  // is built from the current members at each call.
  std::vector<zb::Entry> entries() const {
    return {manifest_entry(manifest), image_entry(record, image),
            zb::stored("RESEARCH-USE.txt", "notice")};
  }
};

// A second call with the same name replaces the earlier file, which lets a loop reuse the default.
// The stream is a temporary, so it is flushed and closed at the end of its statement, before the
// path is returned.
std::filesystem::path write_archive(TestApp& t, const std::vector<zb::Entry>& entries,
                                    const std::string& name = "hostile.zip") {
  const auto path = t.dir() / name;
  const Bytes bytes = zb::build({.entries = entries});
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

// The library and the saved workspace, as the page would see them.
std::string snapshot(TestApp& t) {
  // Joins two raw JSON replies. The string is only meant for comparison with another snapshot of
  // the same app; it is not a JSON document itself.
  return t.call("list_studies").json + t.call("workspace_load").json;
}

TEST(WorkspaceRestore, HostileArchivesAreRefusedBeforeAnyWrite) {
  const CtArchive ct;
  // Works on a fresh copy of the archive, so one case cannot leak into the next. The entries are
  // made before the change runs, which is why a case that edits the manifest must also replace
  // e[0].
  auto with = [&](auto change) {
    CtArchive a = ct;
    std::vector<zb::Entry> entries = a.entries();
    change(a, entries);
    return entries;
  };
  // Flipping the lowest bit of the last byte keeps the size and changes the hash. The entry is
  // later built from these bytes, so its CRC-32 fits them and the manifest's hash is what catches
  // the change.
  Bytes tampered = ct.image;
  tampered[tampered.size() - 1] ^= 1;
  // The UIDs 1, 2 and 3 belong to no image in the archive or in the empty library, so the key
  // image has nothing to point at.
  const std::string far_key_image =
      R"({"id":"k","name":"K","view":{"target":{"studyUID":"1",)"
      R"("seriesUID":"2","instanceUID":"3","frame":1}},"createdAt":""})";
  // Each case breaks one good archive and names the exact refusal. The entry limit case fills the
  // list from 3 entries up to 2014, one more than the 2013 allowed. The damaged entry is the
  // notice, which the manifest does not list, so the checksum test covers more than the listed
  // images.
  const struct {
    std::string name;
    std::vector<zb::Entry> entries;
    std::string want;
  } cases[] = {
      {"traversal name", with([](CtArchive& a, auto& e) {
         // The hash stays correct here; the path that climbs out of the dicom folder is what must
         // be refused.
         a.manifest.files[0].name = "dicom/../../" + a.record.hash + ".dcm";
         e[0] = manifest_entry(a.manifest);
       }),
       "This is not a valid Lumivane workspace archive."},
      {"upper-case hash", with([](CtArchive& a, auto& e) {
         a.manifest.files[0].hash[0] = 'A';
         e[0] = manifest_entry(a.manifest);
       }),
       "This is not a valid Lumivane workspace archive."},
      {"manifest in a folder", with([](CtArchive& a, auto& e) {
         e[0] = manifest_entry(a.manifest, "x/lumivane-workspace.json");
       }),
       "This file is not a Lumivane backup."},
      {"two manifests",
       with([](CtArchive& a, auto& e) { e.push_back(manifest_entry(a.manifest)); }),
       "This is not a valid Lumivane workspace archive."},
      {"version 2", with([](CtArchive& a, auto& e) {
         a.manifest.version = 2;
         e[0] = manifest_entry(a.manifest);
       }),
       "This is not a valid Lumivane workspace archive."},
      {"an image entry twice", with([](CtArchive&, auto& e) { e.push_back(e[1]); }),
       "The workspace contains duplicate file identifiers."},
      {"a SOP instance UID twice", with([](CtArchive& a, auto& e) {
         // The copy keeps the SOP instance UID and takes another name, 64 zeros. No entry of that
         // name is in the archive, yet the expected text speaks of duplicates, so that check must
         // report ahead of the one for missing files.
         workspace::FileRecord other = a.record;
         other.name = "dicom/" + std::string(64, '0') + ".dcm";
         a.manifest.files.push_back(other);
         e[0] = manifest_entry(a.manifest);
       }),
       "The workspace contains duplicate file identifiers."},
      {"an image missing", with([](CtArchive&, auto& e) { e.erase(e.begin() + 1); }),
       "The workspace is missing a DICOM file."},
      {"a tampered image",
       with([&](CtArchive& a, auto& e) { e[1] = image_entry(a.record, tampered); }),
       "A workspace image does not match its manifest."},
      {"a reference to another image", with([&](CtArchive& a, auto& e) {
         a.manifest.workspace.keyImages.push_back(
             *json::from_json<workspace::KeyImage>(far_key_image));
         e[0] = manifest_entry(a.manifest);
       }),
       "The workspace refers to a missing image or an invalid frame. Nothing was imported."},
      {"a huge manifest", with([](CtArchive& a, auto& e) {
         // The padding goes in at index 1, just after the opening brace, so the text is still one
         // well-formed JSON object. The filler alone is 10 MiB, which puts the whole manifest
         // above that size.
         std::string text = *workspace::write_manifest_json(a.manifest);
         text.insert(1, R"("padding":")" + std::string(10 * 1024 * 1024, 'x') + R"(",)");
         e[0] = zb::stored("lumivane-workspace.json", text);
       }),
       "This is not a valid Lumivane workspace archive."},
      {"one entry past the limit", with([](CtArchive&, auto& e) {
         while (e.size() < 2014) e.push_back(zb::stored("extra/" + std::to_string(e.size()), ""));
       }),
       "ZIP exceeds 2013 entries."},
      {"one byte past the expanded limit", with([](CtArchive&, auto& e) {
         // Sums the sizes of the three real entries first, so that the padding below can land on
         // the exact total.
         std::uint64_t declared = 0;
         for (const zb::Entry& entry : e) declared += entry.uncompressed;
         const std::uint32_t mib256 = 256u * 1024 * 1024;
         // Three entries declare 256 MiB each, 768 MiB together. The fourth declares 12 MiB + 1
         // byte less the real entries, so the sum is 780 MiB + 1. Only the declared size is
         // altered and the contents stay empty: the file is small, and the refusal has to come
         // from the directory's figures.
         for (int i = 0; i < 4; ++i) {
           zb::Entry big = zb::stored("big/" + std::to_string(i), "");
           big.uncompressed = i < 3 ? mib256
                                    : static_cast<std::uint32_t>(780ull * 1024 * 1024 + 1 -
                                                                 3ull * mib256 - declared);
           e.push_back(big);
         }
       }),
       "Expanded ZIP exceeds 780 MiB."},
      {"a damaged entry", with([](CtArchive&, auto& e) { e[2].crc ^= 1; }),
       "ZIP entry \"RESEARCH-USE.txt\" is damaged: its CRC-32 checksum does not match."},
  };
  // One app serves all the cases and the snapshot is taken once, so something left behind by an
  // early case would also show in the later ones.
  TestApp t;
  const std::string before = snapshot(t);
  for (const auto& c : cases) {
    EXPECT_EQ(restore(t, write_archive(t, c.entries)), c.want) << c.name;
    EXPECT_EQ(snapshot(t), before) << c.name;
  }
  // The whole set passes when nothing is wrong with it.
  EXPECT_EQ(restore(t, write_archive(t, ct.entries())).substr(0, 11), R"({"added":1,)");
}

// The archive lists a new MR image before the conflicting CT image. An import that wrote files as
// it went would have added the MR image by the time it met the conflict, and the final snapshot
// would differ.
TEST(WorkspaceRestore, AConflictingImageImportsNothing) {
  TestApp t;
  t.add_images({kCt});
  CtArchive a;
  // The same SOP instance UID with other content in a second image of the archive.
  a.image[a.image.size() - 1] ^= 1;
  // The record is made again for the changed bytes, so the image agrees with its manifest and the
  // clash with the stored image is the one thing left to refuse.
  a.record = record_of(a.image, a.sop);
  const Bytes mr = read_bytes(kPydicomFiles / "MR_small.dcm");
  const auto mr_record = record_of(mr, core::dicom::parse_dicom_file(mr, "mr")->instance.sopUID);
  a.manifest = manifest_of({mr_record, a.record});
  const std::string before = snapshot(t);
  EXPECT_EQ(restore(t, write_archive(t, {manifest_entry(a.manifest), image_entry(mr_record, mr),
                                         image_entry(a.record, a.image)})),
            "An image with this identifier already exists with different contents. Nothing was "
            "imported.");
  EXPECT_EQ(snapshot(t), before);
}

// A file that is no backup is named as such; a backup cut short is a damaged archive.
TEST(WorkspaceRestore, FilesThatAreNoArchivesOrTooLarge) {
  const std::string not_a_backup = "This file is not a Lumivane backup.";
  const Bytes backup = zb::build({.entries = CtArchive().entries()});
  // The photo archive is a sound ZIP with no manifest, so it counts as no backup. The cut file
  // keeps the first half: it still starts like a ZIP but has lost the directory, which a ZIP keeps
  // at its end, and so gets the archive error instead.
  const struct {
    const char* name;
    Bytes bytes;
    std::string want;
  } cases[] = {
      {"notes.txt", zb::bytes_of("not a zip"), not_a_backup},
      {"empty.zip", {}, not_a_backup},
      {"photos.zip",
       zb::build({.entries = {zb::stored("photo.jpg", "jpeg"), zb::stored("README.txt", "x")}}),
       not_a_backup},
      {"cut.zip", Bytes(backup.begin(), backup.begin() + backup.size() / 2),
       "Invalid ZIP directory."},
  };
  TestApp t;
  for (const auto& c : cases) {
    const auto path = t.dir() / c.name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()),
               static_cast<std::streamsize>(c.bytes.size()));
    EXPECT_EQ(restore(t, path), c.want) << c.name;
  }
  // Compares just the 15 characters of the prefix and leaves the rest of the message open.
  EXPECT_EQ(restore(t, t.dir() / "absent.zip").substr(0, 15), "Storage error: ");

  // Growing an empty file by resize fills it with zeros without writing them, which on most file
  // systems takes hardly any disk space. At 780 MiB + 1 byte the size is refused; at exactly 780
  // MiB the size passes and the zeros are then found to be no backup. The limit itself is thus
  // allowed.
  const auto sparse = t.dir() / "huge.zip";
  std::ofstream(sparse).close();
  std::filesystem::resize_file(sparse, 780ull * 1024 * 1024 + 1);
  EXPECT_EQ(restore(t, sparse), "Workspace archive exceeds the library size limit.");
  std::filesystem::resize_file(sparse, 780ull * 1024 * 1024);
  EXPECT_EQ(restore(t, sparse), not_a_backup);
}

// A chosen path that is no regular file (a FIFO, a link to a device) is named as such,
// without waiting for a writer or reading a device without end.
TEST(WorkspaceRestore, AChosenFileThatIsNoRegularFileIsNamedAsSuch) {
  TestApp t;
  // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero has no end,
  // so a command that opened or read first would hang this test. The names differ because the
  // cases share one directory, where mkfifo fails on an existing path.
  const struct {
    const char* command;
    const char* name;
    bool fifo;  // else a link to /dev/zero
  } cases[] = {
      {"workspace_restore", "pipe.zip", true},  {"workspace_restore", "zero.zip", false},
      {"workspace_restore", "pipe.json", true}, {"workspace_restore", "zero.json", false},
      {"share_import", "pipe.enc", true},       {"share_import", "zero.enc", false},
  };
  for (const auto& c : cases) {
    const std::filesystem::path path = t.dir() / c.name;
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << c.name;
    } else {
      std::filesystem::create_symlink("/dev/zero", path);
    }
    // Supplies the path the open dialog will answer with, since these commands take their file
    // from the dialog and not from their arguments.
    t.app().script_open_answer({path});
    const std::string key(43, 'A');
    const CommandReply reply = t.call(
        c.command, std::string(c.command) == "share_import" ? R"({"key":")" + key + "\"}" : "{}");
    EXPECT_EQ(rejection(reply), "Storage error: Not a regular file") << c.command << " " << c.name;
  }
}

TEST(WorkspaceRestore, OneRestoreAtATimeAndNeverBesideAnImport) {
  TestApp t;
  // Claims the import slot by hand, as a running import would hold it, so the restore is refused
  // without a real import and its timing.
  ASSERT_TRUE(t.state().import_cancel.claim().has_value());
  EXPECT_EQ(restore(t, write_archive(t, CtArchive().entries())), "An import is already running.");
  t.state().import_cancel.release(t.state().import_cancel.stop_flag());
  // Reads the archive that the refused call above left under the default name. Its success shows
  // that the refusal did not keep the slot and that releasing it is enough.
  EXPECT_EQ(restore(t, t.dir() / "hostile.zip").substr(0, 11), R"({"added":1,)");
}

TEST(WorkspaceRestore, ACancelledDialogAnswersNull) {
  TestApp t;
  // No answer was scripted for the dialog, which stands for a cancel. The reply is a plain JSON
  // null and not an error.
  EXPECT_EQ(t.call("workspace_restore").json, "null");
}

TEST(WorkspaceRestore, TheMergeKeepsSavedItemsAndRefusesPastTheLimits) {
  TestApp t;
  t.add_images({kCt});
  const dicom::Instance ct = image_of(t, 0);
  // Saves 3000 annotations whose ids start with "saved". The archive below carries 2500 with the
  // same ids, so the merge adds none: the total stays 3000, and the 500 that the archive lacks
  // must survive.
  ASSERT_EQ(put(t, "annotations", annotations_json(3000, ct, "saved")), "null");
  CtArchive a;
  auto read =
      json::from_json<std::vector<workspace::Annotation>>(annotations_json(2500, ct, "saved"));
  a.manifest.workspace.annotations = *read;
  a.manifest.workspace.annotations[0].label = "changed";
  // The count of 2500 is what the archive brought, not what was new. The image is already in the
  // library, so it counts as a duplicate.
  EXPECT_EQ(
      restore(t, write_archive(t, {manifest_entry(a.manifest), image_entry(a.record, a.image)})),
      R"({"added":0,"duplicates":1,"studyIds":[],"annotations":2500,"keyImages":0,)"
      R"("notes":0,"annotationsOnly":false})");
  const auto saved = core::workspace::load_workspace_state(*t.state().library);
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->annotations.size(), 3000u);
  // For an id on both sides the archive's version wins, and the item keeps its place in the list.
  EXPECT_EQ(saved->annotations[0].label, "changed");
  EXPECT_EQ(saved->annotations[1].id, "saved1");

  // With other ids nothing overlaps, so the merge would hold 3000 + 2500 = 5500 annotations. The
  // first restore showed that 2500 in an archive are accepted, so it is the merged total that is
  // refused.
  a.manifest.workspace.annotations =
      *json::from_json<std::vector<workspace::Annotation>>(annotations_json(2500, ct, "other"));
  const std::string before = snapshot(t);
  EXPECT_EQ(
      restore(t, write_archive(t, {manifest_entry(a.manifest), image_entry(a.record, a.image)})),
      "This is not a valid Lumivane workspace archive.");
  EXPECT_EQ(snapshot(t), before);
}

// A saved view map that does not read as a whole is the user's data the page never saw:
// a restore whose backup has no views for it keeps it, still named, as the page's own
// empty map does; the map that reads beside it survives too.
TEST(WorkspaceRestore, AViewMapThatDoesNotReadStaysNamed) {
  // Each map is damaged in two ways: cut to half its length, which is no longer JSON, and wrapped
  // in brackets, which is valid JSON of the wrong shape. Both must be treated alike.
  const struct {
    std::string key;
    std::string other;
    std::string damage;  // the stored body, as SQL of `body`
  } cases[] = {
      {"studyViews", "seriesViews", "substr(body, 1, length(body) / 2)"},
      {"seriesViews", "studyViews", "substr(body, 1, length(body) / 2)"},
      {"studyViews", "seriesViews", "'[' || body || ']'"},
      {"seriesViews", "studyViews", "'[' || body || ']'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " = " + c.damage);
    TestApp t;
    t.add_images({kCt});
    const dicom::Instance ct = image_of(t, 0);
    const std::string view = R"({"target":)" + target_json(ct) + "}";
    const std::string navigation = R"({"screen":"viewer","slots":[)" + view +
                                   R"(,null],"active":0,"split":false,"sidebar":true,)"
                                   R"("inspector":true})";
    ASSERT_EQ(put(t, "studyViews", R"({")" + ct.studyUID + R"(":)" + navigation + "}"), "null");
    ASSERT_EQ(put(t, "seriesViews", R"({")" + ct.seriesUID + R"(":)" + view + "}"), "null");
    auto loaded_map = [&](const std::string& key) {
      return json::to_json(*json_of(t.call("workspace_load").json).as_object().find(key));
    };
    // Taken before the damage. The check that it is not empty gives the last comparison its
    // meaning, since two empty maps would also be equal.
    const std::string other = loaded_map(c.other);
    ASSERT_NE(other, "{}");
    // Reads the stored text itself and not the parsed map, so that damaged content can be compared
    // byte for byte. A failed read and an absent row both give "(none)".
    auto stored = [&] {
      auto text = core::library::get_workspace_document_text(*t.state().library, c.key);
      return text && *text ? **text : std::string("(none)");
    };
    // Changes the row directly in the database, beneath the commands that save and load the
    // workspace.
    const std::string sql =
        "UPDATE workspace_kv SET body = " + c.damage + " WHERE key = '" + c.key + "'";
    ASSERT_TRUE(t.state().library->lock_connection()->execute(sql.c_str()));
    const std::string damaged = stored();
    const std::string named = t.call("workspace_damaged").json;
    // The empty id means that the map as a whole is reported, not one view inside it. The test
    // stops here if the damage goes unnoticed, as the later checks rest on it.
    ASSERT_NE(named.find(R"("section":")" + c.key + R"(","id":"")"), std::string::npos) << named;

    EXPECT_EQ(restore(t, write_archive(t, CtArchive().entries())),
              R"({"added":0,"duplicates":1,"studyIds":[],"annotations":0,"keyImages":0,)"
              R"("notes":0,"annotationsOnly":false})");
    // Saving an empty map answers null, as a normal save does, yet the damaged text must still be
    // there afterwards.
    EXPECT_EQ(put(t, c.key, "{}"), "null");
    EXPECT_EQ(stored(), damaged);
    EXPECT_EQ(t.call("workspace_damaged").json, named);
    EXPECT_EQ(loaded_map(c.other), other);
  }
}

}  // namespace
}  // namespace lumivane::app
