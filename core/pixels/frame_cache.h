#pragma once

// The frame cache shared by the whole application: decoded frames kept by (SOP instance
// UID, frame number) within a budget of sample bytes, least recently used leaving first,
// and the last opened multi-frame file kept open so that its frames are read from one
// parse.
//
// Locks. The frames and their counters sit under one mutex, the last-file slot under a
// second. Lookup and insertion hold only the first, briefly, and never while a file is
// read or a frame decoded; opening a multi-frame file holds only the second. Eviction of
// an image takes the first and then the second inside it: the one order in which both
// are ever held.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dicom/dicom_reader.h"
#include "core/files/byte_buffer.h"
#include "core/pixels/decoded_frame.h"
#include "protocol/dicom/instance.h"

namespace lumivane::core::pixels {

// What loading a frame needs of the study library. The library implements it; tests
// give a few files of their own.
class ImageSource {
 public:
  virtual ~ImageSource() = default;
  // The record of a stored image; none when the library does not hold the UID.
  virtual std::optional<lumivane::dicom::Instance> find_instance(
      std::string_view sop_uid) const = 0;
  // The path of the image's stored file; none when it has none.
  virtual std::optional<std::filesystem::path> resolve_instance_path(
      std::string_view sop_uid) const = 0;
  // The whole stored file, or the storage's one-line failure.
  virtual std::expected<core::files::ByteBuffer, std::string> read_file(
      const std::filesystem::path& path) const = 0;
};

// A stored file's bytes with the reader's object over them (which points into them).
struct OpenedImage {
  core::files::ByteBuffer bytes;
  std::optional<core::dicom::DicomFile> file;
};

// Reads `bytes` as a DICOM file: none when the reader refuses it.
std::shared_ptr<const OpenedImage> open_image(core::files::ByteBuffer bytes);
// The same over a copy of `bytes`.
std::shared_ptr<const OpenedImage> open_image(std::span<const std::uint8_t> bytes);

class FrameCache {
 public:
  static constexpr std::uint64_t kDefaultBudget = 536'870'912;  // 512 MiB of samples

  explicit FrameCache(std::uint64_t budget = kDefaultBudget) : budget_(budget) {}
  FrameCache(const FrameCache&) = delete;
  FrameCache& operator=(const FrameCache&) = delete;

  // The cached frame (frame counted from 1), marked as just used; null when not cached.
  std::shared_ptr<const DecodedFrame> lookup(std::string_view sop_uid, std::uint32_t frame);

  // Caches a decoded frame, replacing one cached under the same key, then evicts the
  // least recently used frames while the total exceeds the budget and more than one
  // frame is cached: the newest frame always stays, even alone above the budget.
  // With `removals_seen` (what `removals` answered before the frame's file was read),
  // nothing is cached when an image was evicted since: a frame read from a file that a
  // study removal deleted must not come back after the removal.
  void insert(std::string_view sop_uid, std::uint32_t frame,
              std::shared_ptr<const DecodedFrame> decoded,
              std::optional<std::uint64_t> removals_seen = std::nullopt);

  // How many times an image has been evicted so far.
  std::uint64_t removals() const { return removals_.load(); }

  // Removes every cached frame of the image, then, inside the same lock, empties the
  // last-file slot when it holds that image.
  void evict_image(std::string_view sop_uid);

  // The opened multi-frame file of `sop_uid` from the last-file slot, or `open` run under
  // the slot's lock and its result put there (replacing what was there). `open` answers
  // the opened file or a failure text; a failure leaves the slot as it was.
  // With `removals_seen`, the opened file is not kept when an image was evicted since.
  template <class Open>
  std::expected<std::shared_ptr<const OpenedImage>, std::string> open_multi_frame(
      std::string_view sop_uid, Open&& open,
      std::optional<std::uint64_t> removals_seen = std::nullopt) {
    std::lock_guard lock(file_mutex_);
    if (last_file_ && last_file_->first == sop_uid) return last_file_->second;
    auto opened = open();
    if (!opened) return opened;
    if (!removals_seen || *removals_seen == removals_.load()) {
      last_file_.emplace(std::string(sop_uid), *opened);
    }
    return opened;
  }

  std::uint64_t total_bytes() const;
  std::size_t frame_count() const;
  std::uint64_t budget() const { return budget_; }
  // Whether the last-file slot holds this image.
  bool holds_file_of(std::string_view sop_uid) const;

 private:
  struct Entry {
    std::shared_ptr<const DecodedFrame> frame;
    std::uint64_t last_use = 0;
  };
  using Key = std::pair<std::string, std::uint32_t>;
  // Orders keys by UID, then frame, and finds them by a UID not copied into a string.
  struct KeyLess {
    using is_transparent = void;
    using View = std::pair<std::string_view, std::uint32_t>;
    static View view(const Key& k) { return {k.first, k.second}; }
    static View view(const View& k) { return k; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return view(a) < view(b);
    }
  };

  mutable std::mutex frames_mutex_;
  std::map<Key, Entry, KeyLess> frames_;
  std::uint64_t total_bytes_ = 0;
  std::uint64_t stamp_ = 0;
  const std::uint64_t budget_;
  std::atomic<std::uint64_t> removals_{0};

  mutable std::mutex file_mutex_;
  std::optional<std::pair<std::string, std::shared_ptr<const OpenedImage>>> last_file_;
};

// The decoded frame `frame` (counted from 1) of the image, from the cache or decoded and
// cached. Failures, each leaving the cached frames as they were:
//   "That image is not in the library."  (unknown UID, or no stored file)
//   "The requested image is outside this series."  (frame 0, or beyond the image's frames)
//   "This image could not be read: ..."  (the stored file does not read or parse)
//   "This image could not be decoded: ..."  (decode_frame_pixels)
// Safe from any thread.
std::expected<std::shared_ptr<const DecodedFrame>, std::string> load_decoded_frame(
    FrameCache& cache, const ImageSource& library, std::string_view sop_uid, std::uint32_t frame);

// Forgets every cached frame of the image and its open file (before the image is removed).
void evict_cached_image(FrameCache& cache, std::string_view sop_uid);

}  // namespace lumivane::core::pixels
