/*
 * Turns the chosen part of the library and its saved workspace into one ZIP backup. Planning works
 * on a snapshot of the studies and settles the manifest, the attributions and every limit before
 * an entry is written. Writing then goes through the planned records one by one and loads each
 * image only when its turn comes. The file backup runs both phases against a temporary file that
 * takes the target's name at the very end. Image records and image pointers are built in the same
 * order, and the size check pairs them by index.
 */
#include "core/workspace/workspace_archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <set>

#include "core/archive/research_notice.h"
#include "core/dicom/content_hash.h"
#include "core/files/file_io.h"
#include "core/library/example_studies.h"
#include "core/workspace/archive_limits.h"
#include "core/workspace/system_random.h"
#include "core/workspace/workspace_restrict.h"
#include "core/workspace/workspace_store.h"
#include "protocol/report/image_label.h"
#include "protocol/text/utf8.h"
#include "protocol/workspace/archive_check.h"
#include "protocol/workspace/archive_manifest.h"

namespace lumivane::core::workspace {

namespace {

namespace ws = ::lumivane::workspace;

// The sizes of the records the ZIP writer puts around each entry of a classic archive.
constexpr std::uint64_t kLocalHeader = 30;
constexpr std::uint64_t kCentralHeader = 46;
constexpr std::uint64_t kEndRecord = 22;

constexpr std::string_view kWriteErrorPrefix = "The workspace file could not be written: ";

// The span borrows the text's memory, so the text has to outlive every use of it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::unexpected<std::string> archive_failure(std::string_view text) {
  return std::unexpected(std::string(text));
}

// `images` points at instances held inside `studies`. Moving a Choice keeps those pointers good,
// because the vectors hand over their storage; a copy's pointers would still lead into the Choice
// it was copied from.
struct Choice {
  std::vector<lumivane::dicom::StudySummary> studies;  // the chosen ones, in library order
  std::vector<const lumivane::dicom::Instance*> images;
  ChosenStudies chosen;
};

// Takes the snapshot by value so that the chosen summaries can be moved out of it instead of
// copied.
std::expected<Choice, std::string> choose_images(
    std::vector<lumivane::dicom::StudySummary> snapshot,
    const std::optional<std::vector<std::string>>& listed) {
  Choice choice;
  if (listed) {
    for (const std::string& id : *listed) {
      const bool known =
          std::any_of(snapshot.begin(), snapshot.end(),
                      [&](const lumivane::dicom::StudySummary& s) { return s.id == id; });
      if (!known) return archive_failure("That study is not in the library.");
      choice.chosen.insert(id);
    }
  } else {
    for (const lumivane::dicom::StudySummary& s : snapshot) choice.chosen.insert(s.id);
  }
  // Walking the snapshot, not the list, sets the order: a caller that lists B, A, A gets A and B
  // once each, in library order.
  for (lumivane::dicom::StudySummary& s : snapshot) {
    if (choice.chosen.contains(s.id)) choice.studies.push_back(std::move(s));
  }
  // The views in this set and the pointers in `choice.images` both refer into `choice.studies`,
  // which must not be changed from here on.
  std::set<std::string_view> taken;
  for (const lumivane::dicom::StudySummary& study : choice.studies) {
    for (const lumivane::dicom::SeriesSummary& series : study.series) {
      for (const lumivane::dicom::Instance& instance : series.instances) {
        // The first occurrence wins, so an image found in two chosen studies is stored once. The
        // restore refuses a manifest that repeats a SOP instance UID.
        if (taken.insert(instance.sopUID).second) choice.images.push_back(&instance);
      }
    }
  }
  // The limit applies after repeats are dropped, so only images that would really be stored count
  // towards it.
  if (choice.images.size() > kMaxArchiveImages) {
    return archive_failure("A workspace file can hold at most 2,000 images. Choose fewer studies.");
  }
  return choice;
}

// Four catalogue fields on a line each, an empty line, then the licence text after UTF-8 cleaning.
std::string attribution_text(const core::library::ExampleStudy& example, std::string_view licence) {
  std::string text;
  for (std::string_view line :
       {example.citation, example.doi_link, example.collection_link, example.licence}) {
    text += line;
    text += '\n';
  }
  text += '\n';
  text += text::clean_utf8(licence);
  return text;
}

// The attribution entries of the example studies among the restricted workspace's
// studies, each id once in first-seen order; ids the catalogue does not know give none.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> read_attributions(
    const core::library::ResourceDirs& resources, const ws::Workspace& workspace) {
  std::vector<std::pair<std::string, std::string>> out;
  std::set<std::string_view> seen;
  for (const ws::WorkspaceStudy& study : workspace.studies) {
    // The id is marked as seen before the catalogue lookup, so an unknown id shared by several
    // studies is looked up once.
    if (!study.exampleId || !seen.insert(*study.exampleId).second) continue;
    const core::library::ExampleStudy* example =
        core::library::find_example_study(*study.exampleId);
    if (example == nullptr) continue;
    std::vector<std::uint8_t> licence;
    // A licence that cannot be read stops the whole backup; the example's images are not written
    // without their attribution.
    if (core::files::read_regular_file(resources.samples / example->licence_file, true, licence) !=
        0) {
      return archive_failure("Could not include the example license. Try again.");
    }
    out.emplace_back(
        "attribution/" + *study.exampleId + ".txt",
        attribution_text(*example, std::string_view(reinterpret_cast<const char*>(licence.data()),
                                                    licence.size())));
  }
  return out;
}

// What the restore of this archive into an empty library would refuse, in the restore's
// order, with its sentences.
std::expected<void, std::string> check_restorable(const ws::Workspace& workspace,
                                                  const Choice& choice,
                                                  const PreparedArchive& prepared) {
  if (auto checked = ws::check_archive_workspace(workspace); !checked) return checked;
  auto refs = ws::collect_archive_image_refs(workspace);
  if (!refs) return std::unexpected(std::move(refs.error()));
  const std::span<const lumivane::dicom::StudySummary> studies(choice.studies);
  for (const ws::ImageReference& ref : *refs) {
    // The search covers the chosen studies only. A reference that still points outside them after
    // the restriction ends the backup here, even if the wider library holds the image.
    if (!report::find_library_image(studies, ref)) return archive_failure(kMissingImageReference);
  }

  // The 2 stands for the manifest and the research-use notice. With 1 attribution and 3 images the
  // total comes to 2 + 1 + 3 = 6.
  std::uint64_t entries = 2 + prepared.attributions.size();
  std::uint64_t archive_bytes = kEndRecord;
  std::uint64_t image_bytes = 0;
  auto count = [&](std::string_view name, std::uint64_t size) {
    // The name is counted twice because a ZIP repeats it in the local and the central header. A
    // 10-byte name with 100 bytes of data costs 30 + 46 + 20 + 100 = 196 bytes. The data counts at
    // full size since entries are stored, not compressed.
    archive_bytes += kLocalHeader + kCentralHeader + 2 * name.size() + size;
  };
  count(ws::kManifestEntry, prepared.manifest.size());
  // Record i belongs to image i, because the records were made by one pass over `choice.images`.
  // Sorting or filtering either list alone would pair names with the wrong sizes.
  for (std::size_t i = 0; i < prepared.records.size(); ++i) {
    count(prepared.records[i].name, choice.images[i]->size);
    image_bytes += choice.images[i]->size;
    ++entries;
  }
  for (const auto& [name, text] : prepared.attributions) count(name, text.size());
  // These counts mirror the entries that `write_workspace_archive` adds. A new kind of entry there
  // has to be counted here as well, or the limits below would judge too small an archive.
  count(kResearchUseEntry, core::archive::research_use_text().size());
  if (entries > kMaxArchiveEntries || archive_bytes > kMaxArchiveBytes) {
    return archive_failure(kArchiveTooLarge);
  }
  // Only image bytes count towards the library's room. The restore also adds what its library
  // already uses, so an archive that passes here can still be refused by a library that is partly
  // full.
  if (image_bytes > kRestoreLibraryBudget) return archive_failure(kNoRoom);
  return {};
}

}  // namespace

std::expected<PreparedArchive, std::string> prepare_workspace_archive(
    core::library::StudyLibrary& library, const core::library::ResourceDirs& resources,
    const std::optional<std::vector<std::string>>& studies) {
  auto choice = choose_images(core::library::snapshot_studies(library), studies);
  if (!choice) return std::unexpected(std::move(choice.error()));

  auto saved = load_workspace_state(library);
  if (!saved) return std::unexpected(std::move(saved.error().message));

  PreparedArchive prepared;
  prepared.studies = choice->studies.size();
  ws::Manifest manifest;
  manifest.application = ws::kManifestApplication;
  manifest.format = ws::kManifestFormat;
  manifest.version = ws::kManifestVersion;
  // From here on the restricted workspace is the one in use: the manifest, the attributions and
  // the final checks all work from it, not from the full saved state.
  manifest.workspace = restrict_workspace_to_studies(std::move(*saved), choice->chosen);
  for (const lumivane::dicom::Instance* image : choice->images) {
    // The hash serves twice: it names the entry, and it is the value the image bytes are compared
    // with when writing and when restoring.
    manifest.files.push_back({"dicom/" + image->hash + ".dcm", image->hash, image->sopUID});
  }
  auto json = ws::write_manifest_json(manifest);
  if (!json) return std::unexpected("Invalid data: " + json.error().message());
  // The restore caps the manifest with the same constant, so a longer one could be written but not
  // read back.
  if (json->size() > kMaxManifestBytes) {
    return archive_failure("Workspace notes and annotations exceed the 10 MiB backup limit.");
  }
  prepared.manifest = std::move(*json);
  // This empties `manifest.files`, so it has to come after the JSON is made. `manifest.workspace`
  // stays whole and is still needed below.
  prepared.records = std::move(manifest.files);

  auto attributions = read_attributions(resources, manifest.workspace);
  if (!attributions) return std::unexpected(std::move(attributions.error()));
  prepared.attributions = std::move(*attributions);

  // Runs last because it measures the finished manifest, records and attributions.
  if (auto restorable = check_restorable(manifest.workspace, *choice, prepared); !restorable) {
    return std::unexpected(std::move(restorable.error()));
  }
  return prepared;
}

// The output is a complete archive only once `finish` has succeeded. After an earlier return it
// may hold some of the entries, and the caller has to discard it.
std::expected<void, std::string> write_workspace_archive(const core::library::StudyLibrary& library,
                                                         const PreparedArchive& prepared,
                                                         core::archive::ZipOutput& out) {
  core::archive::ZipWriter zip(out);
  auto add = [&](std::string_view name,
                 std::span<const std::uint8_t> data) -> std::expected<void, std::string> {
    auto added = zip.add_entry(name, data);
    if (added) return {};
    return std::unexpected(core::archive::zip_entry_failure_text(added.error(), kWriteErrorPrefix));
  };

  if (auto done = add(ws::kManifestEntry, bytes_of(prepared.manifest)); !done) return done;
  core::dicom::prepare_content_hash();
  for (const ws::FileRecord& record : prepared.records) {
    auto bytes = core::library::read_instance_file(library, record.sopUID);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // Compared before the entry is added, so bytes that changed since the library recorded them
    // never reach the archive under the old hash.
    if (core::dicom::content_hash(*bytes) != record.hash) {
      return archive_failure(
          "A stored image does not match the library record. Nothing was saved.");
    }
    if (auto done = add(record.name, *bytes); !done) return done;
  }
  for (const auto& [name, text] : prepared.attributions) {
    if (auto done = add(name, bytes_of(text)); !done) return done;
  }
  if (auto done = add(kResearchUseEntry, bytes_of(core::archive::research_use_text())); !done) {
    return done;
  }
  if (auto finished = zip.finish(); !finished) {
    return std::unexpected(std::string(kWriteErrorPrefix) + finished.error().text);
  }
  return {};
}

// On success the caller owns the raw descriptor and has to close it, and the file already exists
// on disk.
std::expected<std::pair<int, std::filesystem::path>, std::string> create_part_file(
    const std::filesystem::path& target) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::array<std::uint8_t, 8> random{};
    if (!fill_system_random(random)) return std::unexpected(core::files::storage_error_text(EIO));
    std::filesystem::path part = target;
    // Eight random bytes give sixteen hex digits, so "a.zip" might become
    // "a.zip.0123456789abcdef.part". Staying in the target's folder lets the later rename work,
    // since a rename cannot cross file systems.
    part += "." + lower_hex(random) + ".part";
    // O_EXCL makes the open fail with EEXIST when the name is taken, even by a symbolic link, so
    // no existing file is opened or cut short.
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{fd, part};
    // Only a taken name is worth another draw. Errors such as a missing folder or a full disk
    // would come back with any name, so they end the loop at once.
    if (errno != EEXIST) return std::unexpected(core::files::storage_error_text(errno));
  }
  return std::unexpected(core::files::storage_error_text(EEXIST));
}

std::expected<ArchiveCounts, std::string> backup_workspace_archive(
    core::library::StudyLibrary& library, const core::library::ResourceDirs& resources,
    const std::filesystem::path& target, const std::optional<std::vector<std::string>>& studies) {
  // The partial file is made before the archive is planned, so a folder that cannot be written to
  // is reported before any image is chosen or read.
  auto part = create_part_file(target);
  if (!part) return std::unexpected(std::move(part.error()));
  core::files::UniqueFd fd(part->first);
  const std::filesystem::path& part_path = part->second;

  // Every failure after the file exists leaves through this lambda's result, so the cleanup below
  // stands in one place.
  auto written = [&]() -> std::expected<ArchiveCounts, std::string> {
    auto prepared = prepare_workspace_archive(library, resources, studies);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    core::archive::FileZipOutput output(fd.get());
    if (auto done = write_workspace_archive(library, *prepared, output); !done) {
      return std::unexpected(std::move(done.error()));
    }
    // The order matters: flush, close, then rename. The target's name moves to the new file only
    // when its bytes are flushed and the close has reported no late write error; until then the
    // old target stays in place.
    if (::fsync(fd.get()) != 0) return std::unexpected(core::files::storage_error_text(errno));
    if (const int e = fd.close(); e != 0)
      return std::unexpected(core::files::storage_error_text(e));
    if (::rename(part_path.c_str(), target.c_str()) != 0) {
      return std::unexpected(core::files::storage_error_text(errno));
    }
    return ArchiveCounts{prepared->records.size(), prepared->studies};
  }();
  // A failed rename also ends here, with the file still under its partial name. After success that
  // name is gone and there is nothing to remove.
  if (!written) {
    ::unlink(part_path.c_str());
    return written;
  }
  std::filesystem::path folder = target.parent_path();
  // Syncing the folder makes the rename itself last through a crash. A bare name such as
  // "backup.zip" has an empty parent path, which stands for the current folder.
  core::files::sync_folder(folder.empty() ? std::filesystem::path(".") : folder);
  return written;
}

}  // namespace lumivane::core::workspace
