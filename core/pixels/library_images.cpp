/*
 * Passes each image source call straight to the library's own functions, and loads a frame by
 * wrapping the library in such a source for one call.
 */
#include "core/pixels/library_images.h"

#include "core/library/file_store.h"

namespace lumivane::core::pixels {

std::optional<lumivane::dicom::Instance> LibraryImages::find_instance(
    std::string_view sop_uid) const {
  return core::library::find_instance_record(library_, sop_uid);
}

std::optional<std::filesystem::path> LibraryImages::resolve_instance_path(
    std::string_view sop_uid) const {
  return core::library::resolve_instance_path(library_, sop_uid);
}

std::expected<core::files::ByteBuffer, std::string> LibraryImages::read_file(
    const std::filesystem::path& path) const {
  return core::library::read_stored_file(path);
}

std::expected<std::shared_ptr<const DecodedFrame>, std::string> load_decoded_frame(
    FrameCache& cache, const core::library::StudyLibrary& library, std::string_view sop_uid,
    std::uint32_t frame) {
  // The argument's type picks the ImageSource overload, so this does not call itself; the
  // temporary lives until that call returns, longer than the load needs it.
  return load_decoded_frame(cache, LibraryImages(library), sop_uid, frame);
}

}  // namespace lumivane::core::pixels
