#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/pixels/frame_cache.h"
#include "core/runtime/data_parallel_pool.h"
#include "core/segmentation/grid.h"
#include "core/segmentation/gzip_pieces.h"
#include "core/segmentation/nifti.h"
#include "core/segmentation/service_client.h"
#include "core/segmentation/surface_mesh.h"
#include "core/segmentation/volume_request.h"
#include "protocol/text/base64.h"
#include "tests/core/segmentation/series_files.h"
#include "tests/support/child_process.h"
#include "tests/support/gzip.h"
#include "tests/support/temp_dir.h"

namespace lumivane::core::segmentation {
namespace {

using ::lumivane::testing::gunzip;
using ::lumivane::testing::gzip;

using ::lumivane::dicom::Instance;
using ::lumivane::dicom::SeriesSummary;

// An axial series without pixels: `count` images of rows × columns, `step` mm apart.
SeriesSummary axial_series(int count, double step, std::uint32_t size = 512, double pixel = 0.7) {
  SeriesSummary series;
  series.modality = "CT";
  for (int k = 0; k < count; ++k) {
    Instance image;
    image.sopUID = "1.2.3." + std::to_string(k);
    image.rows = image.columns = size;
    image.frames = 1;
    image.orientation = {1, 0, 0, 0, 1, 0};
    image.position = {-100, -80, 5 + step * k};
    image.spacing = {pixel, pixel};
    series.instances.push_back(image);
  }
  return series;
}

std::string grid_refusal(const SeriesSummary& series, Vec3 spacing) {
  const auto grid = build_segmentation_grid(series, spacing);
  return grid ? "" : grid.error().message;
}

TEST(SegmentationGrid, SizesAndRefusals) {
  const auto grid = build_segmentation_grid(axial_series(10, 3), {3, 3, 3});
  ASSERT_TRUE(grid) << grid.error().message;
  EXPECT_EQ(grid->nx, 120u);  // floor(511 · 0.7 / 3 + 1e-6) + 1
  EXPECT_EQ(grid->ny, 120u);
  EXPECT_EQ(grid->nz, 10u);
  EXPECT_EQ(grid->affine[0][3], -100);
  EXPECT_EQ(grid->affine[2][2], 3);

  const std::string too_short(kTooShort), no_geometry(kNoUsableGeometry);
  EXPECT_EQ(grid_refusal(axial_series(10, 3 - 1e-5), {3, 3, 3}), too_short);
  EXPECT_EQ(grid_refusal(axial_series(10, -3), {3, 3, 3}), too_short);  // against the normal
  EXPECT_EQ(grid_refusal(axial_series(1, 3), {3, 3, 3}), too_short);
  EXPECT_EQ(grid_refusal(SeriesSummary{}, {3, 3, 3}), no_geometry);
  SeriesSummary short_last = axial_series(20, 3);
  short_last.instances.back().position.resize(2);
  EXPECT_EQ(grid_refusal(short_last, {3, 3, 3}), no_geometry);
  SeriesSummary bad_spacing = axial_series(20, 3);
  bad_spacing.instances.front().spacing = {0.7};
  EXPECT_EQ(grid_refusal(bad_spacing, {3, 3, 3}), no_geometry);
  // 2000 images of 512 × 512 at 0.05 mm would be terabytes: refused before any allocation.
  const auto huge = build_segmentation_grid(axial_series(2000, 1), {0.05, 0.05, 0.5});
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind, FailureKind::too_large);
  EXPECT_EQ(huge.error().message, kScanTooLarge);
}

TEST(SegmentationGrid, InverseAndAxisTable) {
  GridAffine a{{{0, 2, 0, 5}, {-1.5, 0, 0, 7}, {0, 0, 3, -2}}};
  const auto inverse = invert_grid_affine(a);
  ASSERT_TRUE(inverse);
  const Vec3 back = grid_transform_point(*inverse, grid_transform_point(a, {4, 5, 6}));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], 4.0 + i, 1e-12);
  EXPECT_FALSE(invert_grid_affine(GridAffine{{{1, 0, 0, 0}, {2, 0, 0, 0}, {0, 0, 1, 0}}}));
  const AxisTable t = build_axis_table(4, 3, 1.0, 0.75);
  EXPECT_EQ(t.lower, (std::vector<std::uint64_t>{0, 0, 1, 2}));
  EXPECT_EQ(t.upper, (std::vector<std::uint64_t>{1, 1, 2, 2}));
  EXPECT_FLOAT_EQ(t.weight[1], 0.75f);
  EXPECT_FLOAT_EQ(t.weight[3], 0.0f);  // 2.25 capped at the last pixel
}

class Resampling : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new lumivane::testing::TempDir();
    ASSERT_TRUE(lumivane::testing::run_program({LUMIVANE_SYSTEM_PYTHON, LUMIVANE_MAKE_CT_SERIES,
                                                dir_->path().string(), "--size", "32", "--slices",
                                                "24", "--scale", "4"}));
  }
  static void TearDownTestSuite() { delete dir_; }
  static lumivane::testing::TempDir* dir_;
};
lumivane::testing::TempDir* Resampling::dir_ = nullptr;

TEST_F(Resampling, EachImageIsDecodedOnceAndReportedInOrder) {
  const lumivane::testing::SeriesFiles files(dir_->path());
  ASSERT_EQ(files.series().instances.size(), 24u);
  pixels::FrameCache keeps_nothing(0);
  std::atomic<bool> stop{false};
  std::vector<std::string> texts;
  runtime::DataParallelPool pool(2);
  ResampleContext context{pool, keeps_nothing, files,
                          [&](const std::string& t) { texts.push_back(t); }, stop};
  // 1 mm slices over 2.5 mm images: neighbouring grid slices share their images.
  const auto grid = build_segmentation_grid(files.series(), {1, 1, 1});
  ASSERT_TRUE(grid);
  const auto volume = resample_series_to_grid(files.series(), *grid, context);
  ASSERT_TRUE(volume) << volume.error().message;
  EXPECT_EQ(files.reads(), 24);
  ASSERT_EQ(texts.size(), 24u);
  EXPECT_EQ(texts.back(), "Reading images 24 of 24\u2026");
  EXPECT_EQ(volume->size(), grid->voxels());
}

TEST_F(Resampling, AStopEndsItWithoutAnotherRead) {
  const lumivane::testing::SeriesFiles files(dir_->path());
  pixels::FrameCache cache(0);
  std::atomic<bool> stop{false};
  int told = 0;
  runtime::DataParallelPool one_core(0);  // no read-ahead: each image is read when needed
  ResampleContext context{one_core, cache, files,
                          [&](const std::string&) {
                            if (++told == 3) stop = true;
                          },
                          stop};
  const auto grid = build_segmentation_grid(files.series(), {1, 1, 1});
  const auto volume = resample_series_to_grid(files.series(), *grid, context);
  ASSERT_FALSE(volume);
  EXPECT_EQ(volume.error().kind, FailureKind::stopped);
  EXPECT_EQ(told, 3);
  EXPECT_EQ(files.reads(), 3);
}

// What a run holds for a grid is weighed before anything is allocated or read: 11 images
// of 64 × 64 at 330 mm (98 KB of files) would make a grid of 6931 × 6931 × 11.
TEST_F(Resampling, ARunThatWouldNotFitIsRefusedBeforeAnImageIsRead) {
  const lumivane::testing::SeriesFiles files(dir_->path());
  pixels::FrameCache cache(0);
  std::atomic<bool> stop{false};
  int told = 0;
  ResampleContext context{runtime::DataParallelPool::shared(), cache, files,
                          [&](const std::string&) { ++told; }, stop};
  const SeriesSummary wide = axial_series(11, 3, 64, 330);
  const auto grid = build_segmentation_grid(wide, {3, 3, 3});
  ASSERT_TRUE(grid);
  EXPECT_GT(run_peak_bytes(kSegmentationRequest, *grid, true), kRunMemoryBudget);
  const auto segmented = build_segmentation_volume(wide, 3, context);
  ASSERT_FALSE(segmented);
  EXPECT_EQ(segmented.error().kind, FailureKind::too_large);
  EXPECT_EQ(segmented.error().message, "This scan is too large to segment.");
  // The screening keeps one slab of samples, not the volume: refused in its own words.
  const auto screened = build_orvex_volume(axial_series(60, 3, 64, 330), context);
  ASSERT_FALSE(screened);
  EXPECT_EQ(screened.error().message, "This scan is too large to screen.");
  EXPECT_EQ(files.reads(), 0);
  EXPECT_EQ(told, 0);
  // A grid its run can afford passes: 512 × 512 × 300 images of 0.7 mm at 1.5 mm.
  const auto normal = build_segmentation_grid(axial_series(300, 1, 512, 0.7), {1.5, 1.5, 1.5});
  ASSERT_TRUE(normal);
  EXPECT_TRUE(check_run_cost(kSegmentationRequest, *normal, true));
}

// The file is compressed as the slabs are made, so one that passes the body limit ends
// the resampling there.
// Whatever is added, held or not, in or out of place, reads back whole and in order; a
// piece that does not compress still fits its member; a file past its limit is refused at
// the addition that passes it, held or not.
TEST(GzipPieces, EveryAdditionReadsBackInOrderAndTheLimitHolds) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> noise(40'000), ramp(30'000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint8_t>(i / 100);
  const auto part = [](const std::vector<std::uint8_t>& v, std::size_t at, std::size_t n) {
    return std::span<const std::uint8_t>(v).subspan(at, n);
  };
  runtime::DataParallelPool pool(2);
  GzipPieceWriter file(3, UINT64_MAX, "", pool, 4096);
  std::vector<std::uint8_t> expected;
  const auto add = [&](std::span<const std::uint8_t> bytes, bool held) {
    ASSERT_TRUE(held ? file.add_held(bytes) : file.add(bytes));
    expected.insert(expected.end(), bytes.begin(), bytes.end());
  };
  add(part(ramp, 0, 100), false);
  add(part(noise, 0, 10'000), true);  // held, then held next to it
  add(part(noise, 10'000, 30'000), true);
  add(part(ramp, 100, 20'000), true);  // held elsewhere: the bytes before go first
  add(part(ramp, 20'100, 9'900), false);
  const auto whole = file.finish();
  ASSERT_TRUE(whole);
  EXPECT_EQ(gunzip(*whole), expected);

  for (const bool held : {false, true}) {
    GzipPieceWriter limited(3, 25'000, "too large", pool, 4096);
    int added = 0;
    std::expected<void, Failure> result;
    while ((result = held ? limited.add_held(part(noise, added * 5'000, 5'000))
                          : limited.add(part(noise, added * 5'000, 5'000))))
      ++added;
    EXPECT_EQ(added, 4) << held;  // 25,000 bytes of noise take a little more than 25,000
    EXPECT_EQ(result.error().kind, FailureKind::too_large);
    EXPECT_EQ(result.error().message, "too large");
  }
}

TEST_F(Resampling, AFilePastTheBodyLimitEndsTheResamplingEarly) {
  const lumivane::testing::SeriesFiles files(dir_->path());
  pixels::FrameCache cache(0);
  std::atomic<bool> stop{false};
  runtime::DataParallelPool one_core(0);
  ResampleContext context{one_core, cache, files, {}, stop};
  const VolumeRequest small{2000, 1 << 20, "This scan is too large to segment."};
  const auto built = build_segmentation_volume(files.series(), 1, context, small);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().kind, FailureKind::too_large);
  EXPECT_EQ(built.error().message, "This scan is too large to segment.");
  EXPECT_LT(files.reads(), 24);
}

// A reply's cap follows the label file of the grid sent, 16-bit and compressed or not, up
// to the labels text a result may keep.
TEST(VolumeRequestCaps, TheReplyCapFollowsTheGrid) {
  const std::uint64_t voxels = 100'000;
  const std::uint64_t cap = label_reply_cap(kSegmentationRequest, voxels);
  EXPECT_GE(cap, kSegmentationRequest.reply_slack + 4 * (352 + 2 * voxels) / 3);
  EXPECT_LT(cap, kSegmentationRequest.reply_slack + 2 * 4 * (352 + 2 * voxels) / 3);
  EXPECT_EQ(label_reply_cap(kSegmentationRequest, kMaxGridVoxels),
            label_reply_cap(kSegmentationRequest, kMaxGridVoxels / 2));
  EXPECT_LE(label_reply_cap(kSegmentationRequest, kMaxGridVoxels), kMaxSegmentationReply);
}

TEST_F(Resampling, TheScreeningVolumeIsClampedOnItsOwnGrid) {
  const lumivane::testing::SeriesFiles files(dir_->path());
  pixels::FrameCache cache;
  std::atomic<bool> stop{false};
  ResampleContext context{runtime::DataParallelPool::shared(), cache, files, {}, stop};
  const auto built = build_orvex_volume(files.series(), context);
  ASSERT_TRUE(built) << built.error().message;
  const auto& [grid, packed] = *built;
  EXPECT_EQ(grid_axis_spacing(grid.affine), (Vec3{1, 1, 5}));
  const auto file = gunzip(packed);
  ASSERT_EQ(file.size(), 352 + 2 * grid.voxels());
  // Every sample is the plain resampling's on the same grid, clamped to −300..400.
  const auto plain = resample_series_to_grid(files.series(), grid, context);
  ASSERT_TRUE(plain);
  std::size_t clamped = 0;
  for (std::size_t i = 0; i < plain->size(); ++i) {
    std::int16_t v;
    std::memcpy(&v, file.data() + 352 + 2 * i, 2);
    ASSERT_EQ(v, std::clamp<std::int16_t>((*plain)[i], -300, 400)) << i;
    clamped += v != (*plain)[i];
  }
  EXPECT_GT(clamped, 0u);  // the phantom reaches about −1000 HU here
}

// ---- NIfTI-1 ---------------------------------------------------------------------------

template <class T>
T at(const std::vector<std::uint8_t>& file, std::size_t offset) {
  T v;
  std::memcpy(&v, file.data() + offset, sizeof v);
  return v;
}

SegmentationGrid small_grid(GridAffine affine) {
  return SegmentationGrid{affine, 4, 3, 2};
}

TEST(Nifti, AnAxisAlignedGridIsWrittenAsThePatientAxesFlipped) {
  const SegmentationGrid grid = small_grid({{{2, 0, 0, 10}, {0, 3, 0, 20}, {0, 0, 4, 30}}});
  std::vector<std::int16_t> samples(24);
  for (int i = 0; i < 24; ++i) samples[i] = static_cast<std::int16_t>(i * 300 - 3000);
  const auto written = write_nifti_volume(grid, std::span<const std::int16_t>(samples));
  ASSERT_TRUE(written);
  const auto file = gunzip(*written);
  ASSERT_EQ(file.size(), 352u + 2 * 24);
  EXPECT_EQ(std::memcmp(file.data() + 344, "n+1\0", 4), 0);
  EXPECT_EQ(at<float>(file, 76), 1.0f);  // qfac
  EXPECT_EQ((std::vector<float>{at<float>(file, 256), at<float>(file, 260), at<float>(file, 264)}),
            (std::vector<float>{0, 0, 1}));
  EXPECT_EQ((std::vector<float>{at<float>(file, 268), at<float>(file, 272), at<float>(file, 276)}),
            (std::vector<float>{-10, -20, 30}));
  EXPECT_EQ(at<float>(file, 280), -2.0f);
  EXPECT_EQ(at<float>(file, 296 + 4), -3.0f);
  EXPECT_EQ(at<std::int16_t>(file, 352 + 2), -2700);
  const auto read = read_nifti_segmentation(*written);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->first.affine, grid.affine);
}

TEST(Nifti, ALeftHandedGridReadsBackThroughSrowAndQuaternion) {
  const SegmentationGrid grid = small_grid({{{2, 0, 0, -5}, {0, 3, 0, 6}, {0, 0, -4, 7}}});
  const std::vector<std::uint8_t> labels(24, 1);
  auto written = write_nifti_volume(grid, std::span<const std::uint8_t>(labels));
  ASSERT_TRUE(written);
  auto file = gunzip(*written);
  EXPECT_EQ(at<float>(file, 76), -1.0f);
  const auto through_srow = read_nifti_segmentation(file);
  std::memset(file.data() + 254, 0, 2);  // sform_code 0: the quaternion
  const auto through_quaternion = read_nifti_segmentation(file);
  ASSERT_TRUE(through_srow && through_quaternion);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_NEAR(through_srow->first.affine[r][c], grid.affine[r][c], 1e-6);
      EXPECT_NEAR(through_quaternion->first.affine[r][c], grid.affine[r][c], 1e-5);
    }
  }
}

TEST(Nifti, WriterLimits) {
  const GridAffine unit{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  std::vector<std::uint8_t> wide(32768);
  EXPECT_TRUE(
      write_nifti_volume({unit, 32767, 1, 1}, std::span<const std::uint8_t>(wide).first(32767)));
  EXPECT_EQ(
      write_nifti_volume({unit, 32768, 1, 1}, std::span<const std::uint8_t>(wide)).error().message,
      "The volume is too large.");
  EXPECT_EQ(
      write_nifti_volume({unit, 32768, 1, 1}, std::span<const std::uint8_t>(wide).first(32767))
          .error()
          .message,
      "The volume does not match the size of its grid.");
}

// A label file of `grid`'s sizes with one header field changed.
std::vector<std::uint8_t> label_file(const std::function<void(std::vector<std::uint8_t>&)>& edit) {
  const std::vector<std::uint8_t> labels(24, 3);
  auto file = gunzip(*write_nifti_volume(small_grid({{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}),
                                         std::span<const std::uint8_t>(labels)));
  edit(file);
  return file;
}

TEST(Nifti, ReaderChecksTheHeader) {
  const auto refusal = [](const std::vector<std::uint8_t>& file) -> std::string {
    const auto read = read_nifti_labels(file, {"liver"});
    return read ? "" : read.error().message;
  };
  const auto set_float = [](std::size_t offset, float v) {
    return [=](std::vector<std::uint8_t>& f) { std::memcpy(f.data() + offset, &v, 4); };
  };
  const auto set_short = [](std::size_t offset, std::int16_t v) {
    return [=](std::vector<std::uint8_t>& f) { std::memcpy(f.data() + offset, &v, 2); };
  };
  EXPECT_EQ(refusal(label_file([](auto&) {})), "");
  EXPECT_EQ(refusal(label_file(set_float(108, 351.5f))), "");
  EXPECT_EQ(refusal(label_file(set_float(108, 352.4f))), "");
  EXPECT_EQ(refusal(label_file(set_float(108, -1))),
            "The segmentation has an unsupported data type.");
  EXPECT_EQ(refusal(label_file(set_float(108, 353))),
            "The segmentation has an unsupported data type.");
  EXPECT_EQ(refusal(label_file(set_short(70, 16))),
            "The segmentation has an unsupported data type.");
  EXPECT_EQ(refusal(label_file(set_short(40, 2))), "The segmentation is not a 3D volume.");
  EXPECT_EQ(refusal(label_file(set_short(46, 0))), "The segmentation is not a 3D volume.");
  EXPECT_EQ(refusal(label_file([](auto& f) { f[0] = 0; })),
            "The segmentation is not a little-endian NIfTI-1 file.");
  EXPECT_EQ(refusal(label_file([](auto& f) { std::memset(f.data() + 280, 0, 48); })),
            "The segmentation geometry is not invertible.");
}

// The geometry of a label file: an affine with a value that is not finite has no inverse;
// a finite, invertible one is read however large (a quaternion far off the unit sphere,
// read when sform_code is 0 or less, here -1286, makes a rotation of 1e71), and only the
// meshes, sent in 32-bit floats, refuse one that reaches past them over the grid's
// 4 × 3 × 2 voxels and their margins (8 × 7 × 6).
TEST(Nifti, GeometryIsInvertibleOrNotAndMeshesNeedThirtyTwoBitFloats) {
  const auto with = [](std::size_t offset, auto value) {
    return
        [=](std::vector<std::uint8_t>& f) { std::memcpy(f.data() + offset, &value, sizeof value); };
  };
  const auto both = [](auto a, auto b) {
    return [=](std::vector<std::uint8_t>& f) { a(f), b(f); };
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float max = std::numeric_limits<float>::max();
  const std::string not_invertible = "The segmentation geometry is not invertible.";
  enum class Read { meshed, read_only, refused };
  const struct {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> edit;
    Read read;
  } cases[] = {
      {"quaternion of 6.5e35", both(with(254, std::int16_t{-1286}), with(256, -6.5e35f)),
       Read::read_only},
      {"unit quaternion", both(with(254, std::int16_t{-1286}), with(256, 0.6f)), Read::meshed},
      {"srow step infinite", with(280, inf), Read::refused},
      {"srow step not a number", with(280 + 4, nan), Read::refused},
      {"srow offset infinite", with(280 + 12, -inf), Read::refused},
      {"srow offset not a number", with(296 + 12, nan), Read::refused},
      {"offset at the largest float", with(280 + 12, max), Read::meshed},
      {"step of max / 8 over 4 + 4 voxels", with(280, max / 8.5f), Read::meshed},
      {"step of max / 7", with(280, max / 7), Read::read_only},
      {"offset and step past it together", both(with(280 + 12, max / 2), with(280, max / 15)),
       Read::read_only},
  };
  const SurfaceRequest label_3[] = {{3, 1, 2, 3}};
  for (const auto& c : cases) {
    const auto read = read_nifti_labels(label_file(c.edit), {});
    if (c.read == Read::refused) {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error().message, not_invertible) << c.name;
      continue;
    }
    ASSERT_TRUE(read) << c.name << ": " << read.error().message;
    for (const auto& row : read->grid.affine)
      for (double v : row) EXPECT_TRUE(std::isfinite(v)) << c.name;
    const auto meshes = build_structure_surfaces(*read, label_3);
    if (c.read == Read::meshed) {
      ASSERT_TRUE(meshes) << c.name << ": " << meshes.error().message;
      ASSERT_EQ(meshes->size(), 1u) << c.name;
      for (float v : meshes->front().positions) EXPECT_TRUE(std::isfinite(v)) << c.name;
    } else {
      ASSERT_FALSE(meshes) << c.name;
      EXPECT_EQ(meshes.error().message, kGeometryPastFloats) << c.name;
    }
  }
}

TEST(Nifti, SixteenBitLabelsKeepTheirLowByte) {
  const GridAffine unit{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  std::vector<std::int16_t> values(24, 0);
  values[5] = 300;
  auto file = gunzip(*write_nifti_volume(small_grid(unit), std::span<const std::int16_t>(values)));
  const std::int16_t unsigned16 = 512;
  std::memcpy(file.data() + 70, &unsigned16, 2);
  const auto read = read_nifti_labels(file, {});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->labels[5], 44);
}

// A label file with its sizes set to nx × ny × nz (its 24 voxels no longer match them).
std::vector<std::uint8_t> declaring(std::int16_t nx, std::int16_t ny, std::int16_t nz) {
  return label_file([=](auto& f) {
    const std::int16_t sides[3] = {nx, ny, nz};
    std::memcpy(f.data() + 42, sides, sizeof sides);
  });
}

TEST(Nifti, InflatingKeepsOnlyTheDeclaredVoxels) {
  // 24 voxels declared, 64 MiB of zeros compressed behind them: the stream is read to its
  // end, and only what the header declares is kept.
  std::vector<std::uint8_t> file = label_file([](auto&) {});
  file.resize(file.size() + (64u << 20), 0);
  const auto read = read_nifti_labels(gzip(file), {"a", "b", "c"});
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->labels, std::vector<std::uint8_t>(24, 3));
  // Voxels that begin inside the header (vox_offset 0) are read from it.
  const auto early = read_nifti_segmentation(gzip(label_file([](auto& f) {
    const float zero = 0;
    std::memcpy(f.data() + 108, &zero, 4);
  })));
  ASSERT_TRUE(early) << early.error().message;
  EXPECT_EQ(early->second[0], 0x5C);  // the low byte of 348
}

// A file that declares more voxels than a label volume may hold keeps none of them: one
// shorter than its header says (declaring 2048 × 1024 × 1024, holding 24) fails as
// short data does, and a complete one (1024 × 1024 × 513 voxels of zeros, as 513 gzip
// members of 1 MiB each) as a reply past its limit does; the caller's check is not asked.
// Just within the limit, the check decides, once, with the voxel count.
TEST(Nifti, AVolumePastTheLimitIsShortOrRefusedAsAReplyPastItsLimit) {
  int asked = 0;
  const LabelVoxelsCheck count = [&asked](std::uint64_t) -> std::expected<void, Failure> {
    ++asked;
    return {};
  };
  auto header = declaring(1024, 1024, 513);
  header.resize(352);
  std::vector<std::uint8_t> complete = gzip(header);
  const auto mebibyte = gzip(std::vector<std::uint8_t>(1u << 20, 0));
  for (int k = 0; k < 513; ++k) complete.insert(complete.end(), mebibyte.begin(), mebibyte.end());
  auto one_short = gzip(header);
  for (int k = 0; k < 512; ++k) one_short.insert(one_short.end(), mebibyte.begin(), mebibyte.end());
  const std::string unsupported = "The segmentation has an unsupported data type.";
  const std::string unexpected = "The segmentation service returned an unexpected result.";
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string text;
  } cases[] = {
      {"2048 x 1024 x 1024 declared, 24 there", gzip(declaring(2048, 1024, 1024)), unsupported},
      {"32000^3 declared, 24 there, not compressed", declaring(32000, 32000, 32000), unsupported},
      {"1024 x 1024 x 513 one MiB short", one_short, unsupported},
      {"1024 x 1024 x 513 complete", complete, unexpected},
  };
  for (const auto& c : cases) {
    const auto refused = read_nifti_segmentation(c.bytes, count);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().message, c.text) << c.name;
  }
  EXPECT_EQ(asked, 0);
  std::uint64_t seen = 0;
  const auto declined =
      read_nifti_labels(gzip(declaring(1024, 1024, 512)), {},
                        [&seen](std::uint64_t voxels) -> std::expected<void, Failure> {
                          seen = voxels;
                          return std::unexpected(Failure{FailureKind::too_large, "Not now."});
                        });
  EXPECT_EQ(seen, kMaxLabelVoxels);
  ASSERT_FALSE(declined);
  EXPECT_EQ(declined.error().message, "Not now.");
  // Allowed, it fails only because the voxels never come.
  EXPECT_EQ(read_nifti_segmentation(gzip(declaring(64, 64, 64)), count).error().message,
            unsupported);
  EXPECT_EQ(asked, 1);
}

// A gzip file may hold several members, each complete, its eight-byte trailer (CRC and
// size) included, and nothing after the last; a file that is not compressed and ends early
// lacks voxels; an offset of 1e30 overflows.
TEST(Nifti, IncompleteStreamsAndImpossibleOffsets) {
  const std::string not_nifti = "The segmentation is not a little-endian NIfTI-1 file.";
  const std::string unsupported = "The segmentation has an unsupported data type.";
  const auto file = label_file([](auto&) {});
  const auto packed = gzip(file);
  // The header in three members, the voxels in a fourth.
  const std::pair<std::size_t, std::size_t> parts[] = {{0, 1}, {1, 200}, {200, 352}, {352, 376}};
  std::vector<std::uint8_t> members;
  for (const auto& [from, to] : parts) {
    const auto member = gzip(std::span(file).subspan(from, to - from));
    members.insert(members.end(), member.begin(), member.end());
  }
  ASSERT_EQ(file.size(), 376u);
  auto last_cut = members;
  last_cut.resize(members.size() - 8);
  auto trailing = packed;
  trailing.push_back(0);
  auto without_trailer = packed;
  without_trailer.resize(packed.size() - 8);
  auto half = packed;
  half.resize(packed.size() / 2);
  auto wrong_crc = packed;
  wrong_crc[packed.size() - 8] ^= 1;
  auto cut = file;
  cut.resize(file.size() - 1);
  const auto far_offset = label_file([](auto& f) {
    const float offset = 1e30f;
    std::memcpy(f.data() + 108, &offset, 4);
  });
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string text;
  } cases[] = {
      {"complete", packed, ""},
      {"in four members", members, ""},
      {"its last member without a trailer", last_cut, not_nifti},
      {"a byte after its member", trailing, not_nifti},
      {"without its trailer", without_trailer, not_nifti},
      {"cut in half", half, not_nifti},
      {"a wrong CRC", wrong_crc, not_nifti},
      {"plain, one voxel short", cut, unsupported},
      {"vox_offset 1e30", far_offset, unsupported},
      {"vox_offset 1e30, compressed", gzip(far_offset), unsupported},
      {"a plain header alone", std::vector<std::uint8_t>(file.begin(), file.begin() + 351),
       not_nifti},
  };
  for (const auto& c : cases) {
    const auto read = read_nifti_segmentation(c.bytes);
    EXPECT_EQ(read ? "" : read.error().message, c.text) << c.name;
  }
}

TEST(Nifti, StoredLabelsAreStrictBase64) {
  const auto file =
      *write_nifti_volume(small_grid({{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}),
                          std::span<const std::uint8_t>(std::vector<std::uint8_t>(24, 1)));
  const std::string text = ::lumivane::text::encode_base64(file);
  EXPECT_TRUE(decode_stored_labels(text, {"liver"}));
  const std::string base64_text = "The stored segmentation labels are not valid base64.";
  EXPECT_EQ(decode_stored_labels(text.substr(0, 4) + "\n" + text.substr(4), {}).error().message,
            base64_text);
  std::string unpadded = text;
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  if (unpadded != text) {
    EXPECT_EQ(decode_stored_labels(unpadded, {}).error().message, base64_text);
  }
  EXPECT_EQ(decode_stored_labels("", {}).error().message,
            "The segmentation is not a little-endian NIfTI-1 file.");
}

}  // namespace
}  // namespace lumivane::core::segmentation
