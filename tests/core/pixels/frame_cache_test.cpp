#include "core/pixels/frame_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/core/pixels/pixel_fixtures.h"

namespace lumivane::core::pixels {
namespace {

using namespace test;

const std::string kPydicomFiles = LUMIVANE_PYDICOM_DATA "/test_files";

lumivane::dicom::Instance record(std::string uid, std::uint32_t frames) {
  lumivane::dicom::Instance instance;
  instance.sopUID = std::move(uid);
  instance.frames = frames;
  return instance;
}

std::shared_ptr<const DecodedFrame> frame_of(std::size_t bytes) {
  auto frame = std::make_shared<DecodedFrame>();
  frame->samples = core::files::ByteBuffer(bytes);
  return frame;
}

class FrameCacheTest : public ::testing::Test {
 protected:
  FrameCacheTest() {
    library.add(record("single", 1),
                core::dicom::test::part10(grey_image(2, 2, 16, 16, 0, words({1, 2, 3, 4}))));
    library.add(record("cine", 2), read_bytes(kPydicomFiles + "/SC_rgb_rle_2frame.dcm"));
    library.add(record("no-file", 1), std::nullopt);
    library.add(record("not-dicom", 1), std::vector<std::uint8_t>(200, 'x'));
    library.add(record("no-pixels", 1), core::dicom::test::part10([] {
                  Elements e = grey_image(2, 2, 16, 16, 0, "");
                  e.erase(tag(0x7FE0, 0x0010));
                  return e;
                }()));
  }
  FrameCache cache;
  MemoryLibrary library;
};

TEST_F(FrameCacheTest, RefusesWhatItCannotLoad) {
  struct Case {
    std::string uid;
    std::uint32_t frame;
    std::string text;  // the whole text, or its beginning when it ends with ": "
  };
  const std::vector<Case> cases = {
      {"unknown", 1, "That image is not in the library."},
      {"no-file", 1, "That image is not in the library."},
      {"single", 0, "The requested image is outside this series."},
      {"single", 2, "The requested image is outside this series."},
      {"cine", 3, "The requested image is outside this series."},
      {"not-dicom", 1, "This image could not be read: "},
      {"no-pixels", 1, "This image could not be decoded: "},
  };
  for (const Case& c : cases) {
    auto frame = load_decoded_frame(cache, library, c.uid, c.frame);
    ASSERT_FALSE(frame) << c.uid;
    if (c.text.ends_with(": ")) {
      EXPECT_TRUE(frame.error().starts_with(c.text)) << frame.error();
    } else {
      EXPECT_EQ(frame.error(), c.text);
    }
  }
  EXPECT_EQ(cache.frame_count(), 0u);
  EXPECT_EQ(cache.total_bytes(), 0u);
}

TEST_F(FrameCacheTest, DecodesOnceAndSharesTheFrame) {
  auto first = load_decoded_frame(cache, library, "single", 1);
  ASSERT_TRUE(first) << first.error();
  auto again = load_decoded_frame(cache, library, "single", 1);
  ASSERT_TRUE(again);
  EXPECT_EQ(first->get(), again->get());
  EXPECT_EQ(library.reads, 1);
  EXPECT_EQ(cache.total_bytes(), 8u);
  EXPECT_FALSE(cache.holds_file_of("single"));  // single-frame files are not kept open
}

// A multi-frame file is read once for all its frames, until another image's file or
// the image's eviction takes its slot.
TEST_F(FrameCacheTest, KeepsTheLastMultiFrameFileOpen) {
  for (std::uint32_t frame : {1u, 2u}) {
    auto decoded = load_decoded_frame(cache, library, "cine", frame);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ((*decoded)->kind, SampleKind::Rgb8);
  }
  EXPECT_EQ(library.reads, 1);
  EXPECT_TRUE(cache.holds_file_of("cine"));
  EXPECT_EQ(cache.frame_count(), 2u);

  evict_cached_image(cache, "cine");
  EXPECT_FALSE(cache.holds_file_of("cine"));
  EXPECT_EQ(cache.frame_count(), 0u);
  EXPECT_EQ(cache.total_bytes(), 0u);
  ASSERT_TRUE(load_decoded_frame(cache, library, "single", 1));
  evict_cached_image(cache, "cine");  // other images stay
  EXPECT_EQ(cache.frame_count(), 1u);
}

TEST(FrameCacheBudget, EvictsTheLeastRecentlyUsedButNeverTheNewest) {
  EXPECT_EQ(FrameCache().budget(), 536'870'912u);
  FrameCache cache(100);
  cache.insert("a", 1, frame_of(40));
  cache.insert("b", 1, frame_of(40));
  ASSERT_TRUE(cache.lookup("a", 1));  // b is now the least recently used
  cache.insert("c", 1, frame_of(40));
  EXPECT_TRUE(cache.lookup("a", 1));
  EXPECT_FALSE(cache.lookup("b", 1));
  EXPECT_EQ(cache.total_bytes(), 80u);

  // A frame above the whole budget stays, alone; the next one evicts it when it is the
  // least recently used.
  cache.insert("huge", 1, frame_of(500));
  EXPECT_EQ(cache.frame_count(), 1u);
  EXPECT_EQ(cache.total_bytes(), 500u);
  cache.insert("d", 1, frame_of(10));
  EXPECT_FALSE(cache.lookup("huge", 1));
  EXPECT_EQ(cache.total_bytes(), 10u);

  // The same key again replaces the frame and its bytes.
  cache.insert("d", 1, frame_of(30));
  EXPECT_EQ(cache.frame_count(), 1u);
  EXPECT_EQ(cache.total_bytes(), 30u);
}

// A load that read its file before a study removal must not put the frame back after the
// removal: a new image under the same UID would otherwise be shown with the old pixels.
TEST(FrameCacheRemoval, KeepsNothingReadBeforeAnEviction) {
  FrameCache cache(1000);
  const std::uint64_t seen = cache.removals();
  cache.evict_image("a");  // a removal lands while the load is reading
  cache.insert("a", 1, frame_of(10), seen);
  EXPECT_FALSE(cache.lookup("a", 1));
  auto opened = cache.open_multi_frame(
      "a", [] { return std::expected<std::shared_ptr<const OpenedImage>, std::string>(nullptr); },
      seen);
  EXPECT_TRUE(opened.has_value());
  EXPECT_FALSE(cache.holds_file_of("a"));

  cache.insert("a", 1, frame_of(10), cache.removals());  // a load after the removal keeps it
  EXPECT_TRUE(cache.lookup("a", 1));
}

// Many threads loading the same frames meet only through the cache's locks.
TEST_F(FrameCacheTest, ServesManyThreadsAtOnce) {
  std::vector<std::jthread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        const bool cine = (t + i) % 2 == 0;
        auto frame =
            load_decoded_frame(cache, library, cine ? "cine" : "single", cine ? 1 + i % 2 : 1);
        if (!frame) ++failures;
        if (i % 7 == 0) evict_cached_image(cache, "cine");
      }
    });
  }
  threads.clear();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace lumivane::core::pixels
