/*
 * Checks load_decoded_frame against a real library on disk: a DICOM file is stored and registered
 * by hand, and the frame that comes back must match one decoded straight from the same bytes.
 */
#include "core/pixels/library_images.h"

#include <gtest/gtest.h>

#include <string>

#include "core/dicom/parse.h"
#include "core/library/file_store.h"
#include "tests/core/pixels/pixel_fixtures.h"
#include "tests/support/temp_dir.h"

namespace lumivane::core::pixels {
namespace {

// A frame of an imported image loads through the study library's own readers.
TEST(LibraryImages, LoadFramesOfStoredImages) {
  lumivane::testing::TempDir temp;
  auto library = core::library::open_library(temp.path() / "data");
  ASSERT_TRUE(library) << library.error();
  (*library)->wait_for_store_sweep();  // the file below is stored by hand
  const std::vector<std::uint8_t> bytes =
      test::read_bytes(std::string(LUMIVANE_PYDICOM_DATA "/test_files") + "/MR_small.dcm");
  auto parsed = core::dicom::parse_dicom_file(bytes, "MR_small.dcm");
  ASSERT_TRUE(parsed) << parsed.error();
  const std::string uid = parsed->instance.sopUID;
  // The file goes in under its hash and the record follows; the load below needs both, since it is
  // given only the image's UID.
  ASSERT_TRUE(core::library::store_file((*library)->root(), parsed->instance.hash, bytes));
  ASSERT_TRUE(core::library::add_instances(**library, {*parsed}, std::nullopt));

  FrameCache cache;
  auto frame = load_decoded_frame(cache, **library, uid, 1);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ((*frame)->width, 64u);
  EXPECT_EQ((*frame)->kind, SampleKind::I16);
  // Frame numbers start at 1 for load_decoded_frame and at 0 here, so both calls mean the same
  // picture.
  auto expected = decode_frame_pixels(*open_image(bytes)->file, 0);
  ASSERT_TRUE(expected);
  EXPECT_EQ((*frame)->samples, expected->samples);

  auto unknown = load_decoded_frame(cache, **library, "1.2.3", 1);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "That image is not in the library.");
}

}  // namespace
}  // namespace lumivane::core::pixels
