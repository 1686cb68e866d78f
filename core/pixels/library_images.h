#pragma once

// The study library as the source of the frames that the cache decodes: an image's
// record, its stored file's path and the file's bytes, each from the library's own
// readers (which take only its read lock, and copy out).

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/library/study_library.h"
#include "core/pixels/frame_cache.h"

namespace lumivane::core::pixels {

class LibraryImages final : public ImageSource {
 public:
  // `library` must outlive this.
  explicit LibraryImages(const core::library::StudyLibrary& library) : library_(library) {}

  std::optional<lumivane::dicom::Instance> find_instance(std::string_view sop_uid) const override;
  std::optional<std::filesystem::path> resolve_instance_path(
      std::string_view sop_uid) const override;
  std::expected<core::files::ByteBuffer, std::string> read_file(
      const std::filesystem::path& path) const override;

 private:
  const core::library::StudyLibrary& library_;
};

// `load_decoded_frame` of frame_cache.h with the study library as the source.
std::expected<std::shared_ptr<const DecodedFrame>, std::string> load_decoded_frame(
    FrameCache& cache, const core::library::StudyLibrary& library, std::string_view sop_uid,
    std::uint32_t frame);

}  // namespace lumivane::core::pixels
