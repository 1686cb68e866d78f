#include "core/segmentation/grid.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "core/pixels/decoded_frame.h"
#include "core/runtime/pools.h"
#include "protocol/dicom/slice_order.h"

namespace lumivane::core::segmentation {

namespace {

namespace geo = ::lumivane::geometry;
using ::lumivane::dicom::Instance;
using ::lumivane::dicom::SeriesSummary;

Failure grid_failure(FailureKind kind, std::string_view text) {
  return Failure{kind, std::string(text)};
}

bool grid_finite_position(const std::vector<double>& position) {
  return position.size() >= 3 && std::all_of(position.begin(), position.begin() + 3,
                                             [](double v) { return std::isfinite(v); });
}

// The first image's plane and spacing, and the last image's position, as the grid reads
// them.
bool grid_usable_geometry(const SeriesSummary& series) {
  if (series.instances.empty()) return false;
  const Instance& first = series.instances.front();
  return ::lumivane::dicom::has_usable_plane_geometry(first.orientation, first.position) &&
         ::lumivane::dicom::has_usable_pixel_spacing(first.spacing) &&
         grid_finite_position(series.instances.back().position);
}

// ⌊v + 1e-6⌋ + 1 voxels; 0 for a negative or undefined length, saturating.
std::uint64_t grid_count(double v) {
  const double c = std::floor(v + 1e-6) + 1;
  if (!(c >= 0)) return 0;
  if (c >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(c);
}

// No side past what a NIfTI-1 header holds, and no more samples than the limit.
bool grid_within_limits(const SegmentationGrid& grid) {
  return grid.voxels() != 0 && grid.nx <= kMaxGridSide && grid.ny <= kMaxGridSide &&
         grid.nz <= kMaxGridSide && grid.nx * grid.ny <= kMaxGridVoxels / grid.nz;
}

using GridPlane = std::vector<float>;

// Grid slices filled together in one loop of the pool.
constexpr std::uint64_t kSliceBatch = 8;

using PlaneResult = std::expected<std::shared_ptr<const GridPlane>, Failure>;

// The planes of the slices, each image decoded once: the last two used, oldest first
// (the slices advance in one direction), and up to `ahead` of the images the coming
// slices need, decoding meanwhile on the blocking pool, so that the decoding of one image
// overlaps the filling of the slices before it. Without read-ahead every image is decoded
// on the resampling thread when first asked for.
class PlaneCache {
 public:
  // `order`: the images in the order the slices first ask for them.
  PlaneCache(const SeriesSummary& series, ResampleContext& context,
             std::vector<std::uint64_t> order, std::size_t ahead)
      : series_(series), context_(context), order_(std::move(order)), ahead_(ahead) {}
  ~PlaneCache() {
    for (auto& [index, pending] : pending_) pending.wait();  // they use the context
  }
  PlaneCache(const PlaneCache&) = delete;
  PlaneCache& operator=(const PlaneCache&) = delete;

  PlaneResult load_grid_plane(std::uint64_t index) {
    for (const auto& [held, plane] : planes_) {
      if (held == index) return plane;
    }
    if (context_.stop.load()) return std::unexpected(Failure::stopped());
    const std::size_t count = series_.instances.size();
    if (index >= count)
      return std::unexpected(
          grid_failure(FailureKind::invalid_data, "The requested image is outside this series."));
    PlaneResult plane = take(index);
    if (!plane) return plane;
    ++read_;
    if (context_.status) {
      context_.status("Reading images " + std::to_string(std::min<std::uint64_t>(read_, count)) +
                      " of " + std::to_string(count) + "\u2026");
    }
    const Instance& first = series_.instances.front();
    if ((*plane)->size() < std::uint64_t{first.rows} * first.columns)
      return std::unexpected(
          grid_failure(FailureKind::invalid_data, "An image of the series could not be read."));
    if (planes_.size() == 2) planes_.erase(planes_.begin());
    planes_.emplace_back(index, *plane);
    return plane;
  }

 private:
  PlaneResult decode(std::uint64_t index) const {
    if (context_.stop.load()) return std::unexpected(Failure::stopped());
    auto frame = pixels::load_decoded_frame(context_.cache, context_.images,
                                            series_.instances[index].sopUID, 1);
    if (!frame) return std::unexpected(grid_failure(FailureKind::invalid_data, frame.error()));
    return std::make_shared<const GridPlane>(pixels::convert_samples_to_f32(**frame));
  }

  // The plane of `index`, started ahead or decoded now; the next images of `order_` are
  // started meanwhile.
  PlaneResult take(std::uint64_t index) {
    while (next_ < order_.size() && order_[next_] <= index) ++next_;
    for (std::size_t n = next_; n < order_.size() && n < next_ + ahead_; ++n) start(order_[n]);
    const auto found = pending_.find(index);
    if (found == pending_.end()) return decode(index);
    PlaneResult plane = found->second.get();
    pending_.erase(found);
    return plane;
  }

  void start(std::uint64_t index) {
    if (pending_.contains(index)) return;
    std::packaged_task<PlaneResult()> work([this, index] { return decode(index); });
    pending_.emplace(index, work.get_future());
    auto job = std::make_shared<std::packaged_task<PlaneResult()>>(std::move(work));
    if (!runtime::blocking_pool().post([job] { (*job)(); })) (*job)();
  }

  const SeriesSummary& series_;
  ResampleContext& context_;
  const std::vector<std::uint64_t> order_;
  const std::size_t ahead_;
  std::size_t next_ = 0;  // the first entry of `order_` past the images taken
  std::uint64_t read_ = 0;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<const GridPlane>>> planes_;
  std::map<std::uint64_t, std::future<PlaneResult>> pending_;
};

struct GridSliceSources {
  const AxisTable& x;
  const AxisTable& y;
  std::uint64_t columns;  // the row length of every plane
};

// Bilinear over the four pixels around grid point (i, j), in double precision.
inline double sample_bilinear(const GridSliceSources& s, const float* plane, std::uint64_t i,
                              std::uint64_t j) {
  const float* top_row = plane + s.y.lower[j] * s.columns;
  const float* bottom_row = plane + s.y.upper[j] * s.columns;
  const std::uint64_t xl = s.x.lower[i], xu = s.x.upper[i];
  const double wx = s.x.weight[i];
  const double a = top_row[xl], b = top_row[xu], c = bottom_row[xl], d = bottom_row[xu];
  const double top = a + (b - a) * wx;
  const double bottom = c + (d - c) * wx;
  return top + (bottom - top) * static_cast<double>(s.y.weight[j]);
}

inline std::int16_t grid_to_sample(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int16_t>(std::clamp(std::floor(v + 0.5), -32768.0, 32767.0));
}

// One grid row of one slice: plane0 alone, or blended towards plane1 by `f`.
void resample_slab(const GridSliceSources& s, const float* plane0, const float* plane1, double f,
                   std::uint64_t j, std::int16_t* row, std::uint64_t nx) {
  for (std::uint64_t i = 0; i < nx; ++i) {
    double v = sample_bilinear(s, plane0, i, j);
    if (plane1 != nullptr) v += (sample_bilinear(s, plane1, i, j) - v) * f;
    row[i] = grid_to_sample(v);
  }
}

}  // namespace

std::expected<SegmentationGrid, Failure> build_segmentation_grid(const SeriesSummary& series,
                                                                 const Vec3& spacing) {
  if (!grid_usable_geometry(series))
    return std::unexpected(grid_failure(FailureKind::invalid_data, kNoUsableGeometry));
  const Instance& first = series.instances.front();
  const Vec3 r = geo::to_vec3(first.orientation);
  const Vec3 c = geo::to_vec3(std::span(first.orientation).subspan(3));
  const Vec3 n = geo::cross(r, c);
  const double d =
      geo::dot(geo::subtract_vec3(series.instances.back().position, first.position), n);

  SegmentationGrid grid;
  grid.nx = grid_count(first.spacing[1] * (static_cast<double>(first.columns) - 1) / spacing[0]);
  grid.ny = grid_count(first.spacing[0] * (static_cast<double>(first.rows) - 1) / spacing[1]);
  grid.nz = grid_count(d / spacing[2]);
  if (grid.nx == 0 || grid.ny == 0)
    return std::unexpected(grid_failure(FailureKind::invalid_data, kNoUsableGeometry));
  if (grid.nz < 10) return std::unexpected(grid_failure(FailureKind::invalid_data, kTooShort));
  // Before anything is allocated for it: the volume, its file and its labels all grow
  // with the voxel count.
  if (!grid_within_limits(grid))
    return std::unexpected(grid_failure(FailureKind::too_large, kScanTooLarge));
  grid.affine = geo::voxel_to_patient_transform(r, c, geo::to_vec3(first.position), spacing[0],
                                                spacing[1], spacing[2]);
  return grid;
}

std::expected<GridInverse, Failure> invert_grid_affine(const GridAffine& a) {
  const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  if (!std::isfinite(det) || std::fabs(det) < 1e-12)
    return std::unexpected(grid_failure(FailureKind::invalid_data, kNotInvertible));
  GridInverse inv{};
  inv[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det;
  inv[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
  inv[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
  inv[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) / det;
  inv[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
  inv[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
  inv[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) / det;
  inv[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
  inv[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
  for (int r = 0; r < 3; ++r) {
    inv[r][3] = -(inv[r][0] * a[0][3] + inv[r][1] * a[1][3] + inv[r][2] * a[2][3]);
    // An offset that is not finite leaves no inverse either.
    if (!std::isfinite(inv[r][3]))
      return std::unexpected(grid_failure(FailureKind::invalid_data, kNotInvertible));
  }
  return inv;
}

Vec3 grid_axis_spacing(const GridAffine& a) {
  Vec3 s{};
  for (int col = 0; col < 3; ++col) s[col] = geo::length({a[0][col], a[1][col], a[2][col]});
  return s;
}

Vec3 grid_transform_point(const GridAffine& m, const Vec3& p) {
  Vec3 out{};
  for (int r = 0; r < 3; ++r) out[r] = m[r][0] * p[0] + m[r][1] * p[1] + m[r][2] * p[2] + m[r][3];
  return out;
}

AxisTable build_axis_table(std::uint64_t count, std::uint64_t source_count, double source_spacing,
                           double grid_spacing) {
  AxisTable t;
  t.lower.resize(count);
  t.upper.resize(count);
  t.weight.resize(count);
  const double last = source_count == 0 ? 0 : static_cast<double>(source_count - 1);
  for (std::uint64_t q = 0; q < count; ++q) {
    double x = static_cast<double>(q) * grid_spacing / source_spacing;
    if (!(x <= last)) x = last;
    const double whole = std::floor(x);
    t.lower[q] = whole < 0 ? 0 : static_cast<std::uint64_t>(whole);
    t.upper[q] = std::min<std::uint64_t>(source_count == 0 ? 0 : source_count - 1, t.lower[q] + 1);
    t.weight[q] = static_cast<float>(x - whole);
  }
  return t;
}

std::uint64_t grid_slab_samples(const SegmentationGrid& grid) {
  const std::uint64_t slice = grid.nx * grid.ny;
  if (slice == 0) return 0;
  const std::uint64_t slices =
      std::clamp<std::uint64_t>(kSlabBytes / 2 / slice, 1, std::min(kSliceBatch, grid.nz));
  return slices * slice;
}

std::expected<std::vector<std::int16_t>, Failure> resample_series_to_grid(
    const SeriesSummary& series, const SegmentationGrid& grid, ResampleContext& context) {
  if (!grid_usable_geometry(series))
    return std::unexpected(grid_failure(FailureKind::invalid_data, kNoUsableGeometry));
  if (!grid_within_limits(grid))
    return std::unexpected(grid_failure(FailureKind::too_large, kScanTooLarge));
  std::vector<std::int16_t> volume(grid.voxels());
  auto filled = resample_series_slabs(
      series, grid, context,
      [](std::uint64_t, std::span<std::int16_t>) { return std::expected<void, Failure>(); },
      volume);
  if (!filled) return std::unexpected(std::move(filled.error()));
  return volume;
}

namespace {

// Where a grid slice lies between the images: `f` of the way from image `g0` to the next.
struct SliceSource {
  std::uint64_t g0;
  double f;
};

// Where each of the grid's slices lies, and the images they read, each once, in order.
struct SliceSources {
  std::vector<SliceSource> slices;
  std::vector<std::uint64_t> order;
};

SliceSources grid_slice_sources(const SeriesSummary& series, const SegmentationGrid& grid,
                                double step, double last_image) {
  const double m = geo::mean_slice_spacing(series.instances);
  SliceSources sources;
  sources.slices.resize(grid.nz);
  for (std::uint64_t k = 0; k < grid.nz; ++k) {
    // s images from the first, blended between image ⌊s⌋ and the next by the fraction.
    double s = static_cast<double>(k) * step / m;
    if (!(s <= last_image)) s = last_image;
    const double g0 = s < 0 ? 0 : std::floor(s);
    const SliceSource slice{static_cast<std::uint64_t>(g0), s - g0};
    sources.slices[k] = slice;
    const std::uint64_t last_needed =
        slice.f > 1e-6 ? std::min(static_cast<std::uint64_t>(last_image), slice.g0 + 1) : slice.g0;
    for (std::uint64_t g = slice.g0; g <= last_needed; ++g) {
      if (sources.order.empty() || g > sources.order.back()) sources.order.push_back(g);
    }
  }
  return sources;
}

// The planes one slice is blended from, held while its batch is filled.
struct Filling {
  std::shared_ptr<const GridPlane> plane0, plane1;
  double f = 0;
};

// The planes of the batch's slices, into `batch` (one a slice).
std::expected<void, Failure> load_batch_planes(PlaneCache& planes,
                                               std::span<const SliceSource> slices,
                                               double last_image, const ResampleContext& context,
                                               std::vector<Filling>& batch) {
  batch.assign(slices.size(), {});
  for (std::size_t b = 0; b < slices.size(); ++b) {
    const SliceSource& slice = slices[b];
    if (context.stop.load()) return std::unexpected(Failure::stopped());
    auto plane0 = planes.load_grid_plane(slice.g0);
    if (!plane0) return std::unexpected(std::move(plane0.error()));
    batch[b].plane0 = std::move(*plane0);
    batch[b].f = slice.f;
    if (slice.f > 1e-6) {
      auto next =
          planes.load_grid_plane(std::min(static_cast<std::uint64_t>(last_image), slice.g0 + 1));
      if (!next) return std::unexpected(std::move(next.error()));
      batch[b].plane1 = std::move(*next);
    }
  }
  return {};
}

}  // namespace

std::expected<void, Failure> resample_series_slabs(const SeriesSummary& series,
                                                   const SegmentationGrid& grid,
                                                   ResampleContext& context,
                                                   const GridSlabSink& sink,
                                                   std::span<std::int16_t> volume) {
  if (!grid_usable_geometry(series))
    return std::unexpected(grid_failure(FailureKind::invalid_data, kNoUsableGeometry));
  if (!grid_within_limits(grid) || (!volume.empty() && volume.size() != grid.voxels()))
    return std::unexpected(grid_failure(FailureKind::too_large, kScanTooLarge));
  const Instance& first = series.instances.front();
  const Vec3 step = grid_axis_spacing(grid.affine);
  const AxisTable x = build_axis_table(grid.nx, first.columns, first.spacing[1], step[0]);
  const AxisTable y = build_axis_table(grid.ny, first.rows, first.spacing[0], step[1]);
  const GridSliceSources sources{x, y, first.columns};
  const double last_image = static_cast<double>(series.instances.size() - 1);
  SliceSources slices = grid_slice_sources(series, grid, step[2], last_image);

  // As many images decoding ahead as the pool has workers: none on one core.
  PlaneCache planes(series, context, std::move(slices.order), context.pool.workers());
  const std::uint64_t slice_size = grid.nx * grid.ny;
  const std::uint64_t batch_slices = grid_slab_samples(grid) / slice_size;
  std::vector<std::int16_t> buffer(volume.empty() ? batch_slices * slice_size : 0);
  // Slices are filled a batch at a time, the rows of the whole batch in one loop of the
  // pool: one loop a slice would spend more on waking the workers than on the rows. A
  // batch holds the planes of its slices (a few images) until it is filled.
  std::vector<Filling> batch;
  for (std::uint64_t k0 = 0; k0 < grid.nz; k0 += batch_slices) {
    const std::uint64_t count = std::min<std::uint64_t>(batch_slices, grid.nz - k0);
    const std::span<const SliceSource> batch_sources(slices.slices.data() + k0, count);
    if (auto loaded = load_batch_planes(planes, batch_sources, last_image, context, batch); !loaded)
      return loaded;
    std::int16_t* first_slice = volume.empty() ? buffer.data() : volume.data() + k0 * slice_size;
    context.pool.parallel_for(count * grid.ny, [&](std::size_t item) {
      const Filling& filling = batch[item / grid.ny];
      const std::uint64_t j = item % grid.ny;
      resample_slab(sources, filling.plane0->data(),
                    filling.plane1 ? filling.plane1->data() : nullptr, filling.f, j,
                    first_slice + item * grid.nx, grid.nx);
    });
    if (auto taken = sink(k0, std::span<std::int16_t>(first_slice, count * slice_size)); !taken)
      return taken;
  }
  return {};
}

}  // namespace lumivane::core::segmentation
