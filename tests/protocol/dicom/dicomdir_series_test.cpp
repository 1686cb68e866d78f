// Slice order and spacing on real images: pydicom's "dicomdirtests" set, whose geometry
// fixtures/extract_dicomdir_geometry.py recorded in fixtures/dicomdirtests.json.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/dicom/instance.h"
#include "protocol/dicom/orientation.h"
#include "protocol/dicom/slice_order.h"
#include "protocol/geometry/grid_transform.h"
#include "protocol/geometry/plane_geometry.h"

namespace lumivane::dicom {
namespace {

const std::vector<Instance>& fixture() {
  static const std::vector<Instance> instances = [] {
    std::ifstream in(LUMIVANE_DICOMDIR_FIXTURE);
    std::stringstream text;
    text << in.rdbuf();
    auto read = json::from_json<std::vector<Instance>>(text.str());
    if (!read) ADD_FAILURE() << read.error().message();
    return read ? *read : std::vector<Instance>{};
  }();
  return instances;
}

const Instance& image(const std::string& file_name) {
  for (const Instance& i : fixture()) {
    if (i.fileName == file_name) return i;
  }
  throw std::runtime_error("no image " + file_name);
}

// The series that holds `file_name`, its images in the order of the fixture (file order).
std::vector<Instance> series_of(const std::string& file_name) {
  std::vector<Instance> series;
  for (const Instance& i : fixture()) {
    if (i.seriesUID == image(file_name).seriesUID) series.push_back(i);
  }
  return series;
}

std::vector<double> numbers(const std::vector<Instance>& instances) {
  std::vector<double> out;
  for (const Instance& i : instances) out.push_back(i.instanceNumber);
  return out;
}

TEST(DicomdirSeries, FixtureReadsAndEveryRecordReadsBack) {
  ASSERT_EQ(fixture().size(), 31u);
  for (const Instance& i : fixture()) {
    auto back = read_instance_json(instance_to_json(i));
    ASSERT_TRUE(back) << i.fileName << ": " << back.error().message();
    EXPECT_EQ(*back, i) << i.fileName;
  }
}

TEST(DicomdirSeries, SliceOrderAndSpacing) {
  struct Case {
    const char* series;  // one of its files
    bool by_position;
    std::vector<double> order;  // instance numbers in slice order
    double spacing;             // mean slice spacing in that order (0: not measured)
  };
  const Case cases[] = {
      // Instance numbers 6 to 10 run from the top down: position order reverses them.
      {"98892001/CT5N/2062", true, {10, 9, 8, 7, 6}, 2.5},
      // Numbers 18, 180, 181, 182 agree with position; the first slice lies far below.
      {"77654033/CT2/17106", true, {18, 180, 181, 182}, (105.519997 + 99.480003) / 3},
      // Mixed orientations (sagittal and coronal; three localiser planes; a radial set):
      // the order falls back to instance numbers.
      {"98892001/CT2N/6293", false, {1, 2}, 0},
      {"98892003/MR2/4950", false, {1, 2, 3}, 0},
      {"98892003/MR2/6273", false, {1, 2, 3}, 0},
      {"98892003/MR700/4467", false, {1, 2, 3, 4, 5, 6, 7}, 0},
  };
  for (const Case& c : cases) {
    std::vector<Instance> series = series_of(c.series);
    for (const Instance& i : series) {
      EXPECT_TRUE(has_usable_plane_geometry(i.orientation, i.position)) << i.fileName;
    }
    EXPECT_EQ(can_order_by_position(series), c.by_position) << c.series;
    sort_instances_by_slice_order(series, c.by_position);
    EXPECT_EQ(numbers(series), c.order) << c.series;
    if (c.spacing != 0) {
      EXPECT_NEAR(geometry::mean_slice_spacing(series), c.spacing, 1e-9) << c.series;
      std::reverse(series.begin(), series.end());
      EXPECT_NEAR(geometry::mean_slice_spacing(series), -c.spacing, 1e-9) << c.series;
    }
  }
}

TEST(DicomdirSeries, PositionSortAgreesWithSliceOrder) {
  const std::vector<Instance> series = series_of("98892001/CT5N/2062");
  std::vector<const Instance*> refs;
  for (const Instance& i : series) refs.push_back(&i);
  sort_by_slice_position(refs);
  std::vector<double> order;
  for (const Instance* i : refs) order.push_back(i->instanceNumber);
  EXPECT_EQ(order, (std::vector<double>{10, 9, 8, 7, 6}));
}

TEST(DicomdirSeries, VolumeSlicesMapBackToImages) {
  std::vector<Instance> series = series_of("98892001/CT5N/2062");
  sort_instances_by_slice_order(series, true);
  const geometry::PlaneGeometry first = geometry::image_plane_geometry(series.front());
  ASSERT_TRUE(first.has_geometry);
  // A grid of 1 mm slices across images 2.5 mm apart: slice k is nearest to image
  // round(k / 2.5) + 1.
  const auto transform = geometry::voxel_to_patient_transform(
      first.row, first.column, first.origin, first.spacing_x, first.spacing_y, 1.0);
  const std::pair<std::uint32_t, std::size_t> cases[] = {{0, 1}, {1, 1}, {2, 2}, {4, 3},
                                                         {6, 3}, {7, 4}, {9, 5}, {40, 5}};
  for (const auto& [k, number] : cases) {
    EXPECT_EQ(geometry::image_number_for_volume_slice(series, transform, k), number) << k;
  }
}

TEST(DicomdirSeries, PlaneGeometryAndEdgeLetters) {
  const geometry::PlaneGeometry none = geometry::image_plane_geometry(image("77654033/CR1/6154"));
  EXPECT_EQ(none, geometry::PlaneGeometry{});

  // Sagittal, with pixels taller than wide: 0.545455 between rows, 0.596847 between columns.
  const geometry::PlaneGeometry sagittal =
      geometry::image_plane_geometry(image("98892001/CT2N/6293"));
  EXPECT_TRUE(sagittal.has_spacing && sagittal.has_geometry);
  EXPECT_EQ(sagittal.spacing_x, 0.596847);
  EXPECT_EQ(sagittal.spacing_y, 0.545455);
  EXPECT_EQ(sagittal.origin, (geometry::Vec3{0, 265, 50}));
  EXPECT_EQ(sagittal.normal, (geometry::Vec3{1, 0, 0}));

  // The right, left, bottom and top edges of a frame: row, −row, column, −column.
  auto edges = [](const std::string& file) {
    const geometry::PlaneGeometry g = geometry::image_plane_geometry(image(file));
    const geometry::Vec3 r = g.row, c = g.column;
    return orientation_letters(r) + "/" + orientation_letters(geometry::Vec3{-r[0], -r[1], -r[2]}) +
           "/" + orientation_letters(c) + "/" +
           orientation_letters(geometry::Vec3{-c[0], -c[1], -c[2]});
  };
  EXPECT_EQ(edges("98892001/CT5N/2062"), "L/R/P/A");
  EXPECT_EQ(edges("98892001/CT2N/6293"), "A/P/I/S");
  EXPECT_EQ(edges("98892003/MR700/4467"), "PL/AR/I/S");
  EXPECT_EQ(edges("98892003/MR700/4648"), "P/A/I/S");
}

}  // namespace
}  // namespace lumivane::dicom
