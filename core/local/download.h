#pragma once

// One file of a pack brought into the store over HTTPS: resumed from its ".part" file
// after the bytes already there have been hashed again, streamed into the file and a
// SHA-256 at once, flushed, checked against the catalogue's size and digest, and only
// then renamed into place. TLS is always verified, and every address passes the
// download rules of the network policy first.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/failure/failure.h"
#include "core/local/sha256.h"
#include "core/local/store.h"
#include "core/net/client.h"
#include "core/net/policy.h"

namespace lumivane::core::local {

// Why one attempt at a file failed. Only `Interrupted` (the transfer broke off; the
// ".part" file is kept) is resumed automatically; `Cancelled` is the job's stop.
struct DownloadError {
  enum class Kind : std::uint8_t {
    Refused,
    Status,
    Interrupted,
    Write,
    NoSpace,
    Checksum,
    Cancelled
  };
  Kind kind = Kind::Interrupted;
  // Refused, Interrupted: the reason; Write: the system's text; NoSpace: the size needed.
  std::string detail;
  std::string free;  // NoSpace: the free size
  std::uint16_t status = 0;

  static DownloadError of(Kind kind, std::string detail = {}, std::string free = {},
                          std::uint16_t status = 0) {
    DownloadError e;
    e.kind = kind;
    e.detail = std::move(detail);
    e.free = std::move(free);
    e.status = status;
    return e;
  }
  static DownloadError refused(std::string reason) { return of(Kind::Refused, std::move(reason)); }
  static DownloadError interrupted(std::string reason) {
    return of(Kind::Interrupted, std::move(reason));
  }
  static DownloadError write(int error);
  static DownloadError cancelled() { return of(Kind::Cancelled); }
  static DownloadError checksum() { return of(Kind::Checksum); }

  // The user's sentence, for example "The server answered HTTP 404. Try again later."
  std::string text() const;
  // The sentence with its kind: refused for an address the rules refuse or a failure
  // status, unreachable for a broken transfer, storage for a file that cannot be written
  // or a full disk, invalid data for a checksum, stopped for a cancel.
  core::Failure failure() const;
};

// What a job tells its reporter as it goes.
struct ProgressUpdate {
  enum class Kind : std::uint8_t { Downloading, Verifying, Installing };
  Kind kind = Kind::Downloading;
  std::string detail;  // the file's name, or the installed part's name
  // Downloading only: bytes of the job done, of the job in all, and the speed.
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t bytesPerSec = 0;
};
using ProgressReporter = std::function<void(const ProgressUpdate&)>;

// The short reason of a failed request or body read: "no data for a minute", "could not
// connect", "a redirect was refused" or "the connection failed".
std::string describe_download_error(const core::net::TransferError& error);

// What one attempt needs besides the file. Everything it refers to must outlive it.
struct DownloadAttempt {
  const core::net::HttpClient& client;  // of purpose ModelDownload
  const std::atomic<bool>& stop;
  const core::net::DownloadHosts& hosts;
  const ProgressReporter& report;
  std::uint64_t job_done = 0;               // bytes of the job done before this file
  std::uint64_t job_total = 0;              // bytes of the whole job
  std::optional<std::uint64_t> free_space;  // of the models folder's disk, when known
};

// One attempt at `file`, which must be recorded (address, size and digest): resumes
// its ".part" file, and on success the file is complete in the store.
std::expected<void, DownloadError> download_file_attempt(const DownloadAttempt& attempt,
                                                         const ModelStore& store,
                                                         const FileEntry& file);

// The last step of a download: `written` bytes hashed into `hash` must be the file's
// size and digest. Otherwise the partial file is deleted and the attempt fails with
// `Checksum`; if they match it is renamed over `final_path` (a failed rename gives
// `Write`).
std::expected<void, DownloadError> finalize_download(const FileEntry& file,
                                                     const std::filesystem::path& partial_path,
                                                     const std::filesystem::path& final_path,
                                                     Sha256 hash, std::uint64_t written);

// The 206 answer's Content-Range starts at `offset`: visible ASCII, "bytes " and, up to
// the first "-", the offset in decimal (a leading "+" allowed).
bool content_range_starts_at(std::string_view header, std::uint64_t offset);

}  // namespace lumivane::core::local
