#include "core/segmentation/measurements.h"

#include <cmath>
#include <limits>
#include <span>
#include <string>

namespace lumivane::core::segmentation {

namespace {

namespace geo = ::lumivane::geometry;
using ::lumivane::workspace::StructureMeasurement;

double measure_round(double x) {
  return std::floor(x + 0.5);
}

struct LabelTotals {
  double voxels = 0, sum = 0, core = 0, core_sum = 0, core_fat = 0;
  Vec3 min{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
           std::numeric_limits<double>::infinity()};
  Vec3 max{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
           -std::numeric_limits<double>::infinity()};
  double min_s = std::numeric_limits<double>::infinity();
  double max_s = -std::numeric_limits<double>::infinity();
  bool edge = false;
};

// Comparisons that pass over values that are not numbers.
void measure_widen(double v, double& lo, double& hi) {
  if (v < lo) lo = v;
  if (v > hi) hi = v;
}

// The number (from 1) of image `index` (from 0), within the series.
std::int64_t measure_image_number(double index, std::int64_t images) {
  const double n = index + 1;
  if (!(n >= 1)) return 1;
  return n >= static_cast<double>(images) ? images : static_cast<std::int64_t>(n);
}

// How grid voxels map onto the series: the images' normal and spacing along it, and sizes.
struct SeriesFrame {
  std::int64_t images = 0;
  Vec3 normal{}, origin{}, voxel_size{};
  double spacing = 1.0, ml_per_voxel = 0, half_depth = 0;
};

SeriesFrame frame_series(const GridAffine& a, const ::lumivane::dicom::SeriesSummary& series) {
  SeriesFrame f;
  const auto& first = series.instances.front();
  f.images = static_cast<std::int64_t>(series.instances.size());
  const Vec3 n = geo::cross(geo::to_vec3(first.orientation),
                            geo::to_vec3(std::span(first.orientation).subspan(3)));
  f.normal = n;
  f.origin = geo::to_vec3(first.position);
  double m =
      f.images > 1
          ? geo::dot(geo::subtract_vec3(series.instances.back().position, first.position), n) /
                static_cast<double>(f.images - 1)
          : 1.0;
  if (m == 0 || !std::isfinite(m)) m = 1.0;  // images in one plane: count along the normal in mm
  f.spacing = m;
  const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  f.ml_per_voxel = std::fabs(det) / 1000;
  double half_depth = 0;
  for (int col = 0; col < 3; ++col)
    half_depth += std::fabs(geo::dot({a[0][col], a[1][col], a[2][col]}, n));
  f.half_depth = 0.5 * half_depth / std::fabs(m);
  for (int r = 0; r < 3; ++r)
    f.voxel_size[r] = std::fabs(a[r][0]) + std::fabs(a[r][1]) + std::fabs(a[r][2]);
  return f;
}

// Per label totals, and per label and image the voxels whose centre falls on that image.
struct LabelTally {
  std::vector<LabelTotals> totals;
  std::vector<double> per_image;
};

LabelTally tally_labels(const LabelVolume& labels,
                        std::optional<std::span<const std::int16_t>> samples,
                        const SeriesFrame& f) {
  const std::size_t structures = labels.structures.size();
  const std::uint64_t nx = labels.grid.nx, ny = labels.grid.ny, nz = labels.grid.nz;
  const GridAffine& a = labels.grid.affine;
  const std::int64_t images = f.images;
  const Vec3& n = f.normal;
  const Vec3& p0 = f.origin;
  const double m = f.spacing;
  LabelTally t{std::vector<LabelTotals>(structures + 1),
               std::vector<double>((structures + 1) * static_cast<std::size_t>(images), 0)};
  const std::uint8_t* L = labels.labels.data();
  const std::uint64_t plane = nx * ny;
  for (std::uint64_t k = 0; k < nz; ++k) {
    for (std::uint64_t j = 0; j < ny; ++j) {
      for (std::uint64_t i = 0; i < nx; ++i) {
        const std::uint64_t at = (k * ny + j) * nx + i;
        const std::uint8_t label = L[at];
        if (label == 0 || label > structures) continue;
        LabelTotals& s = t.totals[label];
        s.voxels += 1;
        const bool face = i == 0 || j == 0 || k == 0 || i == nx - 1 || j == ny - 1 || k == nz - 1;
        if (samples) {
          const double v = (*samples)[at];
          s.sum += v;
          if (!face && L[at - 1] == label && L[at + 1] == label && L[at - nx] == label &&
              L[at + nx] == label && L[at - plane] == label && L[at + plane] == label) {
            s.core += 1;
            s.core_sum += v;
            if (v >= -190 && v <= -30) s.core_fat += 1;
          }
        }
        if (face) s.edge = true;
        const Vec3 P = grid_transform_point(
            a, {static_cast<double>(i), static_cast<double>(j), static_cast<double>(k)});
        for (int r = 0; r < 3; ++r) measure_widen(P[r], s.min[r], s.max[r]);
        const double position = geo::dot({P[0] - p0[0], P[1] - p0[1], P[2] - p0[2]}, n) / m;
        measure_widen(position, s.min_s, s.max_s);
        const double q = measure_round(position);
        if (q >= 0 && q < static_cast<double>(images))
          t.per_image[label * static_cast<std::size_t>(images) + static_cast<std::size_t>(q)] += 1;
      }
    }
  }
  return t;
}

StructureMeasurement summarise_structure(std::string id, const LabelTotals& s,
                                         std::span<const double> per_image, bool sampled,
                                         const SeriesFrame& f) {
  const std::int64_t images = f.images;
  StructureMeasurement r;
  r.id = std::move(id);
  r.found = s.voxels > 0;
  r.voxels = s.voxels;
  r.volumeMl = measure_round(f.ml_per_voxel * s.voxels * 10) / 10;
  r.truncated = s.edge;
  double best = 0;
  for (std::int64_t q = 0; q < images; ++q) {
    const double count = per_image[static_cast<std::size_t>(q)];
    if (count > best) {
      best = count;
      r.largestImage = q + 1;
    }
  }
  if (sampled) {
    if (s.core > 0) {
      r.coreHu = std::optional<double>(measure_round(s.core_sum / s.core));
      r.coreFatPercent = std::optional<double>(measure_round(s.core_fat * 100 / s.core * 10) / 10);
    } else {
      r.coreHu = std::optional<double>();
      r.coreFatPercent = std::optional<double>();
    }
  }
  if (r.found) {
    if (sampled) r.meanHu = measure_round(s.sum / s.voxels);
    // The images the labels' overlay covers: those that pass closer than half a voxel's
    // depth to a labelled voxel's centre, where its voxel holds more than half the weight.
    r.firstImage = measure_image_number(std::floor(s.min_s - f.half_depth) + 1, images);
    r.lastImage = measure_image_number(std::ceil(s.max_s + f.half_depth) - 1, images);
    for (int axis = 0; axis < 3; ++axis)
      r.extentMm[axis] = measure_round(s.max[axis] - s.min[axis] + f.voxel_size[axis]);
  }
  return r;
}

}  // namespace

std::vector<StructureMeasurement> measure_structures(
    const LabelVolume& labels, const ::lumivane::dicom::SeriesSummary& series,
    std::optional<std::span<const std::int16_t>> samples) {
  if (samples && samples->size() != labels.labels.size()) samples.reset();
  const SeriesFrame frame = frame_series(labels.grid.affine, series);
  const LabelTally tally = tally_labels(labels, samples, frame);
  const std::size_t images = static_cast<std::size_t>(frame.images);
  std::vector<StructureMeasurement> out;
  out.reserve(labels.structures.size());
  for (std::size_t p = 0; p < labels.structures.size(); ++p) {
    const std::span<const double> per_image(tally.per_image.data() + (p + 1) * images, images);
    out.push_back(summarise_structure(labels.structures[p], tally.totals[p + 1], per_image,
                                      samples.has_value(), frame));
  }
  return out;
}

}  // namespace lumivane::core::segmentation
