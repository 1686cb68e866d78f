/*
 * Keeps decoded frames by image uid and frame number and drops the least recently used when its
 * own budget, or a memory budget shared with others, has no room. load_decoded_frame is the way
 * in: it tries the cache, otherwise finds, reads and decodes the file and offers the result to the
 * cache. frames_mutex_ guards the map, its byte total and the use stamp; file_mutex_ guards the
 * last opened file. A count of removals, read before the work starts, keeps a frame decoded during
 * an eviction from being stored after it.
 */
#include "core/pixels/frame_cache.h"

#include <algorithm>

namespace lumivane::core::pixels {

namespace {

constexpr const char* kNotInLibrary = "That image is not in the library.";

// The one measure for adding to and taking from total_bytes_, so the total returns to 0 when all
// entries are gone. A null frame counts as 0.
std::size_t sample_bytes(const std::shared_ptr<const DecodedFrame>& frame) {
  return frame ? frame->samples.size() : 0;
}

}  // namespace

std::shared_ptr<const OpenedImage> open_image(core::files::ByteBuffer bytes) {
  auto image = std::make_shared<OpenedImage>();
  // The bytes are moved to their final place before parsing, so the file is read from the buffer
  // it shares its lifetime with. Bytes that do not parse give null.
  image->bytes = std::move(bytes);
  image->file = core::dicom::DicomFile::read(image->bytes);
  if (!image->file) return nullptr;
  return image;
}

std::shared_ptr<const OpenedImage> open_image(std::span<const std::uint8_t> bytes) {
  return open_image(core::files::ByteBuffer::copy_of(bytes));
}

std::shared_ptr<const DecodedFrame> FrameCache::lookup(std::string_view sop_uid,
                                                       std::uint32_t frame) {
  std::lock_guard lock(frames_mutex_);
  // The stamp is a use counter, not a time: a higher value means a later use. It also advances on
  // a miss, which does no harm to the order.
  ++stamp_;
  const auto it = frames_.find(KeyLess::View(sop_uid, frame));
  if (it == frames_.end()) return nullptr;
  it->second.last_use = stamp_;
  return it->second.frame;
}

void FrameCache::insert(std::string_view sop_uid, std::uint32_t frame,
                        std::shared_ptr<const DecodedFrame> decoded,
                        std::optional<std::uint64_t> removals_seen) {
  std::lock_guard lock(frames_mutex_);
  // Compared under the mutex that evict_image holds while it raises the count. If 7 was seen and
  // an eviction made it 8, the frame is not stored, even when another image was evicted. Without a
  // value the test is skipped.
  if (removals_seen && *removals_seen != removals_.load()) return;
  ++stamp_;
  // Walks the whole map for the lowest stamp. It must not be called on an empty map, where the
  // result could not be dereferenced; both loops below test for that.
  const auto oldest = [this] {
    auto found = frames_.begin();
    for (auto e = frames_.begin(); e != frames_.end(); ++e) {
      if (e->second.last_use < found->second.last_use) found = e;
    }
    return found;
  };
  // An entry under the same key goes first, so that it is not counted twice and its reservation
  // does not compete with the new one.
  if (const auto same = frames_.find(KeyLess::View(sop_uid, frame)); same != frames_.end()) {
    total_bytes_ -= sample_bytes(same->second.frame);
    frames_.erase(same);
  }
  core::runtime::MemoryReservation counted;
  if (counted_in_ != nullptr) {
    // Room in the shared budget, the oldest frames leaving for it; none: not cached.
    // Frames leave only when their going can make the room: what others hold stays.
    const std::uint64_t need = sample_bytes(decoded);
    const std::uint64_t held = counted_in_->held();
    // min keeps the subtraction from wrapping below zero. With capacity 100, 90 held and 30 of it
    // here, others hold 60: a need of 50 is given up without dropping anything, a need of 40 goes
    // on to the loop.
    const std::uint64_t others = held - std::min(held, total_bytes_);
    if (need > counted_in_->capacity() || others > counted_in_->capacity() - need) return;
    std::optional<core::runtime::MemoryReservation> room;
    // One frame leaves per failed attempt, until the reservation succeeds or the cache is empty.
    // Others may reserve meanwhile, so it can still end without room.
    while (!(room = counted_in_->try_reserve(need)) && !frames_.empty()) {
      const auto leaving = oldest();
      total_bytes_ -= sample_bytes(leaving->second.frame);
      frames_.erase(leaving);
    }
    if (!room) return;
    counted = std::move(*room);
  }
  // The size must be taken before `decoded` is moved into the entry.
  total_bytes_ += sample_bytes(decoded);
  frames_.try_emplace(Key(std::string(sop_uid), frame),
                      Entry{std::move(decoded), stamp_, std::move(counted)});
  // The new frame carries the highest stamp, so it is never the one to leave. A single frame
  // larger than the budget stays, since the loop needs at least two.
  while (total_bytes_ > budget_ && frames_.size() >= 2) {
    const auto leaving = oldest();
    total_bytes_ -= sample_bytes(leaving->second.frame);
    frames_.erase(leaving);
  }
}

void FrameCache::count_in(core::runtime::MemoryBudget* budget) {
  core::runtime::MemoryBudget* before = nullptr;
  {
    std::lock_guard lock(frames_mutex_);
    before = std::exchange(counted_in_, budget);
    // The entries were reserved in the previous budget, or in none, so they cannot carry over to
    // the new one.
    frames_.clear();
    total_bytes_ = 0;
  }
  if (before != nullptr) before->set_pressure_hook(this, {});
  if (budget != nullptr) {
    // Registered after the lock is released, as the hook ends in drop_counted, which takes the
    // same mutex. The weak pointer keeps the hook from prolonging the cache's life, and it works
    // only for a cache owned by a shared_ptr.
    budget->set_pressure_hook(this, [weak = weak_from_this()] {
      if (const auto cache = weak.lock()) cache->drop_counted();
    });
  }
}

// The budget is held by plain pointer, so it has to outlive the cache or be detached first with
// count_in(nullptr).
FrameCache::~FrameCache() {
  if (counted_in_ != nullptr) counted_in_->set_pressure_hook(this, {});
}

void FrameCache::drop_counted() {
  // Declared before the lock guard and so destroyed after it. Frames still held by a user live on
  // through their shared pointers.
  std::map<Key, Entry, KeyLess> leaving;  // freed outside the lock
  std::lock_guard lock(frames_mutex_);
  if (counted_in_ == nullptr) return;
  leaving.swap(frames_);
  total_bytes_ = 0;
}

void FrameCache::evict_image(std::string_view sop_uid) {
  std::lock_guard lock(frames_mutex_);
  // Raised under the lock, so a concurrent insert either came earlier and is erased below, or
  // comes later and sees the new count.
  removals_.fetch_add(1);
  // Keys of one image lie next to each other, ordered by frame. Frames count from 1, so a search
  // for frame 0 lands on the image's first entry.
  for (auto it = frames_.lower_bound(KeyLess::View(sop_uid, 0));
       it != frames_.end() && it->first.first == sop_uid;) {
    total_bytes_ -= sample_bytes(it->second.frame);
    it = frames_.erase(it);
  }
  // Taken while frames_mutex_ is still held; code that needs both must keep this order to avoid a
  // deadlock.
  std::lock_guard file_lock(file_mutex_);
  if (last_file_ && last_file_->first == sop_uid) last_file_.reset();
}

std::uint64_t FrameCache::total_bytes() const {
  std::lock_guard lock(frames_mutex_);
  return total_bytes_;
}

std::size_t FrameCache::frame_count() const {
  std::lock_guard lock(frames_mutex_);
  return frames_.size();
}

bool FrameCache::holds_file_of(std::string_view sop_uid) const {
  std::lock_guard lock(file_mutex_);
  return last_file_ && last_file_->first == sop_uid;
}

std::expected<std::shared_ptr<const DecodedFrame>, std::string> load_decoded_frame(
    FrameCache& cache, const ImageSource& library, std::string_view sop_uid, std::uint32_t frame) {
  // Read before the lookup and the file access, so that a removal at any later point is noticed by
  // insert.
  const std::uint64_t removals_seen = cache.removals();
  if (auto cached = cache.lookup(sop_uid, frame)) return cached;
  const auto instance = library.find_instance(sop_uid);
  if (!instance) return std::unexpected(kNotInLibrary);
  // Frames count from 1 here and from 0 in decode_frame_pixels, hence the `frame - 1` below. An
  // image with one frame accepts only 1.
  if (frame < 1 || frame > instance->frames) {
    return std::unexpected("The requested image is outside this series.");
  }
  const auto path = library.resolve_instance_path(sop_uid);
  if (!path) return std::unexpected(kNotInLibrary);

  auto open = [&]() -> std::expected<std::shared_ptr<const OpenedImage>, std::string> {
    auto bytes = library.read_file(*path);
    if (!bytes) return std::unexpected("This image could not be read: " + bytes.error());
    auto image = open_image(std::move(*bytes));
    if (!image) return std::unexpected("This image could not be read: Not a readable DICOM file.");
    return image;
  };
  // Only an image with two or more frames goes through the cache's file slot; a single-frame file
  // has no further frame to serve from it.
  auto opened =
      instance->frames < 2 ? open() : cache.open_multi_frame(sop_uid, open, removals_seen);
  if (!opened) return std::unexpected(std::move(opened.error()));

  auto decoded = decode_frame_pixels(*(*opened)->file, frame - 1);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  auto shared = std::make_shared<const DecodedFrame>(std::move(*decoded));
  // The cache may decline the frame; the caller gets it either way.
  cache.insert(sop_uid, frame, shared, removals_seen);
  return shared;
}

void evict_cached_image(FrameCache& cache, std::string_view sop_uid) {
  cache.evict_image(sop_uid);
}

}  // namespace lumivane::core::pixels
