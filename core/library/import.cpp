#include "core/library/import.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/archive/import_names.h"
#include "core/archive/zip_reader.h"
#include "core/archive/zip_source.h"
#include "core/dicom/content_hash.h"
#include "core/dicom/dicom_reader.h"
#include "core/dicom/parse.h"
#include "core/files/file_io.h"
#include "core/library/file_store.h"
#include "core/runtime/data_parallel_pool.h"
#include "core/runtime/memory_budget.h"
#include "core/runtime/ordered_parallel_for.h"
#include "core/runtime/start_beside.h"
#include "protocol/text/utf8.h"

namespace lumivane::core::library {
namespace {

using lumivane::dicom::ImportIssue;
using lumivane::dicom::ImportSummary;

// Plain files are parsed on every core, up to this many ahead of the one applied next,
// so that the parallel work and the bytes held for it stay bounded.
constexpr std::size_t kFilesAhead = 64;
// Nor are more files read ahead than their declared sizes fit in this: few enough bytes
// that they reuse the memory the files applied before them freed, so that the first
// import of a run, whose memory the process must first get from the system, costs little
// more than the next.
constexpr std::uint64_t kBytesAhead = 8 * 1024 * 1024;
// Files still to write (duplicates whose stored file is missing or short) are written
// once this many are waiting, so that the disk works while later files are parsed.
constexpr std::size_t kStageAtOnce = 64;

constexpr std::string_view kUnpacking = "Unpacking archive";
constexpr std::string_view kReading = "Reading DICOM images";
constexpr std::string_view kConflict = "Conflicting SOP instance UID; original kept.";
constexpr std::string_view kFileTooLarge = "File exceeds 256 MiB.";
constexpr std::string_view kSkippedEntry = "Skipped for its name (hidden, unsafe or not an image).";
constexpr std::string_view kMemoryLimit =
    "Import or session memory limit reached. Remove a study or use a smaller selection.";

using Kind = core::FailureKind;

std::unexpected<ImportFailure> failure(Kind kind, std::string text) {
  return std::unexpected(ImportFailure{kind, std::move(text)});
}
std::unexpected<ImportFailure> cancelled() {
  return std::unexpected(import_cancelled());
}

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : 0;
}

// The bytes of a candidate: a path is read whole (a link is followed: gathering has
// already left out the links it found, and a path given directly, such as an installed
// example archive, may be one); bytes in memory are taken over. A file that has grown
// past the per-file limit since it was listed is read to one byte past it, which the
// intake refuses.
std::expected<core::files::ByteBuffer, std::string> take_bytes(ImportFile& file) {
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&file.source)) {
    return core::files::ByteBuffer::copy_of(*bytes);
  }
  core::files::ByteBuffer bytes;
  const auto& path = std::get<std::filesystem::path>(file.source);
  if (const int e = core::files::read_regular_file(path, true, bytes, kMaxImportFileBytes + 1)) {
    return std::unexpected(core::files::storage_error_text(e));
  }
  return bytes;
}

// Whether the bytes of a candidate start with "PK". A file shorter than two bytes is not
// an archive.
bool is_zip_file(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == 'K';
}

// What the parse of one candidate gave.
struct Parsed {
  core::files::ByteBuffer bytes;
  std::expected<core::dicom::ParsedFile, std::string> result = std::unexpected(std::string());
  std::optional<std::string> read_error;  // the file could not be read or stored: the run fails
  bool skipped = false;                   // the stop flag was set before it was read
  bool out_of_memory = false;             // reading or parsing it ran out: the run fails
  bool zip = false;                       // an archive, imported when its turn comes
  bool staged = false;                    // its file is written, as a new image's
};

class ImportRun {
 public:
  ImportRun(StudyLibrary& library, const std::optional<std::string>& example_id,
            const std::atomic<bool>& stop, const ImportProgressSink& progress,
            core::runtime::MemoryBudget& parse_budget)
      : library_(library),
        example_id_(example_id),
        stop_(stop),
        progress_(progress),
        parse_budget_(parse_budget),
        staged_(library.root()) {}

  std::expected<ImportSummary, ImportFailure> run(std::vector<ImportFile> files);

 private:
  struct Queued {
    std::size_t position;  // in the selection
    ImportFile* file;
    bool too_large = false;  // refused for its declared size, unread
  };

  std::expected<void, ImportFailure> parse_and_apply();
  void parse_one(const Queued& queued, Parsed& out);
  std::expected<void, ImportFailure> apply_parsed(const Queued& queued, Parsed& parsed);
  std::expected<core::dicom::ParsedFile, std::string> parse_within_budget(
      std::span<const std::uint8_t> bytes, const std::string& name,
      core::runtime::MemoryReservation& reservation) const;
  std::expected<void, ImportFailure> import_archive(ImportFile& file);
  void note_skipped_entries(const core::archive::ZipSource& source,
                            const core::archive::ZipLimits& limits);
  std::expected<void, ImportFailure> count(std::uint64_t bytes);
  std::expected<void, ImportFailure> stage();
  void apply(const std::string& name, core::files::ByteBuffer&& bytes,
             std::expected<core::dicom::ParsedFile, std::string>&& result, bool staged = false);
  void stage_if_new(Parsed& out);
  std::expected<ImportSummary, ImportFailure> store_and_commit();
  void report(std::string_view phase, std::uint64_t current, std::uint64_t total) const {
    if (progress_) progress_(events::ImportProgress{std::string(phase), current, total});
  }

  StudyLibrary& library_;
  const std::optional<std::string>& example_id_;
  const std::atomic<bool>& stop_;
  const ImportProgressSink& progress_;
  core::runtime::MemoryBudget& parse_budget_;
  core::runtime::DataParallelPool& pool_ = core::runtime::DataParallelPool::shared();

  // SOP instance UID to content hash: the library's images when the run began, read by
  // the parsing threads; and each new one accepted since, known only where files are
  // applied.
  std::unordered_map<std::string, std::string> known_;
  std::unordered_map<std::string, std::string> accepted_;
  std::uint64_t used_bytes_ = 0;                  // stored in the library when the run began
  std::vector<core::dicom::ParsedFile> pending_;  // the new images, in the order applied
  // Files still to write: of an archive's new images, and of duplicates whose stored
  // file is missing or short (`recorded`). Written after each archive and whenever
  // enough are waiting, so that the disk works while later files are parsed; a plain
  // file's new image is written as soon as it is parsed. Flushed only once every file is
  // applied.
  struct ToStage {
    std::string hash;
    core::files::ByteBuffer bytes;
    bool recorded = false;
  };
  std::vector<ToStage> to_stage_;
  StagedFiles staged_;
  ImportSummary summary_;
  std::uint64_t counted_bytes_ = 0;
  std::uint64_t counted_files_ = 0;
  std::uint64_t selection_size_ = 0;
  std::vector<Queued> queue_;
};

std::expected<ImportSummary, ImportFailure> ImportRun::run(std::vector<ImportFile> files) {
  if (files.size() > kMaxImportFiles)
    return failure(Kind::too_large, std::string(kTooManyImportFiles));
  std::uint64_t declared = 0;
  for (const ImportFile& file : files) {
    declared += std::min(file.size, kMaxImportBytes + 1);  // cannot wrap
    if (declared > kMaxImportBytes) return failure(Kind::too_large, "Import exceeds 512 MiB.");
  }
  ImportSnapshot snapshot = take_import_snapshot(library_);
  known_ = std::move(snapshot.known);
  used_bytes_ = snapshot.used_bytes;
  selection_size_ = files.size();

  for (std::size_t p = 0; p < files.size(); ++p) {
    ImportFile& file = files[p];
    const bool too_large = file.size > kMaxImportFileBytes;
    if (!too_large && core::archive::is_ignored_import_name(file.name)) continue;
    queue_.push_back({p, &file, too_large});
  }
  if (auto done = parse_and_apply(); !done) return std::unexpected(std::move(done.error()));
  if (stop_.load()) return cancelled();
  return store_and_commit();
}

// Archives are told from images by their first bytes as each file is read, and imported
// in their turn among the results, which are applied in the selection's order.
std::expected<void, ImportFailure> ImportRun::parse_and_apply() {
  std::vector<Parsed> parsed(kFilesAhead);  // a file's place: its number modulo the window
  std::optional<ImportFailure> failed;
  core::runtime::ordered_parallel_for(
      pool_, queue_.size(), {kFilesAhead, kBytesAhead},
      [&](std::size_t i) { return queue_[i].too_large ? 0 : queue_[i].file->size; },
      [&](std::size_t i) { parse_one(queue_[i], parsed[i % kFilesAhead] = Parsed()); },
      [&](std::size_t i) {
        Parsed& out = parsed[i % kFilesAhead];
        auto applied = apply_parsed(queue_[i], out);
        out = Parsed();  // its bytes are not held while later files are read
        if (applied) return true;
        failed = std::move(applied.error());
        return false;
      });
  if (failed) return std::unexpected(std::move(*failed));
  return stage();
}

void ImportRun::parse_one(const Queued& queued, Parsed& out) {
  // Once stopped, the rest is not worth reading: the run ends before it would be applied.
  if (stop_.load()) {
    out.skipped = true;
    return;
  }
  if (queued.too_large) return;
  // Up to 256 MiB a file, on many threads at once: the bytes to read are reserved in
  // the parse budget first, and running out of memory anyway is the run's memory
  // limit, never an exception out of the job.
  try {
    ImportFile& file = *queued.file;
    const bool on_disk = std::holds_alternative<std::filesystem::path>(file.source);
    auto reservation =
        parse_budget_.reserve(on_disk ? std::min(file.size, kMaxImportFileBytes + 1) : 0, &stop_);
    if (!reservation) {
      if (reservation.error().kind == Kind::stopped)
        out.skipped = true;
      else
        out.result = std::unexpected(std::move(reservation.error().message));
      return;
    }
    auto bytes = take_bytes(file);
    if (!bytes) {
      out.read_error = std::move(bytes.error());
      return;
    }
    if (is_zip_file(*bytes)) {
      out.zip = true;  // read again, a piece at a time, when its turn comes
      return;
    }
    out.bytes = std::move(*bytes);
    out.result = parse_within_budget(out.bytes, file.name, *reservation);
    stage_if_new(out);
  } catch (const std::bad_alloc&) {
    out = Parsed();
    out.out_of_memory = true;
  }
}

std::expected<void, ImportFailure> ImportRun::apply_parsed(const Queued& queued, Parsed& parsed) {
  if (stop_.load() || parsed.skipped) return cancelled();
  if (queued.too_large) {
    summary_.issues.push_back({queued.file->name, std::string(kFileTooLarge)});
    return {};
  }
  if (parsed.out_of_memory) return failure(Kind::too_large, std::string(kMemoryLimit));
  if (parsed.read_error) return failure(Kind::storage, std::move(*parsed.read_error));
  if (parsed.zip) return import_archive(*queued.file);
  if (auto done = count(parsed.bytes.size()); !done) return done;
  report(kReading, queued.position + 1, selection_size_);
  apply(queued.file->name, std::move(parsed.bytes), std::move(parsed.result), parsed.staged);
  if (to_stage_.size() >= kStageAtOnce) return stage();
  return {};
}

// Writes the file of a parsed image whose SOP instance UID the library did not know when
// the run began, from the parsing thread, so that the disk works while other files are
// parsed. Whether it stays is decided when it is applied: a conflict found then (the same
// UID earlier in the run, with other content) removes it again.
void ImportRun::stage_if_new(Parsed& out) {
  if (!out.result || known_.contains(out.result->instance.sopUID)) return;
  if (const int e = staged_.stage_one({out.result->instance.hash, out.bytes})) {
    out.read_error = core::files::storage_error_text(e);
    return;
  }
  out.staged = true;
}

std::expected<void, ImportFailure> ImportRun::import_archive(ImportFile& file) {
  // An archive on disk is read where it lies, a piece at a time; one in memory as it is.
  std::optional<core::archive::FileZipSource> on_disk;
  std::optional<core::archive::MemoryZipSource> in_memory;
  const core::archive::ZipSource* source = nullptr;
  if (const auto* path = std::get_if<std::filesystem::path>(&file.source)) {
    auto opened = core::archive::FileZipSource::open(*path);
    if (!opened) return failure(Kind::storage, std::move(opened.error()));
    source = &on_disk.emplace(std::move(*opened));
  } else {
    source = &in_memory.emplace(std::get<std::vector<std::uint8_t>>(file.source));
  }
  if (source->size() > kMaxImportFileBytes)
    return failure(Kind::too_large, std::string(kFileTooLarge));

  const std::uint64_t budget = saturating_sub(kLibraryBudgetBytes, used_bytes_);
  const core::archive::ZipLimits limits{
      .max_entries = saturating_sub(kMaxImportFiles, counted_files_),
      .max_entry_bytes = kMaxImportFileBytes,
      .max_total_bytes = std::min(saturating_sub(kMaxImportBytes, counted_bytes_),
                                  saturating_sub(budget, counted_bytes_))};
  auto expanded = core::archive::expand_zip_for_import(
      *source, stop_, limits,
      [&](std::uint64_t current, std::uint64_t total) { report(kUnpacking, current, total); });
  if (!expanded) {
    if (expanded.error().kind == Kind::stopped) return cancelled();
    return std::unexpected(std::move(expanded.error()));
  }
  if (stop_.load()) return cancelled();
  if (expanded->empty()) note_skipped_entries(*source, limits);

  std::vector<core::archive::ZipExpandedEntry>& entries = *expanded;
  std::vector<std::expected<core::dicom::ParsedFile, std::string>> results(
      entries.size(), std::unexpected(std::string()));
  std::atomic<bool> out_of_memory = false;
  pool_.parallel_for(entries.size(), [&](std::size_t i) {
    if (stop_.load()) return;
    try {
      // The entry's bytes are held already; only what parsing adds is reserved.
      auto reservation = parse_budget_.reserve(0, &stop_);
      if (!reservation) return;  // stopped
      results[i] = parse_within_budget(entries[i].bytes, entries[i].name, *reservation);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;  // as for a plain file
    }
  });
  if (out_of_memory) return failure(Kind::too_large, std::string(kMemoryLimit));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (stop_.load()) return cancelled();
    if (auto done = count(entries[i].bytes.size()); !done) return done;
    report(kReading, i + 1, entries.size());
    apply(entries[i].name, std::move(entries[i].bytes), std::move(results[i]));
  }
  return stage();
}

// Parses with the inflated size of a deflated data set added to `reservation` before it
// is inflated (waiting for room); a file whose parse alone would pass the whole budget is
// refused with the budget's sentence.
std::expected<core::dicom::ParsedFile, std::string> ImportRun::parse_within_budget(
    std::span<const std::uint8_t> bytes, const std::string& name,
    core::runtime::MemoryReservation& reservation) const {
  std::optional<std::string> refusal;
  auto parsed = core::dicom::parse_dicom_file(bytes, name, [&](std::uint64_t inflated) {
    auto grown = reservation.grow_to(reservation.bytes() + inflated, &stop_);
    if (!grown && grown.error().kind != Kind::stopped) refusal = std::move(grown.error().message);
    return grown.has_value();
  });
  if (refusal) return std::unexpected(std::move(*refusal));
  return parsed;
}

// An archive that gave nothing because every entry was skipped by its name would otherwise
// import nothing without a word. Folder entries hold no file and stay unmentioned.
void ImportRun::note_skipped_entries(const core::archive::ZipSource& source,
                                     const core::archive::ZipLimits& limits) {
  auto directory = core::archive::check_zip_limits(source, limits);
  if (!directory) return;
  for (const core::archive::ZipDirectoryEntry& entry : *directory) {
    if (entry.name.empty() || entry.name.back() == '/') continue;
    summary_.issues.push_back(ImportIssue{
        std::string(text::truncate_characters(entry.name, text::kOutsideTextCharacters)),
        std::string(kSkippedEntry)});
  }
}

std::expected<void, ImportFailure> ImportRun::stage() {
  if (to_stage_.empty()) return {};
  if (stop_.load()) return cancelled();
  std::vector<FileToStore> files;
  files.reserve(to_stage_.size());
  for (const ToStage& file : to_stage_) files.push_back({file.hash, file.bytes, file.recorded});
  auto staged = staged_.stage(files);
  to_stage_.clear();
  if (!staged) return failure(Kind::storage, std::move(staged.error()));
  return {};
}

std::expected<void, ImportFailure> ImportRun::count(std::uint64_t bytes) {
  counted_bytes_ += bytes;
  counted_files_ += 1;
  if (counted_bytes_ > kMaxImportBytes || counted_files_ > kMaxImportFiles ||
      counted_bytes_ + used_bytes_ > kLibraryBudgetBytes) {
    return failure(Kind::too_large, std::string(kMemoryLimit));
  }
  return {};
}

void ImportRun::apply(const std::string& name, core::files::ByteBuffer&& bytes,
                      std::expected<core::dicom::ParsedFile, std::string>&& result, bool staged) {
  if (!result) {
    summary_.issues.push_back(ImportIssue{name, std::move(result.error())});
    return;
  }
  const lumivane::dicom::Instance& instance = result->instance;
  const std::string* known_hash = nullptr;
  if (const auto accepted = accepted_.find(instance.sopUID); accepted != accepted_.end()) {
    known_hash = &accepted->second;
  } else if (const auto known = known_.find(instance.sopUID); known != known_.end()) {
    known_hash = &known->second;
  }
  if (known_hash != nullptr) {
    if (*known_hash != instance.hash) {
      // Its content is no other image's: the same bytes would carry the same UID.
      if (staged) staged_.unstage(instance.hash);
      summary_.issues.push_back(ImportIssue{name, std::string(kConflict)});
      return;
    }
    ++summary_.duplicates;
    // A recorded image is only as good as its stored file: one that is missing or short
    // (lost, or left by a crash) is written again from these bytes. One lstat per
    // duplicate; a duplicate of an image new in this run is staged already.
    if (!staged && !is_stored(library_.root(), instance.hash, bytes.size())) {
      to_stage_.push_back({instance.hash, std::move(bytes), true});
    }
    return;
  }
  accepted_.emplace(instance.sopUID, instance.hash);
  if (!staged) to_stage_.push_back({instance.hash, std::move(bytes)});
  pending_.push_back(std::move(*result));
}

std::expected<ImportSummary, ImportFailure> ImportRun::store_and_commit() {
  if (pending_.empty()) {
    if (auto published = staged_.publish(); !published) {
      return failure(Kind::storage, std::move(published.error()));
    }
    if (example_id_) summary_.studyIds = find_example_study_ids(library_, *example_id_);
    return std::move(summary_);
  }
  // The files are flushed on a thread of their own while the rows are written, and the
  // rows committed only once the files are on disk.
  const auto publish = [this] { return staged_.publish(); };
  auto flushed = core::runtime::start_beside(publish);
  bool flush_failed = false;
  bool stopped = false;
  const std::size_t added = pending_.size();
  auto study_ids = add_instances(library_, std::move(pending_), example_id_,
                                 [&]() -> std::expected<void, std::string> {
                                   auto published = flushed.get();
                                   flush_failed = !published.has_value();
                                   if (!published || !stop_.load()) return published;
                                   // A cancel that came while the files were flushed
                                   // or the rows written still holds.
                                   stopped = true;
                                   staged_.withdraw_published();
                                   return std::unexpected(import_cancelled().message);
                                 });
  if (flushed.valid()) flushed.wait();  // the rows failed first: the flush still ends here
  if (stopped) return cancelled();
  if (!study_ids) {
    return failure(flush_failed ? Kind::storage : Kind::database, std::move(study_ids.error()));
  }
  summary_.added = added;
  summary_.studyIds = std::move(*study_ids);
  return std::move(summary_);
}

}  // namespace

std::expected<ImportSummary, ImportFailure> import_selection(
    StudyLibrary& library, std::vector<ImportFile> files,
    const std::optional<std::string>& example_id, const std::atomic<bool>& stop,
    const ImportProgressSink& progress, core::runtime::MemoryBudget& parse_budget) {
  // Both libraries that the parsing threads share are made ready on this thread first.
  core::dicom::prepare_dicom_reader();
  core::dicom::prepare_content_hash();
  library.wait_for_store_sweep();
  return ImportRun(library, example_id, stop, progress, parse_budget).run(std::move(files));
}

std::expected<ImportSummary, ImportFailure> import_workspace_files(
    StudyLibrary& library, std::vector<ImportFile> files,
    const std::optional<std::string>& example_id, const std::atomic<bool>& stop) {
  return import_selection(library, std::move(files), example_id, stop, {});
}

}  // namespace lumivane::core::library
