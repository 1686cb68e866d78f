#pragma once

// The study library: the program's one persistent store of images, made once at start-up
// and shared by every command and task until the process ends.
//
// On disk it is the SQLite catalogue `library.sqlite` and the image store (file_store.h),
// both in the data directory; in memory it is the `LibraryIndex`: every stored image
// with its tag rows, the grouped studies that the viewer shows, a lookup by SOP instance
// UID and the total of stored bytes. The two halves are kept in step: a write changes
// the catalogue in one transaction and, only when that commits, the index, which is then
// rebuilt whole. A failed write leaves both as they were.
//
// Locks. The index sits under a read-write lock, the connection under a mutex. Readers
// take only the read lock and copy out what they return. Writers of the index take the
// write lock first and the connection second, never the reverse, and keep the write
// lock until the index is rebuilt. The workspace rows and documents
// (workspace_rows.h) take only the connection. Neither lock is re-entrant: nothing that
// holds one may call an operation of this file that takes it again.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/dicom/group.h"
#include "core/dicom/parse.h"
#include "core/files/byte_buffer.h"
#include "core/library/database.h"
#include "core/library/log_checkpointer.h"
#include "protocol/dicom/instance.h"
#include "protocol/dicom/library_listing.h"

namespace lumivane::core::library {

using core::dicom::ParsedFile;
using core::dicom::StudyRow;

struct LibraryIndex {
  // Every stored image with its tag rows: at open in catalogue order (sequence number,
  // then SOP instance UID), later additions appended in the order they were applied.
  std::vector<ParsedFile> instances;
  // The rows of the `studies` table.
  std::vector<StudyRow> study_rows;
  // Derived by `rebuild_library_index`, never changed otherwise.
  std::vector<lumivane::dicom::StudySummary> studies;
  std::unordered_map<std::string, std::size_t> by_sop_uid;  // position in `instances`
  std::uint64_t used_bytes = 0;                             // sum of `size`
};

// Derives `studies`, `by_sop_uid` and `used_bytes` from `instances` and `study_rows`
// (a later equal SOP instance UID wins the lookup). The caller holds the write lock.
void rebuild_library_index(LibraryIndex& index);

class StudyLibrary {
 public:
  StudyLibrary(const StudyLibrary&) = delete;
  StudyLibrary& operator=(const StudyLibrary&) = delete;

  // The data directory.
  const std::filesystem::path& root() const { return root_; }

  // The index under its read lock, for as long as the reader lives. Copy out and let go.
  class IndexReader {
   public:
    const LibraryIndex& operator*() const { return *index_; }
    const LibraryIndex* operator->() const { return index_; }

   private:
    friend class StudyLibrary;
    IndexReader(std::shared_mutex& m, const LibraryIndex& index) : lock_(m), index_(&index) {}
    std::shared_lock<std::shared_mutex> lock_;
    const LibraryIndex* index_;
  };
  IndexReader read_index() const { return IndexReader(index_mutex_, index_); }

  // The connection under its mutex, for as long as the lock lives.
  class ConnectionLock {
   public:
    Database& operator*() const { return *db_; }
    Database* operator->() const { return db_; }
    // Lets go of the connection early.
    void release() { lock_.unlock(); }

   private:
    friend class StudyLibrary;
    ConnectionLock(std::mutex& m, Database& db) : lock_(m), db_(&db) {}
    std::unique_lock<std::mutex> lock_;
    Database* db_;
  };
  // For the workspace rows and documents only; never while holding the connection.
  ConnectionLock lock_connection() { return ConnectionLock(connection_mutex_, db_); }

  // The index under its write lock. The connection is taken through the writer, after
  // the write lock, and must be released before the writer goes.
  class IndexWriter {
   public:
    LibraryIndex& operator*() const { return library_->index_; }
    LibraryIndex* operator->() const { return &library_->index_; }
    ConnectionLock connection() const { return library_->lock_connection(); }

   private:
    friend class StudyLibrary;
    explicit IndexWriter(StudyLibrary& library) : lock_(library.index_mutex_), library_(&library) {}
    std::unique_lock<std::shared_mutex> lock_;
    StudyLibrary* library_;
  };
  IndexWriter write_index() { return IndexWriter(*this); }

  // Waits until the sweep of the store's leftovers, started when the library opened, is
  // done. Whoever writes to the store calls it first: the sweep removes every stored file
  // that no row named when it began.
  void wait_for_store_sweep() const {
    if (store_swept_.valid()) store_swept_.wait();
  }

  // Stops the library's threads of its own (the sweep of the store's leftovers, the log's
  // checkpoints), which end soon after; they are joined when the library goes. A wait of
  // the catalogue for another program's lock goes on for the connection's end grace at
  // most. The program's end calls it with the tree's stop.
  void stop_background();
  // Counts those threads in `job` (a job of the state's tree) until the last has ended,
  // so that the tree's join waits for them.
  void count_background_in(runtime::JobGroup::Mark job);

 private:
  friend std::expected<std::unique_ptr<StudyLibrary>, std::string> open_library(
      const std::filesystem::path& data_dir);
  StudyLibrary(std::filesystem::path root, Database db, LibraryIndex index)
      : root_(std::move(root)), db_(std::move(db)), index_(std::move(index)) {}

  const std::filesystem::path root_;
  // Counts the threads below; before them, so that it outlives them.
  runtime::HeldThreads threads_;
  // Before the connection, so that it outlives the connection's hook into it.
  std::unique_ptr<LogCheckpointer> checkpointer_;
  std::mutex connection_mutex_;
  Database db_;
  mutable std::shared_mutex index_mutex_;
  LibraryIndex index_;
  std::shared_future<void> store_swept_;
  // Last, so that it is stopped and joined before anything it reads goes.
  std::jthread sweeper_;
  std::jthread toolkit_loader_;
};

// Opens the library in `data_dir`: creates the folder `dicom` (with missing parents) and
// `library.sqlite` when missing, switches the catalogue to write-ahead logging with
// synchronous NORMAL, runs the schema, and loads every image and study row. One row
// that does not read fails the open ("Invalid data: " and the reader's text); nothing is
// skipped. Other failures: "Storage error: ..." or "Library database error: ...". It then
// sweeps the store's leftovers (see store_sweep.h) and the partial files that exports
// recorded (files/placed_file.h) on a thread of its own, so that opening does not wait
// for it (an import does; a store made just now is not swept); another thread makes the
// DICOM reader ready meanwhile.
std::expected<std::unique_ptr<StudyLibrary>, std::string> open_library(
    const std::filesystem::path& data_dir);

// ---- readers: the read lock only, copies out ---------------------------------------------

std::vector<lumivane::dicom::StudySummary> snapshot_studies(const StudyLibrary& library);
// The first study whose `id` equals `study_id`.
std::optional<lumivane::dicom::StudySummary> find_study(const StudyLibrary& library,
                                                        std::string_view study_id);
// The first series whose `id` equals `series_id`, studies in list order, each study's
// series in order.
std::optional<lumivane::dicom::SeriesSummary> find_series(const StudyLibrary& library,
                                                          std::string_view series_id);
std::optional<ParsedFile> find_instance(const StudyLibrary& library, std::string_view sop_uid);
// The same image's instance record alone, without copying its tag rows (frame loads).
std::optional<lumivane::dicom::Instance> find_instance_record(const StudyLibrary& library,
                                                              std::string_view sop_uid);
std::optional<std::vector<lumivane::dicom::TagRow>> get_instance_tags(const StudyLibrary& library,
                                                                      std::string_view sop_uid);
// The stored file of the image.
std::optional<std::filesystem::path> resolve_instance_path(const StudyLibrary& library,
                                                           std::string_view sop_uid);
// The stored file's bytes, read after the lock is let go. Fails with "That image is not
// in the library." or "Storage error: ...".
std::expected<core::files::ByteBuffer, std::string> read_instance_file(const StudyLibrary& library,
                                                                       std::string_view sop_uid);
std::uint64_t get_library_used_bytes(const StudyLibrary& library);

// ---- study-level writes -------------------------------------------------------------------

// Stores the user's description of a study, creating its study row (without an example
// id) when it has none; an existing row keeps its example id.
std::expected<void, std::string> set_study_description(StudyLibrary& library,
                                                       std::string_view study_uid,
                                                       std::string_view description);

// Removes a study: its images, its study row and its workspace items in one transaction,
// then the stored files that no remaining image shares (a file that cannot be deleted is
// left). The write lock is held across the deletions, so no reader sees an image whose
// file is gone. A UID that matches nothing succeeds. On failure nothing changes.
std::expected<void, std::string> delete_study(StudyLibrary& library, std::string_view study_uid);

// ---- what an import needs -------------------------------------------------------------------

// What an import compares its files with: the content hash of every stored SOP instance
// UID, and the stored bytes. Taken under the read lock.
struct ImportSnapshot {
  std::unordered_map<std::string, std::string> known;  // SOP instance UID to hash
  std::uint64_t used_bytes = 0;
};
ImportSnapshot take_import_snapshot(const StudyLibrary& library);

// The ids of the studies stored with `example_id`, in the library's study order.
std::vector<std::string> find_example_study_ids(const StudyLibrary& library,
                                                std::string_view example_id);

// Records new images whose files are stored: under the write lock and then the
// connection, one transaction numbers them on from the largest stored sequence number
// and inserts their rows, and, given an example id, gives each of their studies a study
// row with that example id (an existing row keeps its description). Once committed the
// images are appended to the index and the index is rebuilt. Answers the ids of the
// rebuilt studies that hold any of the new images, in the library's study order. No
// images: nothing is written and the answer is empty.
//
// Any failure leaves the catalogue and the index as they were: "Invalid data: ..." for
// an instance whose hash is not a content hash; "Storage error: ..." when an image's
// stored file is not there at its full size (a study removed meanwhile took the file it
// shared); "Library database error: ..." (a SOP instance UID already stored, or given
// twice among them, for one).
//
// `files_durable`, when given, runs under the locks once the rows are written and before
// the files are checked and the rows committed: an import flushes its new files there,
// while the rows are being written, and the rows are committed only once it succeeds.
// Its failure is the answer, with everything left as it was.
using FilesDurable = std::function<std::expected<void, std::string>()>;
std::expected<std::vector<std::string>, std::string> add_instances(
    StudyLibrary& library, std::vector<ParsedFile> instances,
    const std::optional<std::string>& example_id, const FilesDurable& files_durable = {});

}  // namespace lumivane::core::library
