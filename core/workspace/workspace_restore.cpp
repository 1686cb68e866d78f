/*
 * Brings a backup or an annotation file into the library. For an archive, the scan, the manifest,
 * the images, the room, the references and a trial merge are all checked before the first image is
 * imported. Only then are images imported in batches, descriptions set and the merged workspace
 * stored, in that order. The scanned entries and the manifest are owned by `restore_archive`, and
 * the queue and its batches point into them, so both must stay in place and unchanged until the
 * last batch is done. The caller's mutex guards the saved workspace while it is merged.
 */
#include "core/workspace/workspace_restore.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/archive/zip_reader.h"
#include "core/dicom/content_hash.h"
#include "core/dicom/parse.h"
#include "core/files/file_io.h"
#include "core/library/import.h"
#include "core/workspace/annotation_file.h"
#include "core/workspace/archive_limits.h"
#include "core/workspace/restore_merge.h"
#include "core/workspace/workspace_store.h"
#include "protocol/workspace/archive_check.h"
#include "protocol/workspace/archive_manifest.h"

namespace lumivane::core::workspace {

namespace {

namespace ws = ::lumivane::workspace;
using core::archive::ZipDirectoryEntry;

constexpr std::string_view kDuplicateIds = "The workspace contains duplicate file identifiers.";
constexpr std::string_view kImageMismatch = "A workspace image does not match its manifest.";
// Told apart from a backup that is damaged: a file that is no ZIP, or a ZIP without a
// backup's manifest, is some other file the user chose.
constexpr std::string_view kNotABackup = "This file is not a Lumivane backup.";
constexpr std::string_view kBatchFailed =
    "A workspace image could not be imported. Nothing was changed in the workspace.";

std::unexpected<std::string> restore_failure(std::string_view text) {
  return std::unexpected(std::string(text));
}

// One archive image that the library does not hold yet. Its bytes stay in the archive
// until its batch is imported.
struct QueuedImage {
  // Points into the manifest's file list, as `entry` points into the scanned directory. Both lists
  // have to outlive the queue and must not grow or move their elements.
  const ws::FileRecord* record;
  const ZipDirectoryEntry* entry;
  std::uint64_t size = 0;
  lumivane::dicom::Instance instance;
};

// The images point into the queue built by `check_images`, and `bytes` is the sum of their sizes,
// kept so that `make_batches` can test the limit without adding up again.
struct Batch {
  std::optional<std::string> example_id;
  std::vector<const QueuedImage*> images;
  std::uint64_t bytes = 0;
};

// Whether the archive begins with an entry's local header, as every backup does (its
// writer puts the manifest's entry first). A text, an image or an empty file does not.
std::expected<bool, std::string> begins_with_entry(const core::archive::ZipSource& source) {
  // The signature of a ZIP local file header. An archive with no entries begins with its end
  // record instead, so it is turned away here too.
  constexpr std::array<std::uint8_t, 4> kEntrySignature{'P', 'K', 3, 4};
  std::array<std::uint8_t, 4> head{};
  // A file shorter than four bytes is answered with false, so the user hears that it is no backup
  // and does not get a read error.
  if (source.size() < head.size()) return false;
  if (auto read = source.read_at(0, head); !read) return std::unexpected(std::move(read.error()));
  return head == kEntrySignature;
}

// The entry's bytes, at most 256 MiB (the directory check allowed no more).
std::expected<std::vector<std::uint8_t>, std::string> read_entry(
    const core::archive::ZipSource& source, const ZipDirectoryEntry& entry) {
  std::vector<std::uint8_t> bytes;
  auto read = core::archive::read_zip_entry(
      source, entry, kMaxArchiveEntryBytes,
      core::archive::capped_buffer_sink(bytes, entry.uncompressed_size, kMaxArchiveEntryBytes));
  if (!read) return std::unexpected(std::move(read.error().message));
  // Passing the cap is reported inside a successful result, so it needs its own test after the
  // error check.
  if (read->past_cap) return restore_failure("ZIP entry exceeds 256 MiB.");
  return bytes;
}

// Step 1: the expansion's checks over every entry; only the manifest's bytes are kept.
struct Scanned {
  // `manifests` counts every entry with the manifest's name, while `manifest` collects the bytes
  // of the first one only. If `manifest_too_large` is set, those bytes are incomplete and must not
  // be parsed.
  std::vector<ZipDirectoryEntry> entries;
  std::size_t manifests = 0;
  std::vector<std::uint8_t> manifest;
  bool manifest_too_large = false;
};

// The scanner asks the callback for a sink for each entry. The manifest's sink keeps its bytes;
// the others accept and drop theirs, so image data goes through the scan without being held in
// memory.
std::expected<Scanned, std::string> scan_archive(const core::archive::ZipSource& source) {
  Scanned scanned;
  const std::atomic<bool> never_stopped{false};
  const core::archive::ZipLimits limits{kMaxArchiveEntries, kMaxArchiveEntryBytes,
                                        kMaxArchiveBytes};
  auto entries = core::archive::scan_zip_for_import(
      source, never_stopped, limits,
      [&](const ZipDirectoryEntry& entry, std::uint64_t cap) -> core::archive::ZipByteSink {
        // The count goes up for each entry of this name, but only the first gets the collecting
        // sink. A second one raises it to 2, which `read_manifest` refuses.
        if (entry.name == ws::kManifestEntry && ++scanned.manifests == 1) {
          return [&scanned, sink = core::archive::capped_buffer_sink(
                                scanned.manifest, entry.uncompressed_size,
                                std::min(cap, kMaxManifestBytes))](auto chunk) {
            // An oversized manifest does not stop the scan: the chunk is dropped and success
            // returned, so a fault found in a later entry is reported first. A smaller chunk may
            // still be appended afterwards, which is why the flag, not the size, decides.
            if (scanned.manifest.size() + chunk.size() > kMaxManifestBytes) {
              scanned.manifest_too_large = true;
              return std::expected<void, std::string>{};
            }
            return sink(chunk);
          };
        }
        return [](auto) { return std::expected<void, std::string>{}; };
      });
  if (!entries) return std::unexpected(std::move(entries.error().message));
  scanned.entries = std::move(*entries);
  return scanned;
}

// Steps 2 and 3: the manifest and its records.
std::expected<ws::Manifest, std::string> read_manifest(const Scanned& scanned) {
  if (scanned.manifests == 0) return restore_failure(kNotABackup);
  // No manifest at all means some other file. Two manifests, or one that is too large, mean a
  // damaged backup, and the user reads a different sentence.
  if (scanned.manifests != 1 || scanned.manifest_too_large) {
    return std::unexpected(ws::invalid_archive_error());
  }
  auto manifest = ws::read_manifest_json(scanned.manifest);
  // The parse result is tested first because the later conditions look inside it. Format and
  // version have to match exactly, so a manifest with a lower or higher version is refused as
  // well.
  if (!manifest || manifest->application != ws::kManifestApplication ||
      manifest->format != ws::kManifestFormat || manifest->version != ws::kManifestVersion ||
      manifest->files.size() > kMaxArchiveImages || ws::has_invalid_image_entry(manifest->files)) {
    return std::unexpected(ws::invalid_archive_error());
  }
  return std::move(*manifest);
}

// Has to pass before `check_images`, which finds entries by name and would otherwise have two
// candidates for one record.
std::expected<void, std::string> check_unique(const Scanned& scanned, const ws::Manifest& m) {
  std::unordered_set<std::string_view> names;
  for (const ZipDirectoryEntry& entry : scanned.entries) {
    if (!names.insert(entry.name).second) return restore_failure(kDuplicateIds);
  }
  // Repeats show up as a shortfall: three records of which two share a SOP instance UID collect to
  // 2 UIDs, and 2 differs from 3.
  if (ws::collect_file_record_sop_uids(m.files).size() != m.files.size() ||
      ws::collect_file_record_names(m.files).size() != m.files.size()) {
    return restore_failure(kDuplicateIds);
  }
  return {};
}

struct Checked {
  std::vector<QueuedImage> queued;
  std::uint64_t duplicates = 0;
};

// Step 6: each image against its record and the library.
std::expected<Checked, std::string> check_images(core::library::StudyLibrary& library,
                                                 const core::archive::ZipSource& source,
                                                 const Scanned& scanned, const ws::Manifest& m) {
  // Keys and pointers borrow from `scanned.entries`. Names are already known to be unique, so no
  // entry is lost when the map is filled.
  std::unordered_map<std::string_view, const ZipDirectoryEntry*> by_name;
  for (const ZipDirectoryEntry& entry : scanned.entries) by_name.emplace(entry.name, &entry);
  Checked checked;
  core::dicom::prepare_content_hash();
  for (const ws::FileRecord& record : m.files) {
    // Only names listed in the manifest are looked up. Other entries, such as the attribution
    // texts, have been through the scan and are otherwise left alone.
    const auto found = by_name.find(record.name);
    if (found == by_name.end()) return restore_failure("The workspace is missing a DICOM file.");
    // The bytes live for one turn of the loop, so one image at a time is in memory. The queue
    // keeps just its size and parsed header data, and `import_batch` reads the bytes again.
    auto bytes = read_entry(source, *found->second);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // The raw bytes are compared before they are parsed, so a damaged image is reported as a
    // mismatch and not as a parse error.
    if (core::dicom::content_hash(*bytes) != record.hash) return restore_failure(kImageMismatch);
    auto parsed = core::dicom::parse_dicom_file(*bytes, record.name);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    // The SOP instance UID can be compared only now, as it comes from inside the file. A record
    // that names a different image than its bytes contain is refused here.
    if (parsed->instance.hash != record.hash || parsed->instance.sopUID != record.sopUID) {
      return restore_failure(kImageMismatch);
    }
    // The same UID with the same hash is already present and only counted. The same UID with
    // another hash stops the whole restore, so neither version replaces the other.
    if (auto stored = core::library::find_instance_record(library, record.sopUID)) {
      if (stored->hash != record.hash) {
        return restore_failure(
            "An image with this identifier already exists with different contents. Nothing "
            "was imported.");
      }
      ++checked.duplicates;
      continue;
    }
    checked.queued.push_back({&record, found->second, bytes->size(), std::move(parsed->instance)});
  }
  return checked;
}

// The zero bytes keep the parts apart. Without them study "1.2" with series "34" and study "1.23"
// with series "4" would both begin "1.234". They are appended as characters because the string
// literal "\0" would add nothing.
std::string image_key(std::string_view study, std::string_view series, std::string_view sop) {
  std::string key(study);
  key += '\0';
  key += series;
  key += '\0';
  key += sop;
  return key;
}

// Step 8: every reference names an image of its study and series, library or queued,
// and one of its frames.
std::expected<void, std::string> check_references(core::library::StudyLibrary& library,
                                                  const std::vector<QueuedImage>& queued,
                                                  const ws::Workspace& workspace) {
  // Maps each image key to its number of frames, which is the upper bound for a reference's frame.
  std::unordered_map<std::string, std::uint32_t> frames;
  auto add = [&](const lumivane::dicom::Instance& i) {
    frames.try_emplace(image_key(i.studyUID, i.seriesUID, i.sopUID), i.frames);
  };
  for (const lumivane::dicom::StudySummary& study : core::library::snapshot_studies(library)) {
    for (const lumivane::dicom::SeriesSummary& series : study.series) {
      for (const lumivane::dicom::Instance& instance : series.instances) {
        // The key uses the instance's own study UID, so an instance listed under a summary with
        // another id is not accepted as a target.
        if (instance.studyUID == study.id) add(instance);
      }
    }
  }
  // Queued images count as present, so a workspace may refer to images that arrive with the same
  // archive.
  for (const QueuedImage& image : queued) add(image.instance);

  auto refs = ws::collect_archive_image_refs(workspace);
  if (!refs) return std::unexpected(std::move(refs.error()));
  for (const ws::ImageReference& ref : *refs) {
    const auto found = frames.find(image_key(ref.studyUID, ref.seriesUID, ref.instanceUID));
    // Frames count from 1: an image with 30 frames accepts 1 to 30 and refuses 0 and 31. An
    // unknown image and a frame out of range give the same sentence.
    if (found == frames.end() || ref.frame < 1 || ref.frame > found->second) {
      return restore_failure(kMissingImageReference);
    }
  }
  return {};
}

// Step 12: queue order, one example id a batch, at most 2,000 images and 400 MiB.
std::vector<Batch> make_batches(const std::vector<QueuedImage>& queued,
                                const ws::Workspace& workspace) {
  // Maps a study to its example id. Studies without one are left out, and if a study is repeated
  // its last example id counts.
  std::map<std::string, std::string, std::less<>> example_of;
  for (const ws::WorkspaceStudy& study : workspace.studies) {
    if (study.exampleId) example_of.insert_or_assign(study.id, *study.exampleId);
  }
  std::vector<Batch> batches;
  for (const QueuedImage& image : queued) {
    const auto found = example_of.find(image.instance.studyUID);
    std::optional<std::string> example;
    if (found != example_of.end()) example = found->second;
    // Only the last batch is considered, so queue order is kept and images with example ids A, B,
    // A make three batches. Images without an example id share a batch, since two empty optionals
    // compare equal. With 390 MiB collected, a 20 MiB image opens a new batch because 410 is over
    // 400.
    if (batches.empty() || batches.back().example_id != example ||
        batches.back().images.size() >= kMaxBatchImages ||
        batches.back().bytes + image.size > kMaxBatchBytes) {
      batches.push_back({example, {}, 0});
    }
    batches.back().images.push_back(&image);
    batches.back().bytes += image.size;
  }
  return batches;
}

// Step 13: one batch, its bytes read from the archive again and checked once more, so
// that an archive changed since the check imports nothing of it.
std::expected<std::uint64_t, std::string> import_batch(core::library::StudyLibrary& library,
                                                       const core::archive::ZipSource& source,
                                                       const Batch& batch) {
  // The bytes of a whole batch are held in memory together until the import takes them, which is
  // what the batch's byte limit keeps in bounds.
  std::vector<core::library::ImportFile> files;
  files.reserve(batch.images.size());
  for (const QueuedImage* image : batch.images) {
    auto bytes = read_entry(source, *image->entry);
    // A failed read and a changed hash get the same sentence, and both return before the import is
    // called for this batch.
    if (!bytes || core::dicom::content_hash(*bytes) != image->record->hash)
      return restore_failure(kBatchFailed);
    files.push_back({image->record->name, std::move(*bytes), image->size});
  }
  const std::atomic<bool> never_stopped{false};
  auto summary = core::library::import_workspace_files(library, std::move(files), batch.example_id,
                                                       never_stopped);
  if (!summary) return std::unexpected(std::move(summary.error().message));
  // The import can succeed as a call and still list issues with single files; one issue is enough
  // to fail the restore.
  if (!summary->issues.empty()) return restore_failure(kBatchFailed);
  return summary->added;
}

// Has to run after the import, because it works from a fresh snapshot and passes over studies that
// the library does not hold.
std::expected<void, std::string> set_descriptions(core::library::StudyLibrary& library,
                                                  const ws::Workspace& workspace) {
  std::map<std::string, std::string, std::less<>> described;
  for (const lumivane::dicom::StudySummary& study : core::library::snapshot_studies(library)) {
    described.emplace(study.id, study.description);
  }
  for (const ws::WorkspaceStudy& study : workspace.studies) {
    // An empty description in the archive does not erase the one in the library.
    if (study.description.empty()) continue;
    const auto found = described.find(study.id);
    // An unchanged description is skipped, which saves a write for each study that already
    // matches.
    if (found == described.end() || found->second == study.description) continue;
    if (auto set = core::library::set_study_description(library, study.id, study.description);
        !set) {
      return set;
    }
  }
  return {};
}

// Step 16: the saved workspace is read again and the archive's merged into it under the
// lock, so that whatever was saved since the check is kept.
std::expected<void, std::string> store_merged(core::library::StudyLibrary& library,
                                              const ws::Workspace& archive,
                                              std::mutex& workspace_writes) {
  // Held from the load to the store. If it were released in between, a save by another thread
  // could land after the load and be overwritten. This works only with writers that take the same
  // mutex.
  std::lock_guard lock(workspace_writes);
  auto saved = load_workspace_state(library);
  if (!saved) return std::unexpected(std::move(saved.error().message));
  auto merged = merge_restored_workspace(*saved, archive);
  if (!merged) return std::unexpected(std::move(merged.error()));
  if (auto stored = store_workspace_sections(library, *merged); !stored) {
    return std::unexpected(std::move(stored.error().message));
  }
  return {};
}

// Goes by the file name alone and folds ASCII capitals without regard to the locale: "Notes.JSON"
// counts, "notes.json.zip" does not.
bool names_annotation_file(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  std::transform(name.begin(), name.end(), name.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return name.ends_with(".json");
}

}  // namespace

std::expected<lumivane::dicom::ImportResult, std::string> restore_archive(
    core::library::StudyLibrary& library, const core::archive::ZipSource& source,
    std::mutex& workspace_writes) {
  // Comes before the scan so that a text or picture chosen by mistake is called no backup, not a
  // broken ZIP.
  auto zip = begins_with_entry(source);
  if (!zip) return std::unexpected(std::move(zip.error()));
  if (!*zip) return restore_failure(kNotABackup);
  auto scanned = scan_archive(source);
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  auto manifest = read_manifest(*scanned);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  const ws::Workspace& archive_workspace = manifest->workspace;
  // The workspace's own content is checked before `check_images` reads and hashes each listed
  // image, so a bad workspace is refused without that work.
  if (auto valid = ws::check_archive_workspace(archive_workspace); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  if (auto unique = check_unique(*scanned, *manifest); !unique) {
    return std::unexpected(std::move(unique.error()));
  }
  auto checked = check_images(library, source, *scanned, *manifest);
  if (!checked) return std::unexpected(std::move(checked.error()));

  std::uint64_t incoming = 0;
  // Images the library already holds are not in the queue and take no new room. With a 768 MiB
  // budget, 700 MiB in use and 100 MiB incoming make 800 and are refused.
  for (const QueuedImage& image : checked->queued) incoming += image.size;
  if (core::library::get_library_used_bytes(library) + incoming > kRestoreLibraryBudget) {
    return restore_failure(kNoRoom);
  }
  if (auto refs = check_references(library, checked->queued, archive_workspace); !refs) {
    return std::unexpected(std::move(refs.error()));
  }
  {
    // A trial run: the merged result is thrown away and only a failure matters, so a workspace
    // that cannot be merged is refused while the library is still unchanged. `store_merged` loads
    // and merges again later.
    auto saved = load_workspace_state(library);
    if (!saved) return std::unexpected(std::move(saved.error().message));
    if (auto merged = merge_restored_workspace(*saved, archive_workspace); !merged) {
      return std::unexpected(std::move(merged.error()));
    }
  }

  std::uint64_t added = 0;
  // Changes to the library begin here. The merged workspace is stored only after every batch has
  // succeeded, so its references do not get ahead of their images.
  for (const Batch& batch : make_batches(checked->queued, archive_workspace)) {
    auto imported = import_batch(library, source, batch);
    if (!imported) return std::unexpected(std::move(imported.error()));
    added += *imported;
  }
  // Catches batches that report no issue yet add fewer images than were queued. An archive of
  // duplicates alone passes, with 0 equal to 0.
  if (added != checked->queued.size())
    return restore_failure("A workspace image could not be imported.");
  if (auto described = set_descriptions(library, archive_workspace); !described) {
    return std::unexpected(std::move(described.error()));
  }
  if (auto stored = store_merged(library, archive_workspace, workspace_writes); !stored) {
    return std::unexpected(std::move(stored.error()));
  }

  lumivane::dicom::ImportResult result;
  result.added = added;
  result.duplicates = checked->duplicates;
  // Lists each study once, in queue order. A study whose images were all duplicates does not
  // appear, since only queued images are looked at.
  std::set<std::string_view> listed;
  for (const QueuedImage& image : checked->queued) {
    if (listed.insert(image.instance.studyUID).second) {
      result.studyIds.push_back(image.instance.studyUID);
    }
  }
  // These three totals count what the archive contains, not how much of it was new to the saved
  // workspace.
  result.annotations = archive_workspace.annotations.size();
  result.keyImages = archive_workspace.keyImages.size();
  result.notes = archive_workspace.notes.size();
  return result;
}

std::expected<lumivane::dicom::ImportResult, std::string> restore_workspace_archive(
    core::library::StudyLibrary& library, const std::filesystem::path& path,
    std::mutex& workspace_writes) {
  struct stat meta {};
  // The size is taken before anything is opened, so an oversized file is refused without being
  // read.
  if (::stat(path.c_str(), &meta) != 0)
    return std::unexpected(core::files::storage_error_text(errno));
  const auto size = static_cast<std::uint64_t>(meta.st_size);

  // The name alone picks the route, so a ZIP called "backup.json" is read as annotations.
  if (names_annotation_file(path)) {
    if (size > kMaxAnnotationFileBytes) return restore_failure("Annotation JSON exceeds 10 MiB.");
    std::vector<std::uint8_t> bytes;
    // One byte past the limit is enough for the import to refuse a file that grew.
    if (const int e =
            core::files::read_regular_file(path, true, bytes, kMaxAnnotationFileBytes + 1)) {
      return std::unexpected(core::files::storage_error_text(e));
    }
    auto count = import_annotation_file(library, bytes, workspace_writes);
    if (!count) return std::unexpected(std::move(count.error()));
    lumivane::dicom::ImportResult result;
    result.annotations = *count;
    // Marks a result that carries only an annotation count; no image or study was touched on this
    // route.
    result.annotationsOnly = true;
    return result;
  }

  if (size > kMaxArchiveBytes) return restore_failure(kArchiveTooLarge);
  auto source = core::archive::FileZipSource::open(path);
  if (!source) return std::unexpected(std::move(source.error()));
  // Asked again of the opened source, because the file may have grown or been replaced since its
  // size was first taken.
  if (source->size() > kMaxArchiveBytes) return restore_failure(kArchiveTooLarge);
  return restore_archive(library, *source, workspace_writes);
}

}  // namespace lumivane::core::workspace
