/*
 * Makes one attempt at bringing a file into the store: the address is checked, the bytes already
 * in the partial file are hashed, the rest is streamed in, and the finished file is renamed into
 * place. During the stream the client hands the head and body of the answer to a Receiver, which
 * writes, hashes and reports, and notes its reason when it ends the transfer. The hash and the
 * byte count move forward together, so the final check covers what was resumed as well as what was
 * received. An interrupted or cancelled attempt leaves the partial file for the next one, while a
 * file that fails its size or digest is deleted.
 */
#include "core/local/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "core/files/file_io.h"

namespace lumivane::core::local {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Room kept free on the disk beyond the bytes still to come.
constexpr std::uint64_t kSpaceMargin = 512ull << 20;
constexpr auto kSampleInterval = std::chrono::milliseconds(250);

std::string system_text(int error) {
  return std::generic_category().message(error);
}

// A stop token that follows a stop flag: requested within 50 ms of the flag being set,
// for the HTTP client, which stops on a token.
class FlagStop {
 public:
  // The watcher thread reads the flag by reference, so the flag must outlive this object.
  explicit FlagStop(const std::atomic<bool>& flag)
      : watcher_([this, &flag](std::stop_token own) {
          std::mutex m;
          std::condition_variable_any wake;
          std::unique_lock lock(m);
          while (!own.stop_requested()) {
            if (flag.load()) {
              source_.request_stop();
              return;
            }
            // The predicate is constantly false, so a wait ends after 50 ms or as soon as the
            // thread's own stop is requested. The jthread destructor makes that request before
            // joining, so leaving the scope does not wait out the interval.
            wake.wait_for(lock, own, std::chrono::milliseconds(50), [] { return false; });
          }
        }) {}
  std::stop_token token() const { return source_.get_token(); }

 private:
  std::stop_source source_;
  std::jthread watcher_;  // last, so that it ends before the source goes
};

std::uint64_t speed_as_integer(double speed) {
  if (!(speed > 0)) return 0;  // negative and not-a-number
  // The largest 64-bit integer becomes 2^64 when converted to double, so this catches each value
  // that would not fit. Casting such a value would be undefined behaviour.
  if (speed >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(speed);
}

// The state of one transfer into the partial file, shared with the response sink.
struct Receiver {
  // Dereferences the file's size, so the caller must have checked that it is recorded. The hash
  // passed in must already cover the first `start` bytes of the file.
  Receiver(const DownloadAttempt& a, const FileEntry& f, const fs::path& p, int file_fd,
           std::uint64_t start, Sha256 h)
      : attempt(a),
        file(f),
        partial(p),
        fd(file_fd),
        size(*f.bytes),
        offset(start),
        hash(std::move(h)),
        sample_offset(start) {}

  // These three are references, and the descriptor below is borrowed: the caller keeps all of them
  // alive, and the file open, until the stream has ended.
  const DownloadAttempt& attempt;
  const FileEntry& file;
  const fs::path& partial;
  int fd;
  std::uint64_t size;
  // Bytes of the file that are written and hashed. It never exceeds `size`, which the subtraction
  // in on_data relies on.
  std::uint64_t offset;
  Sha256 hash;
  std::optional<DownloadError> failure;  // why the sink ended the transfer
  double speed = 0;
  Clock::time_point sample_time = Clock::now();
  std::uint64_t sample_offset;

  // Drops what was resumed. The file, the offset and the hash have to go back to zero together, or
  // the digest would cover bytes no longer in the file. No seek is needed, because the descriptor
  // was opened for appending and the next write lands at the new end.
  bool restart() {
    if (::ftruncate(fd, 0) != 0) {
      failure = DownloadError::write(errno);
      return false;
    }
    offset = 0;
    sample_offset = 0;
    hash = Sha256();
    return true;
  }

  bool on_head(const core::net::ResponseHead& head, bool ranged) {
    // A 200 answer to a range request carries the whole file from its first byte, so the resumed
    // part is emptied before the body arrives.
    if (head.status == 200) return !ranged || restart();
    if (head.status == 206 && ranged) {
      const std::string* range = head.header("Content-Range");
      if (range != nullptr && content_range_starts_at(*range, offset)) return true;
      // Resuming elsewhere would corrupt the file: start again from its beginning.
      if (restart()) failure = DownloadError::interrupted("the server resumed at the wrong place");
      return false;
    }
    // A 206 that was not asked for ends up here too. The clamp keeps the status within its 16-bit
    // field, so 70000 would be stored as 65535 and not wrap round to 4464.
    failure = DownloadError::of(DownloadError::Kind::Status, {}, {},
                                static_cast<std::uint16_t>(std::clamp(head.status, 0, 65535)));
    return false;
  }

  bool on_data(std::span<const std::uint8_t> piece) {
    // More bytes than the catalogue records can never match, so the partial file goes before the
    // piece is written. With a size of 1000 and an offset of 900, a piece of 100 is accepted and
    // one of 101 is not. Subtracting, rather than adding the piece to the offset, cannot overflow.
    if (piece.size() > size - offset) {
      std::error_code ignored;
      fs::remove(partial, ignored);
      failure = DownloadError::checksum();
      return false;
    }
    // The write comes first, so the hash and offset do not count a piece that failed to reach the
    // file. Whatever part of it was written is hashed from the file itself by the next attempt.
    if (const int error = core::files::write_all(fd, piece); error != 0) {
      failure = DownloadError::write(error);
      return false;
    }
    hash.update(piece);
    offset += piece.size();
    const auto now = Clock::now();
    // The last piece reports whatever the interval, so the progress reaches the full size.
    if (offset == size || now - sample_time >= kSampleInterval) {
      // At least one millisecond is assumed, which avoids dividing by zero when a small file
      // arrives at once.
      const double seconds =
          std::max(0.001, std::chrono::duration<double>(now - sample_time).count());
      const double sample = static_cast<double>(offset - sample_offset) / seconds;
      // A moving average that gives the newest sample a quarter of the weight: after 8 MB/s, a
      // sample of 4 MB/s gives (3 * 8 + 4) / 4 = 7 MB/s. The first sample is taken as it is.
      speed = speed == 0 ? sample : (3 * speed + sample) / 4;
      sample_time = now;
      sample_offset = offset;
      if (attempt.report) {
        attempt.report({ProgressUpdate::Kind::Downloading, file.name, attempt.job_done + offset,
                        attempt.job_total, speed_as_integer(speed)});
      }
    }
    // Checked after the piece is stored, so a cancel keeps it for a later resume.
    if (attempt.stop.load()) {
      failure = DownloadError::cancelled();
      return false;
    }
    return true;
  }
};

DownloadError transfer_failure(const core::net::TransferError& error,
                               const std::atomic<bool>& stop) {
  if (error.failure.kind == core::FailureKind::blocked) {
    return DownloadError::refused("blocked by the network policy");
  }
  // A stopped transfer counts as a cancel only when the job's flag is set. Otherwise it falls
  // through and is reported as interrupted.
  if (error.failure.kind == core::FailureKind::stopped && stop.load()) {
    return DownloadError::cancelled();
  }
  return DownloadError::interrupted(describe_download_error(error));
}

}  // namespace

DownloadError DownloadError::write(int error) {
  return of(Kind::Write, system_text(error));
}

std::string DownloadError::text() const {
  switch (kind) {
    case Kind::Refused:
      return "The download address was refused: " + detail + ".";
    case Kind::Status:
      return "The server answered HTTP " + std::to_string(status) + ". Try again later.";
    case Kind::Interrupted:
      return "The download stopped (" + detail + "). Check the connection and press Resume.";
    case Kind::Write:
      return "Could not write the file: " + detail + ".";
    case Kind::NoSpace:
      return "Not enough free space: " + detail + " needed, " + free + " free on this disk.";
    case Kind::Checksum:
      return "The download did not match its checksum, so it was deleted. Try again.";
    case Kind::Cancelled:
      return "Cancelled.";
  }
  return {};
}

core::Failure DownloadError::failure() const {
  const auto of_kind = [this] {
    switch (kind) {
      case Kind::Refused:
      case Kind::Status:
        return core::FailureKind::refused;
      case Kind::Interrupted:
        return core::FailureKind::unreachable;
      case Kind::Write:
      case Kind::NoSpace:
        return core::FailureKind::storage;
      case Kind::Checksum:
        return core::FailureKind::invalid_data;
      case Kind::Cancelled:
        return core::FailureKind::stopped;
    }
    return core::FailureKind::internal;
  };
  return {of_kind(), text()};
}

std::string describe_download_error(const core::net::TransferError& error) {
  using Cause = core::net::TransferError::Cause;
  if (error.cause == Cause::stalled) return "no data for a minute";
  if (error.cause == Cause::no_connection) return "could not connect";
  // The first address passed the rules before the request; what the client refuses later
  // is where a redirect led.
  if (error.failure.kind == core::FailureKind::refused) return "a redirect was refused";
  return "the connection failed";
}

bool content_range_starts_at(std::string_view header, std::uint64_t offset) {
  for (const char c : header) {
    // Bytes above 0x7F are refused whether char is signed or not: as negative values they fall
    // below 0x20, otherwise they exceed 0x7E.
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  if (header.size() <= 5 || !header.starts_with("bytes ")) return false;
  std::string_view start = header.substr(6);
  start = start.substr(0, start.find('-'));
  if (start.starts_with('+')) start.remove_prefix(1);
  // The empty case needs its own test, because all_of is true for an empty range.
  if (start.empty() ||
      !std::all_of(start.begin(), start.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(start.data(), start.data() + start.size(), value);
  // A number too large for 64 bits sets the error code and is refused, so it cannot pass as some
  // other offset.
  return ec == std::errc() && end == start.data() + start.size() && value == offset;
}

std::expected<void, DownloadError> finalize_download(const FileEntry& file,
                                                     const fs::path& partial_path,
                                                     const fs::path& final_path, Sha256 hash,
                                                     std::uint64_t written) {
  const std::string digest = hash.finish();
  if (!file.bytes || !file.sha256 || written != *file.bytes || digest != *file.sha256) {
    std::error_code ignored;
    fs::remove(partial_path, ignored);
    return std::unexpected(DownloadError::checksum());
  }
  // A rename within one file system replaces an existing file in a single step. If it fails, the
  // complete partial file remains, and the next attempt needs only to hash it and rename it.
  if (::rename(partial_path.c_str(), final_path.c_str()) != 0) {
    return std::unexpected(DownloadError::write(errno));
  }
  // The new name is recorded in the folder, which flushing the file's own data does not cover.
  core::files::sync_folder(final_path.parent_path());
  return {};
}

std::expected<void, DownloadError> download_file_attempt(const DownloadAttempt& attempt,
                                                         const ModelStore& store,
                                                         const FileEntry& file) {
  const auto final_path = downloaded_file_path(store, file);
  if (!file.recorded() || !final_path) {
    return std::unexpected(DownloadError::refused("its address and checksum are not recorded"));
  }
  const std::uint64_t size = *file.bytes;
  // Done before any folder or file is created, so a refused address leaves nothing on the disk.
  if (auto checked = core::net::check_download_url(*file.url, attempt.hosts); !checked) {
    return std::unexpected(DownloadError::refused(checked.error().text()));
  }

  std::error_code ec;
  fs::create_directories(final_path->parent_path(), ec);
  if (ec) return std::unexpected(DownloadError::write(ec.value()));
  const fs::path partial = partial_file_path(*final_path);
  // Opened for reading too, since the existing bytes are hashed through the same descriptor.
  // O_APPEND sends each write to the end wherever that reading left the position, and O_NOFOLLOW
  // makes the open fail if the partial path is itself a symbolic link.
  const int opened =
      ::open(partial.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (opened < 0) return std::unexpected(DownloadError::write(errno));
  core::files::UniqueFd fd(opened);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(DownloadError::write(errno));
  std::uint64_t offset = static_cast<std::uint64_t>(st.st_size);
  // A partial file longer than the recorded size cannot be the start of the right file, so it is
  // emptied. One of exactly that size is kept and goes straight to the final check.
  if (offset > size) {
    if (::ftruncate(fd.get(), 0) != 0) return std::unexpected(DownloadError::write(errno));
    offset = 0;
  }

  const std::uint64_t missing = size - offset;
  // Only the bytes still to come count: a 5 GiB file with 4 GiB present needs 1 GiB plus the 512
  // MiB margin. When the free space is unknown the check is skipped.
  if (attempt.free_space && *attempt.free_space < missing + kSpaceMargin) {
    return std::unexpected(DownloadError::of(DownloadError::Kind::NoSpace, format_size(missing),
                                             format_size(*attempt.free_space)));
  }

  Sha256 hash;
  // No hash state is kept between attempts, so the digest of the existing bytes is computed again
  // from the file. A false result means the stop flag ended the reading, which is different from a
  // read error.
  if (offset > 0) {
    if (attempt.report) attempt.report({ProgressUpdate::Kind::Verifying, file.name});
    std::uint64_t read = 0;
    const auto hashed = hash_from_start(fd.get(), offset, hash, read, attempt.stop);
    if (!hashed) return std::unexpected(DownloadError::write(hashed.error()));
    if (!*hashed) return std::unexpected(DownloadError::cancelled());
  }
  // An earlier attempt may have received everything without getting as far as the rename. No
  // request is made then, as there is no byte left to ask for.
  if (offset == size) {
    fd.close();
    return finalize_download(file, partial, *final_path, std::move(hash), offset);
  }

  core::net::Request request;
  request.url = *file.url;
  const bool ranged = offset > 0;
  // The range is left open at its end: with 500 bytes present it reads "bytes=500-".
  if (ranged) request.headers.push_back({"Range", "bytes=" + std::to_string(offset) + "-"});

  Receiver receiver(attempt, file, partial, fd.get(), offset, std::move(hash));
  core::net::ResponseSink sink;
  sink.on_head = [&](const core::net::ResponseHead& head) {
    return receiver.on_head(head, ranged);
  };
  sink.on_data = [&](std::span<const std::uint8_t> piece) { return receiver.on_data(piece); };
  const FlagStop stop(attempt.stop);
  const auto answered = attempt.client.stream(request, sink, stop.token());
  // The receiver's reason comes first, because it says exactly why the sink ended the stream, for
  // example a full disk, where the client's error could only tell that the transfer broke off.
  if (receiver.failure) return std::unexpected(*receiver.failure);
  if (!answered) return std::unexpected(transfer_failure(answered.error(), attempt.stop));
  if (attempt.stop.load()) return std::unexpected(DownloadError::cancelled());

  if (attempt.report) attempt.report({ProgressUpdate::Kind::Verifying, file.name});
  // The data is flushed before the rename, so that a crash cannot leave the final name on a file
  // whose contents never reached the disk. Closing is checked as well, since some file systems
  // report a failed write only then.
  if (::fdatasync(fd.get()) != 0) return std::unexpected(DownloadError::write(errno));
  if (const int error = fd.close(); error != 0) return std::unexpected(DownloadError::write(error));
  // A short body is an interruption and must not reach the final check, which would delete the
  // bytes that a resume can still use.
  if (receiver.offset < size)
    return std::unexpected(DownloadError::interrupted("the connection closed early"));
  return finalize_download(file, partial, *final_path, std::move(receiver.hash), receiver.offset);
}

}  // namespace lumivane::core::local
