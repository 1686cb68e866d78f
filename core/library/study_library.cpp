#include "core/library/study_library.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "core/dicom/content_hash.h"
#include "core/dicom/dicom_reader.h"
#include "core/files/file_io.h"
#include "core/files/placed_file.h"
#include "core/files/private_folder.h"
#include "core/library/file_store.h"
#include "core/library/schema_sql.h"
#include "core/library/store_sweep.h"
#include "core/runtime/data_parallel_pool.h"
#include "core/runtime/start_beside.h"
#include "protocol/json/error.h"

namespace lumivane::core::library {

namespace {

std::unexpected<std::string> invalid_data(const json::Error& error) {
  return std::unexpected("Invalid data: " + error.message());
}

std::expected<void, std::string> use_write_ahead_log(Database& db) {
  auto used = db.use_write_ahead_log();
  if (!used) return std::unexpected(std::move(used.error()));
  if (!*used) {
    return std::unexpected(
        std::string("Library database error: the catalogue cannot use write-ahead logging."));
  }
  return {};
}

std::expected<void, std::string> load_instances(Database& db, LibraryIndex& index) {
  auto statement = db.prepare("SELECT meta, tags FROM instances ORDER BY seq, sop_uid");
  if (!statement) return std::unexpected(std::move(statement.error()));
  return statement->each_row([&](const Statement& row) -> std::expected<void, std::string> {
    const auto meta = row.column_text(0);
    if (!meta) return column_not_text("meta");
    const auto tags = row.column_text(1);
    if (!tags) return column_not_text("tags");
    auto instance = lumivane::dicom::read_instance_json(*meta);
    if (!instance) return invalid_data(instance.error());
    auto rows = lumivane::dicom::read_tag_rows_json(*tags);
    if (!rows) return invalid_data(rows.error());
    index.instances.push_back({std::move(*instance), std::move(*rows)});
    return {};
  });
}

std::expected<void, std::string> load_study_rows(Database& db, LibraryIndex& index) {
  auto statement = db.prepare("SELECT study_uid, description, example_id FROM studies");
  if (!statement) return std::unexpected(std::move(statement.error()));
  return statement->each_row([&](const Statement& row) -> std::expected<void, std::string> {
    const auto uid = row.column_text(0);
    if (!uid) return column_not_text("study_uid");
    const auto description = row.column_text(1);
    if (!description) return column_not_text("description");
    std::optional<std::string> example_id;
    if (!row.column_is_null(2)) {
      const auto text = row.column_text(2);
      if (!text) return column_not_text("example_id");
      example_id = std::string(*text);
    }
    index.study_rows.push_back({std::string(*uid), std::string(*description), example_id});
    return {};
  });
}

// Runs each statement with the one parameter `value`, in order.
std::expected<void, std::string> run_each(Database& db, std::span<const std::string_view> sql,
                                          std::string_view value) {
  for (const std::string_view text : sql) {
    auto statement = db.prepare(text);
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto done = statement->bind(1, value).run(); !done) return done;
  }
  return {};
}

std::expected<std::int64_t, std::string> largest_sequence_number(Database& db) {
  auto statement = db.prepare("SELECT COALESCE(MAX(seq), 0) FROM instances");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  return *row ? statement->column_int64(0) : 0;
}

// The catalogue's checkpointer on a connection of its own; none when that connection
// does not open, and the catalogue's own connection then checkpoints at its commits.
std::unique_ptr<LogCheckpointer> open_log_checkpointer(const std::filesystem::path& file,
                                                       runtime::HeldThreads& threads) {
  auto db = Database::open(file);
  // The checkpoint flushes the log before copying it and the database after, as the
  // catalogue's own connection would.
  if (!db || !db->execute("PRAGMA synchronous = NORMAL")) return nullptr;
  return std::make_unique<LogCheckpointer>(std::move(*db), threads);
}

}  // namespace

namespace {

// What the index derives from its images and study rows.
struct DerivedIndex {
  std::vector<lumivane::dicom::StudySummary> studies;
  std::unordered_map<std::string, std::size_t> by_sop_uid;
  std::uint64_t used_bytes = 0;
};

// Stopped, it ends early with what it has, for a caller that drops it.
DerivedIndex derive_index(std::span<const ParsedFile> instances,
                          std::span<const StudyRow> study_rows,
                          const std::atomic<bool>* stop = nullptr) {
  DerivedIndex derived;
  derived.by_sop_uid.reserve(instances.size());
  for (std::size_t i = 0; i < instances.size(); ++i) {
    derived.by_sop_uid.insert_or_assign(instances[i].instance.sopUID, i);
    derived.used_bytes += instances[i].instance.size;
  }
  if (stop != nullptr && stop->load()) return derived;
  derived.studies = core::dicom::group_series(instances, study_rows);
  return derived;
}

void take_derived(LibraryIndex& index, DerivedIndex&& derived) {
  index.studies = std::move(derived.studies);
  index.by_sop_uid = std::move(derived.by_sop_uid);
  index.used_bytes = derived.used_bytes;
}

}  // namespace

void rebuild_library_index(LibraryIndex& index) {
  take_derived(index, derive_index(index.instances, index.study_rows));
}

std::expected<std::unique_ptr<StudyLibrary>, std::string> open_library(
    const std::filesystem::path& data_dir) {
  std::error_code ignored;
  const bool new_store = !std::filesystem::exists(data_dir / "dicom", ignored);
  if (const int e = core::files::make_private_folders(data_dir / "dicom")) {
    return std::unexpected(core::files::storage_error_text(e));
  }

  auto db = Database::open(data_dir / "library.sqlite");
  if (!db) return std::unexpected(std::move(db.error()));
  // An image's row (its attributes as JSON) is commonly 5–30 KiB: on pages of 32 KiB it
  // lies on one page, where SQLite's default 4 KiB would chain it over several, each
  // written to the log on its own. Only a catalogue made now takes the size; one that
  // exists keeps its own.
  if (auto done = db->execute("PRAGMA page_size = 32768"); !done) {
    return std::unexpected(done.error());
  }
  if (auto done = use_write_ahead_log(*db); !done) return std::unexpected(done.error());
  if (auto done = db->execute("PRAGMA synchronous = NORMAL"); !done) {
    return std::unexpected(done.error());
  }
  if (auto done = db->execute(kSchemaSql); !done) return std::unexpected(done.error());
  // Without a checkpointer of its own (below), the connection checkpoints at the log's
  // length the checkpointer would, whatever the page size.
  const std::string autocheckpoint =
      "PRAGMA wal_autocheckpoint = " + std::to_string(LogCheckpointer::checkpoint_pages(*db));
  if (auto done = db->execute(autocheckpoint.c_str()); !done) return std::unexpected(done.error());

  LibraryIndex index;
  if (auto done = load_instances(*db, index); !done) return std::unexpected(done.error());
  if (auto done = load_study_rows(*db, index); !done) return std::unexpected(done.error());
  rebuild_library_index(index);
  std::unordered_set<std::string> named;
  named.reserve(index.instances.size());
  for (const ParsedFile& entry : index.instances) named.insert(entry.instance.hash);
  std::unique_ptr<StudyLibrary> library(
      new StudyLibrary(data_dir, std::move(*db), std::move(index)));
  library->checkpointer_ = open_log_checkpointer(data_dir / "library.sqlite", library->threads_);
  if (library->checkpointer_) library->checkpointer_->take_checkpoints_of(library->db_);
  std::promise<void> swept;
  library->store_swept_ = swept.get_future().share();
  library->sweeper_ = library->threads_.start([root = library->root(), named = std::move(named),
                                              new_store, swept = std::move(swept)](
                                                 std::stop_token stop) mutable {
    // A store made just now holds nothing to sweep.
    if (!new_store) sweep_store_leftovers(root, named, stop);
    core::files::sweep_recorded_parts(root / core::files::kPartRecordsFolder);
    swept.set_value();
  });
  // The toolkit's dictionary and the hash take tens of milliseconds to load: loaded now,
  // beside the sweep, they are ready before the first import or image needs them.
  library->toolkit_loader_ = library->threads_.start([](std::stop_token) {
    core::dicom::prepare_dicom_reader();
    core::dicom::prepare_content_hash();
  });
  return library;
}

void StudyLibrary::count_background_in(runtime::JobGroup::Mark job) {
  threads_.count_in(std::move(job));
}

void StudyLibrary::stop_background() {
  // Not the connection's lock: another thread may hold it, waiting for another program's.
  db_.end_waits_soon();
  sweeper_.request_stop();
  if (checkpointer_) checkpointer_->stop();
}

// ---- readers ------------------------------------------------------------------------------

std::vector<lumivane::dicom::StudySummary> snapshot_studies(const StudyLibrary& library) {
  return library.read_index()->studies;
}

std::optional<lumivane::dicom::StudySummary> find_study(const StudyLibrary& library,
                                                        std::string_view study_id) {
  const auto index = library.read_index();
  for (const auto& study : index->studies) {
    if (study.id == study_id) return study;
  }
  return std::nullopt;
}

std::optional<lumivane::dicom::SeriesSummary> find_series(const StudyLibrary& library,
                                                          std::string_view series_id) {
  const auto index = library.read_index();
  for (const auto& study : index->studies) {
    for (const auto& series : study.series) {
      if (series.id == series_id) return series;
    }
  }
  return std::nullopt;
}

namespace {
const ParsedFile* lookup(const LibraryIndex& index, std::string_view sop_uid) {
  const auto it = index.by_sop_uid.find(std::string(sop_uid));
  return it == index.by_sop_uid.end() ? nullptr : &index.instances[it->second];
}
}  // namespace

std::optional<ParsedFile> find_instance(const StudyLibrary& library, std::string_view sop_uid) {
  const auto index = library.read_index();
  const ParsedFile* found = lookup(*index, sop_uid);
  if (found == nullptr) return std::nullopt;
  return *found;
}

std::optional<lumivane::dicom::Instance> find_instance_record(const StudyLibrary& library,
                                                              std::string_view sop_uid) {
  const auto index = library.read_index();
  const ParsedFile* found = lookup(*index, sop_uid);
  if (found == nullptr) return std::nullopt;
  return found->instance;
}

std::optional<std::vector<lumivane::dicom::TagRow>> get_instance_tags(const StudyLibrary& library,
                                                                      std::string_view sop_uid) {
  const auto index = library.read_index();
  const ParsedFile* found = lookup(*index, sop_uid);
  if (found == nullptr) return std::nullopt;
  return found->tags;
}

std::optional<std::filesystem::path> resolve_instance_path(const StudyLibrary& library,
                                                           std::string_view sop_uid) {
  const auto index = library.read_index();
  const ParsedFile* found = lookup(*index, sop_uid);
  if (found == nullptr) return std::nullopt;
  return stored_file_path(library.root(), found->instance.hash);
}

std::expected<core::files::ByteBuffer, std::string> read_instance_file(const StudyLibrary& library,
                                                                       std::string_view sop_uid) {
  const auto path = resolve_instance_path(library, sop_uid);
  if (!path) return std::unexpected(std::string("That image is not in the library."));
  return read_stored_file(*path);
}

std::uint64_t get_library_used_bytes(const StudyLibrary& library) {
  return library.read_index()->used_bytes;
}

// ---- study-level writes -------------------------------------------------------------------

std::expected<void, std::string> set_study_description(StudyLibrary& library,
                                                       std::string_view study_uid,
                                                       std::string_view description) {
  auto writer = library.write_index();
  {
    auto db = writer.connection();
    auto statement = db->prepare(
        "INSERT INTO studies (study_uid, description) VALUES (?1, ?2)\n"
        "ON CONFLICT (study_uid) DO UPDATE SET description = excluded.description");
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto done = statement->bind(1, study_uid).bind(2, description).run(); !done) return done;
  }
  auto& rows = writer->study_rows;
  const auto row = std::find_if(rows.begin(), rows.end(),
                                [&](const StudyRow& r) { return r.study_uid == study_uid; });
  if (row != rows.end()) {
    row->description = description;
  } else {
    rows.push_back({std::string(study_uid), std::string(description), std::nullopt});
  }
  rebuild_library_index(*writer);
  return {};
}

std::expected<void, std::string> delete_study(StudyLibrary& library, std::string_view study_uid) {
  auto writer = library.write_index();
  std::vector<const ParsedFile*> removed;
  for (const ParsedFile& entry : writer->instances) {
    if (entry.instance.studyUID == study_uid) removed.push_back(&entry);
  }
  {
    auto db = writer.connection();
    auto transaction = db->begin_write();
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    static constexpr std::string_view kStatements[] = {
        "DELETE FROM instances WHERE study_uid = ?1",
        "DELETE FROM studies WHERE study_uid = ?1",
        "DELETE FROM workspace_items WHERE study_uid = ?1",
    };
    if (auto done = run_each(*db, kStatements, study_uid); !done) return done;
    if (auto done = transaction->commit(); !done) return done;
  }

  std::unordered_set<std::string_view> kept_hashes;
  for (const ParsedFile& entry : writer->instances) {
    if (entry.instance.studyUID != study_uid) kept_hashes.insert(entry.instance.hash);
  }
  std::unordered_set<std::string_view> deleted;
  for (const ParsedFile* entry : removed) {
    const std::string_view hash = entry->instance.hash;
    if (kept_hashes.contains(hash) || !deleted.insert(hash).second) continue;
    if (const auto path = stored_file_path(library.root(), hash)) {
      std::error_code ignored;  // already gone, or in use: the catalogue no longer needs it
      std::filesystem::remove(*path, ignored);
    }
  }

  std::erase_if(writer->instances,
                [&](const ParsedFile& entry) { return entry.instance.studyUID == study_uid; });
  std::erase_if(writer->study_rows,
                [&](const StudyRow& row) { return row.study_uid == study_uid; });
  rebuild_library_index(*writer);
  return {};
}

// ---- what an import needs -------------------------------------------------------------------

ImportSnapshot take_import_snapshot(const StudyLibrary& library) {
  const auto index = library.read_index();
  ImportSnapshot snapshot;
  snapshot.known.reserve(index->instances.size());
  for (const ParsedFile& entry : index->instances) {
    snapshot.known.insert_or_assign(entry.instance.sopUID, entry.instance.hash);
  }
  snapshot.used_bytes = index->used_bytes;
  return snapshot;
}

std::vector<std::string> find_example_study_ids(const StudyLibrary& library,
                                                std::string_view example_id) {
  const auto index = library.read_index();
  std::vector<std::string> ids;
  for (const auto& study : index->studies) {
    if (study.exampleId == example_id) ids.push_back(study.id);
  }
  return ids;
}

namespace {

// The catalogue's texts of one image.
struct InstanceRow {
  std::string meta;
  std::string tags;
};

// The distinct study UIDs of `instances`, in order of first appearance; refused when an
// image's hash is not one, since a row whose hash does not read back would stop every
// later open of the library.
std::expected<std::vector<std::string>, std::string> distinct_study_uids(
    const std::vector<ParsedFile>& instances) {
  std::vector<std::string> study_uids;
  std::unordered_set<std::string_view> seen;
  for (const ParsedFile& entry : instances) {
    const lumivane::dicom::Instance& instance = entry.instance;
    if (!lumivane::dicom::is_content_hash(instance.hash)) {
      return std::unexpected("Invalid data: " +
                             json::reason::invalid_value(json::describe_string(instance.hash),
                                                         "64 lower-case hexadecimal digits"));
    }
    if (seen.insert(instance.studyUID).second) study_uids.push_back(instance.studyUID);
  }
  return study_uids;
}

// Each image's texts apart from the others: on every core, for imports of many files.
std::vector<InstanceRow> instance_rows(const std::vector<ParsedFile>& instances) {
  std::vector<InstanceRow> rows(instances.size());
  core::runtime::DataParallelPool::shared().parallel_for(instances.size(), [&](std::size_t k) {
    rows[k] = {lumivane::dicom::instance_to_json(instances[k].instance),
               lumivane::dicom::tag_rows_to_json(instances[k].tags)};
  });
  return rows;
}

// Every image to be indexed has its file. The files were stored before the index's lock
// was taken, and a study removed since then may have taken one that it shared with them.
// One lstat an image, on every core: the commit waits for them.
std::expected<void, std::string> check_files_stored(const StudyLibrary& library,
                                                    std::span<const ParsedFile> instances) {
  std::atomic<std::size_t> first_missing = instances.size();
  core::runtime::DataParallelPool::shared().parallel_for(instances.size(), [&](std::size_t k) {
    const lumivane::dicom::Instance& instance = instances[k].instance;
    if (is_stored(library.root(), instance.hash, instance.size)) return;
    std::size_t first = first_missing.load();
    while (k < first && !first_missing.compare_exchange_weak(first, k)) {
    }
  });
  if (first_missing == instances.size()) return {};
  return std::unexpected(std::string("Storage error: the stored file of ") +
                         json::describe_string(instances[first_missing].instance.fileName) +
                         " is missing or incomplete.");
}

// The images' rows, numbered on from the largest sequence number, and the example
// studies' mark, in one transaction, committed once `before_commit` succeeds.
std::expected<void, std::string> insert_catalogue_rows(Database& db,
                                                       std::span<const ParsedFile> instances,
                                                       const std::vector<InstanceRow>& rows,
                                                       const std::vector<std::string>& study_uids,
                                                       const std::optional<std::string>& example_id,
                                                       const FilesDurable& before_commit) {
  auto transaction = db.begin_write();
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  auto seq = largest_sequence_number(db);
  if (!seq) return std::unexpected(std::move(seq.error()));
  for (std::size_t k = 0; k < instances.size(); ++k) {
    const lumivane::dicom::Instance& instance = instances[k].instance;
    auto insert = db.prepare(
        "INSERT INTO instances (sop_uid, study_uid, series_uid, hash, size, seq, meta, tags)\n"
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    if (!insert) return std::unexpected(std::move(insert.error()));
    auto done = insert->bind(1, instance.sopUID)
                    .bind(2, instance.studyUID)
                    .bind(3, instance.seriesUID)
                    .bind(4, instance.hash)
                    .bind(5, static_cast<std::int64_t>(instance.size))
                    .bind(6, *seq + static_cast<std::int64_t>(k) + 1)
                    .bind(7, rows[k].meta)
                    .bind(8, rows[k].tags)
                    .run();
    if (!done) return std::unexpected(std::move(done.error()));
  }
  if (example_id) {
    for (const std::string& uid : study_uids) {
      auto upsert = db.prepare(
          "INSERT INTO studies (study_uid, description, example_id) VALUES (?1, '', ?2)\n"
          "ON CONFLICT (study_uid) DO UPDATE SET example_id = excluded.example_id");
      if (!upsert) return std::unexpected(std::move(upsert.error()));
      if (auto done = upsert->bind(1, uid).bind(2, *example_id).run(); !done) {
        return std::unexpected(std::move(done.error()));
      }
    }
  }
  if (auto ready = before_commit(); !ready) return ready;
  return transaction->commit();
}

// The example studies' mark in the index's study rows, as the catalogue now has it.
void mark_example_studies(std::vector<StudyRow>& study_rows,
                          const std::vector<std::string>& study_uids,
                          const std::string& example_id) {
  for (const std::string& uid : study_uids) {
    const auto row = std::find_if(study_rows.begin(), study_rows.end(),
                                  [&](const StudyRow& r) { return r.study_uid == uid; });
    if (row != study_rows.end()) {
      row->example_id = example_id;
    } else {
      study_rows.push_back({uid, "", example_id});
    }
  }
}

}  // namespace

std::expected<std::vector<std::string>, std::string> add_instances(
    StudyLibrary& library, std::vector<ParsedFile> instances,
    const std::optional<std::string>& example_id, const FilesDurable& files_durable) {
  if (instances.empty()) return std::vector<std::string>{};
  // Everything that can be prepared without the locks is, to keep readers waiting less.
  auto study_uids = distinct_study_uids(instances);
  if (!study_uids) return std::unexpected(std::move(study_uids.error()));
  const std::vector<InstanceRow> rows = instance_rows(instances);

  auto writer = library.write_index();
  LibraryIndex& index = *writer;
  // The new images join the index's list at once, where the write lock keeps every
  // reader away, and leave it again unless their rows commit. What the index derives
  // from them is worked out on a thread of its own while the rows are written and the
  // files flushed, and taken only once the rows are committed.
  const std::size_t kept = index.instances.size();
  index.instances.insert(index.instances.end(), std::make_move_iterator(instances.begin()),
                         std::make_move_iterator(instances.end()));
  const std::span<const ParsedFile> new_images = std::span(index.instances).subspan(kept);
  std::vector<StudyRow> study_rows = index.study_rows;
  if (example_id) mark_example_studies(study_rows, *study_uids, *example_id);
  const auto derive = [&](const std::atomic<bool>& stop) {
    return derive_index(index.instances, study_rows, &stop);
  };
  auto derived = core::runtime::start_beside(derive);

  const FilesDurable files_ready = [&]() -> std::expected<void, std::string> {
    if (files_durable) {
      if (auto durable = files_durable(); !durable) return durable;
    }
    return check_files_stored(library, new_images);
  };
  const auto forget_new_images = [&] {
    derived.stop();  // its result is dropped
    derived.wait();  // it reads the list
    index.instances.erase(index.instances.begin() + static_cast<std::ptrdiff_t>(kept),
                          index.instances.end());
  };
  std::expected<void, std::string> inserted;
  try {
    auto db = writer.connection();
    inserted = insert_catalogue_rows(*db, new_images, rows, *study_uids, example_id, files_ready);
  } catch (...) {
    forget_new_images();
    throw;
  }
  if (!inserted) {
    forget_new_images();
    return std::unexpected(std::move(inserted.error()));
  }
  DerivedIndex rebuilt = derived.get();  // it reads the study rows
  index.study_rows = std::move(study_rows);
  take_derived(index, std::move(rebuilt));

  std::vector<std::string> study_ids;
  const std::unordered_set<std::string_view> added(study_uids->begin(), study_uids->end());
  for (const auto& study : writer->studies) {
    if (added.contains(study.id)) study_ids.push_back(study.id);
  }
  return study_ids;
}

}  // namespace lumivane::core::library
