/*
 * Checks how image position, orientation and pixel spacing become a plane frame, a slice spacing,
 * a voxel matrix and an image number. Small builders make instances that carry only those three
 * attributes, so each expected value can be worked out by hand. Missing or malformed input must
 * lead to a defined fallback, and spacing and frame fall back separately. The last tests cover
 * vector subtraction and the conversion of doubles to 64-bit integers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "protocol/geometry/grid_transform.h"
#include "protocol/geometry/plane_geometry.h"
#include "protocol/geometry/vec3.h"
#include "tests/support/numbers.h"

namespace lumivane::geometry {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
using lumivane::testing::kNaN;

// Orientation holds the row direction in its first three values and the column direction in the
// last three. The lists are not checked here, so a test can pass one of the wrong length.
dicom::Instance image(std::vector<double> orientation, std::vector<double> position,
                      std::vector<double> spacing) {
  dicom::Instance i;
  i.orientation = std::move(orientation);
  i.position = std::move(position);
  i.spacing = std::move(spacing);
  return i;
}

// Axial images share one frame and differ only in z, so the distance between two of them along the
// normal is the difference of their z values.
dicom::Instance axial_at(double z) {
  return image({1, 0, 0, 0, 1, 0}, {0, 0, z}, {1, 1});
}

TEST(PlaneGeometry, SpacingFallsBackOnItsOwn) {
  // The lists are too short, hold a zero, negative, infinite or NaN value, are too long, or are
  // empty. One bad value discards the pair: {0.5, 0} gives 1 and 1, not 0.5 and 1.
  const std::vector<double> spacings[] = {{0.5},       {0.5, 0},        {0.5, -1}, {0.5, kInf},
                                          {kNaN, 0.5}, {0.5, 0.5, 0.5}, {}};
  for (const auto& spacing : spacings) {
    const PlaneGeometry g = image_plane_geometry(image({0, 1, 0, 0, 0, -1}, {1, 2, 3}, spacing));
    EXPECT_FALSE(g.has_spacing) << ::testing::PrintToString(spacing);
    EXPECT_EQ(g.spacing_x, 1.0);
    EXPECT_EQ(g.spacing_y, 1.0);
    // The orientation and position are valid, so bad spacing must leave the frame in use.
    EXPECT_TRUE(g.has_geometry);
  }
  // Pixel spacing lists the distance between rows first.
  const PlaneGeometry g = image_plane_geometry(image({0, 1, 0, 0, 0, -1}, {1, 2, 3}, {0.5, 0.7}));
  EXPECT_TRUE(g.has_spacing);
  EXPECT_EQ(g.spacing_x, 0.7);
  EXPECT_EQ(g.spacing_y, 0.5);
  EXPECT_EQ(g.origin, (Vec3{1, 2, 3}));
  EXPECT_EQ(g.row, (Vec3{0, 1, 0}));
  EXPECT_EQ(g.column, (Vec3{0, 0, -1}));
  // The normal is row cross column: (0, 1, 0) x (0, 0, -1) = (-1, 0, 0).
  EXPECT_EQ(g.normal, (Vec3{-1, 0, 0}));
}

TEST(PlaneGeometry, FrameFallsBackOnItsOwn) {
  // The first row direction has length 1.02, too far from 1. In the second list both lengths are
  // about 1, but the dot product of the directions is 0.02, so they are not perpendicular enough.
  const std::vector<double> orientations[] = {{1.02, 0, 0, 0, 1, 0}, {1, 0, 0, 0.02, 0.9998, 0}};
  for (const auto& orientation : orientations) {
    const PlaneGeometry g = image_plane_geometry(image(orientation, {1, 2, 3}, {0.5, 0.7}));
    EXPECT_FALSE(g.has_geometry);
    // The position was valid, yet the origin is reset with the directions, so the fallback is the
    // whole default frame and not a mix.
    EXPECT_EQ(g.origin, (Vec3{0, 0, 0}));
    EXPECT_EQ(g.row, (Vec3{1, 0, 0}));
    EXPECT_EQ(g.column, (Vec3{0, 1, 0}));
    EXPECT_EQ(g.normal, (Vec3{0, 0, 1}));
    EXPECT_TRUE(g.has_spacing);
    EXPECT_EQ(g.spacing_x, 0.7);
  }
}

TEST(SliceSpacing, MeanAlongTheFirstNormal) {
  // With fewer than two images there is no distance to measure, and the result is 1.
  EXPECT_EQ(mean_slice_spacing({}), 1.0);
  const std::vector<dicom::Instance> one = {axial_at(7)};
  EXPECT_EQ(mean_slice_spacing(one), 1.0);
  std::vector<dicom::Instance> three = {axial_at(0), axial_at(2.5), axial_at(5)};
  EXPECT_EQ(mean_slice_spacing(three), 2.5);
  std::reverse(three.begin(), three.end());
  // The sign is kept: going from z = 5 to z = 0 in two steps gives -5 / 2 = -2.5.
  EXPECT_EQ(mean_slice_spacing(three), -2.5);
  const std::vector<dicom::Instance> one_plane = {axial_at(3), axial_at(3)};
  EXPECT_EQ(mean_slice_spacing(one_plane), 0);
}

TEST(SliceSpacing, VolumeSliceToImageNumber) {
  const std::vector<dicom::Instance> four = {axial_at(0), axial_at(2), axial_at(4), axial_at(6)};
  const VoxelToPatient unit = voxel_to_patient_transform({1, 0, 0}, {0, 1, 0}, {0, 0, 0}, 1, 1, 1);
  VoxelToPatient below = unit;
  // Entry [2][3] is the z offset, so slice k lies at z = k - 50 and slice 50 meets the first
  // image.
  below[2][3] = -50;
  VoxelToPatient not_a_number = unit;
  not_a_number[2][2] = kNaN;
  VoxelToPatient huge = unit;
  huge[2][2] = 1e300;
  const std::vector<dicom::Instance> flat = {axial_at(1), axial_at(1), axial_at(1)};
  const std::vector<dicom::Instance> one = {axial_at(0)};
  struct Case {
    const std::vector<dicom::Instance>& images;
    const VoxelToPatient& transform;
    std::uint32_t k;
    std::size_t number;
  };
  // The images lie 2 apart, so t = z / 2 is rounded and 1 is added, within 1 to 4. For k = 3, t =
  // 1.5 rounds to 2 and gives image 3. With the offset, k = 49 gives t = -0.5 and image 1, and k =
  // 52 gives t = 1 and image 2. The NaN, zero spacing and out-of-range rows all expect image 1.
  const Case cases[] = {
      {one, unit, 5, 1},          {four, unit, 0, 1},
      {four, unit, 1, 2},  // t = 0.5: a half goes up
      {four, unit, 3, 3},         {four, unit, 5, 4},
      {four, unit, 100, 4},  // beyond the last image
      {four, below, 0, 1},   // before the first image
      {four, below, 49, 1},       {four, below, 52, 2},
      {flat, unit, 4, 1},                              // a zero mean spacing
      {four, not_a_number, 3, 1}, {four, huge, 7, 1},  // beyond the 64-bit range
  };
  for (const Case& c : cases) {
    EXPECT_EQ(image_number_for_volume_slice(c.images, c.transform, c.k), c.number) << c.k;
  }
}

TEST(GridTransform, ColumnsFromTheFirstImage) {
  const VoxelToPatient m =
      voxel_to_patient_transform({0, 1, 0}, {0, 0, -1}, {10, 20, 30}, 0.5, 0.25, 2);
  // The columns are row * 0.5, column * 0.25, normal * 2 and the position. The normal is (-1, 0,
  // 0), hence the -2 in the first line.
  const VoxelToPatient expected = {{{0, 0, -2, 10}, {0.5, 0, 0, 20}, {0, -0.25, 0, 30}}};
  EXPECT_EQ(m, expected);
}

TEST(Vec3, SubtractUsesTheFirstThreeValues) {
  const std::vector<double> a = {5, 7, 9, 100};
  const std::vector<double> b = {1, 2, 3};
  EXPECT_EQ(subtract_vec3(a, b), (Vec3{4, 5, 6}));
  const std::vector<double> short_list = {1, 2};
  // A list with fewer than three values is a broken precondition that ends the process, while
  // extra values such as the 100 above are ignored.
  EXPECT_DEATH(subtract_vec3(a, short_list), "assertion failed");
}

TEST(Saturate, DoubleToSignedIntegerNeverOverflows) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // 2^63 is one more than the largest signed value and must saturate, while -2^63 fits exactly.
  // Fractions round down, not toward zero, so -2.5 gives -3. NaN gives 0. In the last row the
  // literal itself already rounds to 9007199254740992, as a double cannot hold the odd number.
  const std::pair<double, std::int64_t> cases[] = {{kNaN, 0},
                                                   {kInf, kMax},
                                                   {-kInf, kMin},
                                                   {9223372036854775808.0, kMax},
                                                   {1e19, kMax},
                                                   {-1e19, kMin},
                                                   {-9223372036854775808.0, kMin},
                                                   {2.5, 2},
                                                   {-2.5, -3},
                                                   {-0.0, 0},
                                                   {9007199254740993.0, 9007199254740992}};
  for (const auto& [value, expected] : cases) EXPECT_EQ(saturate_to_i64(value), expected) << value;
}

}  // namespace
}  // namespace lumivane::geometry
