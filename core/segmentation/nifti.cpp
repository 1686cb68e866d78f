/*
 * Turns a segmentation grid and its voxels into a gzip-compressed NIfTI-1 file, the header going
 * into the compressor ahead of the voxels. Finished samples take the direct way through
 * `write_nifti_volume`, with no bound on the compressed size. The two series builders first get a
 * grid and have its cost checked, then share `nifti_resampled_file`, where each slab is resampled,
 * adjusted if asked, and compressed under the request's limit. A failure at any step is returned
 * in place of a file.
 */
#include "core/segmentation/nifti.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

#include "core/segmentation/gzip_pieces.h"
#include "core/segmentation/nifti_fields.h"

namespace lumivane::core::segmentation {

namespace {

using nifti_fields::kHeaderBytes;

Failure nifti_invalid(std::string_view text) {
  return Failure{FailureKind::invalid_data, std::string(text)};
}

// No bounds check: `offset` plus the size of T must lie within `out`. T sets the width of the
// field, so callers name it; a plain 352.0 would be written as an eight-byte double, over the
// field that follows.
template <class T>
void nifti_put(std::vector<std::uint8_t>& out, std::size_t offset, T value) {
  std::memcpy(out.data() + offset, &value, sizeof value);  // little-endian host
}

// ---- writing ----------------------------------------------------------------------------

struct NiftiQuaternion {
  double b = 0, c = 0, d = 0, qfac = 1;
};

// The quaternion of the file affine's rotation, as the NIfTI-1 reference computes it but
// without making the rotation orthogonal first.
NiftiQuaternion nifti_quaternion_of(const GridAffine& a, const Vec3& s) {
  // Dividing each column by its axis spacing leaves the direction alone, so `s` must hold no zero.
  double R[3][3];
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 3; ++col) R[r][col] = a[r][col] / s[col];
  const double det = R[0][0] * (R[1][1] * R[2][2] - R[2][1] * R[1][2]) -
                     R[0][1] * (R[1][0] * R[2][2] - R[2][0] * R[1][2]) +
                     R[0][2] * (R[1][0] * R[2][1] - R[2][0] * R[1][1]);
  NiftiQuaternion q;
  // A quaternion can only express a proper rotation. A mirrored grid has its third column negated
  // here, and qfac -1 tells the reader to negate it back.
  if (det < 0) {
    q.qfac = -1;
    for (auto& row : R) row[2] = -row[2];
  }
  const double t = R[0][0] + R[1][1] + R[2][2] + 1;
  double qa = 0;
  if (t > 0.5) {
    qa = 0.5 * std::sqrt(t);
    q.b = 0.25 * (R[2][1] - R[1][2]) / qa;
    q.c = 0.25 * (R[0][2] - R[2][0]) / qa;
    q.d = 0.25 * (R[1][0] - R[0][1]) / qa;
    return q;
  }
  // The four sums t, xd, yd and zd add up to 4, so with t at most 0.5 and both xd and yd at most
  // 1, zd is at least 1.5: the root divided by is never near zero. An unrotated patient grid has
  // the file rotation diag(-1, -1, 1), which gives t = xd = yd = 0 and zd = 4, hence b = c = 0 and
  // d = 1.
  const double xd = 1 + R[0][0] - (R[1][1] + R[2][2]);
  const double yd = 1 + R[1][1] - (R[0][0] + R[2][2]);
  const double zd = 1 + R[2][2] - (R[0][0] + R[1][1]);
  if (xd > 1) {
    q.b = 0.5 * std::sqrt(xd);
    q.c = 0.25 * (R[0][1] + R[1][0]) / q.b;
    q.d = 0.25 * (R[0][2] + R[2][0]) / q.b;
    qa = 0.25 * (R[2][1] - R[1][2]) / q.b;
  } else if (yd > 1) {
    q.c = 0.5 * std::sqrt(yd);
    q.b = 0.25 * (R[0][1] + R[1][0]) / q.c;
    q.d = 0.25 * (R[1][2] + R[2][1]) / q.c;
    qa = 0.25 * (R[0][2] - R[2][0]) / q.c;
  } else {
    q.d = 0.5 * std::sqrt(zd);
    q.b = 0.25 * (R[0][2] + R[2][0]) / q.d;
    q.c = 0.25 * (R[1][2] + R[2][1]) / q.d;
    qa = 0.25 * (R[1][0] - R[0][1]) / q.d;
  }
  // The header has no room for qa, and readers take it as the non-negative root of 1 - b² - c² -
  // d². Negating all four parts describes the same rotation, so the sign is moved into b, c and d.
  if (qa < 0) {
    q.b = -q.b;
    q.c = -q.c;
    q.d = -q.d;
  }
  return q;
}

std::vector<std::uint8_t> nifti_header_of(const SegmentationGrid& grid, std::int16_t datatype,
                                          std::int16_t bitpix) {
  const GridAffine a = nifti_fields::flip_xy(grid.affine);
  const Vec3 s = grid_axis_spacing(a);
  const NiftiQuaternion q = nifti_quaternion_of(a, s);
  // Fields not set below stay zero, among them the intercept and the four extension bytes, which
  // then announce no extension.
  std::vector<std::uint8_t> h(kHeaderBytes, 0);
  nifti_put<std::int32_t>(h, 0, 348);
  // The leading 3 is the number of dimensions, and the unused ones have length 1. The sides are
  // narrowed to 16 bits unchecked, so a grid must have passed its side limit before it gets here.
  const std::int16_t dims[8] = {3,
                                static_cast<std::int16_t>(grid.nx),
                                static_cast<std::int16_t>(grid.ny),
                                static_cast<std::int16_t>(grid.nz),
                                1,
                                1,
                                1,
                                1};
  for (int i = 0; i < 8; ++i) nifti_put<std::int16_t>(h, 40 + 2 * i, dims[i]);
  nifti_put<std::int16_t>(h, 70, datatype);
  nifti_put<std::int16_t>(h, 72, bitpix);
  nifti_put<float>(h, 76, static_cast<float>(q.qfac));
  for (int i = 0; i < 3; ++i) nifti_put<float>(h, 80 + 4 * i, static_cast<float>(s[i]));
  nifti_put<float>(h, 92, 1.0f);
  // Where the voxels begin, which holds only while they are added straight after these 352 bytes.
  nifti_put<float>(h, 108, 352.0f);
  // A slope of 1 with the zero intercept makes the stored numbers the values themselves.
  nifti_put<float>(h, 112, 1.0f);
  h[123] = 2;  // millimetres
  nifti_put<std::int16_t>(h, 252, 1);
  nifti_put<std::int16_t>(h, 254, 1);
  nifti_put<float>(h, 256, static_cast<float>(q.b));
  nifti_put<float>(h, 260, static_cast<float>(q.c));
  nifti_put<float>(h, 264, static_cast<float>(q.d));
  for (int r = 0; r < 3; ++r) nifti_put<float>(h, 268 + 4 * r, static_cast<float>(a[r][3]));
  // Rows are 16 bytes apart and columns 4, so row 1, column 2 lands at 280 + 16 + 8 = 304. The
  // fourth column repeats the offsets written at 268, keeping both forms of the affine in
  // agreement.
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 4; ++col)
      nifti_put<float>(h, 280 + 16 * r + 4 * col, static_cast<float>(a[r][col]));
  std::memcpy(h.data() + 344, "n+1\0", 4);
  return h;
}

// The gzip-compressed file of `header` and then `voxels`.
std::expected<std::vector<std::uint8_t>, Failure> nifti_gzip_of(
    std::span<const std::uint8_t> header, std::span<const std::uint8_t> voxels) {
  GzipPieceWriter file(kRequestDeflateLevel, UINT64_MAX, {});
  if (auto added = file.add(header); !added) return std::unexpected(added.error());
  if (auto added = file.add(voxels); !added) return std::unexpected(added.error());
  return file.finish();
}

// The grid of a request, a grid past the grid's own limits refused in the request's words.
std::expected<SegmentationGrid, Failure> request_grid(
    const ::lumivane::dicom::SeriesSummary& series, const Vec3& spacing,
    const VolumeRequest& request) {
  auto grid = build_segmentation_grid(series, spacing);
  // Only the message changes; the kind stays, and other failures pass through in their own words.
  if (!grid && grid.error().kind == FailureKind::too_large)
    grid.error().message = std::string(request.too_large);
  return grid;
}

// The samples as the file's little-endian voxel bytes, without a copy.
std::span<const std::uint8_t> nifti_voxel_bytes(std::span<const std::int16_t> samples) {
  // The view borrows the samples, which must outlive it, and is right only where memory order
  // matches the file's.
  static_assert(std::endian::native == std::endian::little);
  return {reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size_bytes()};
}

// The signed 16-bit file of `grid`, its samples made slab by slab by `resample` into
// `volume` (or a slab's buffer when empty) and compressed as they are made.
std::expected<std::vector<std::uint8_t>, Failure> nifti_resampled_file(
    const ::lumivane::dicom::SeriesSummary& series, const SegmentationGrid& grid,
    ResampleContext& context, const VolumeRequest& request, std::span<std::int16_t> volume,
    const std::function<void(std::span<std::int16_t>)>& adjust) {
  GzipPieceWriter file(kRequestDeflateLevel, request.max_body_bytes, request.too_large,
                       context.pool);
  if (auto added = file.add(nifti_header_of(grid, 4, 16)); !added)
    return std::unexpected(added.error());
  auto made = resample_series_slabs(
      series, grid, context,
      [&](std::uint64_t, std::span<std::int16_t> slab) {
        // Adjusting has to precede the hand-over, or the file would hold the raw samples.
        if (adjust) adjust(slab);
        // The slabs of a whole volume stay in place; a slab's buffer is filled again.
        return volume.empty() ? file.add(nifti_voxel_bytes(slab))
                              : file.add_held(nifti_voxel_bytes(slab));
      },
      volume);
  if (!made) return std::unexpected(std::move(made.error()));
  return file.finish();
}

}  // namespace

std::expected<std::vector<std::uint8_t>, Failure> write_nifti_volume(const SegmentationGrid& grid,
                                                                     NiftiSamples samples) {
  // Counts elements, not bytes: a grid of 10 voxels needs 10 samples in either type.
  const std::size_t count = std::visit([](auto s) { return s.size(); }, samples);
  if (count != grid.voxels())
    return std::unexpected(nifti_invalid("The volume does not match the size of its grid."));
  // Must come before `nifti_header_of`, which narrows the sides.
  if (grid.nx > kMaxGridSide || grid.ny > kMaxGridSide || grid.nz > kMaxGridSide)
    return std::unexpected(Failure{FailureKind::too_large, "The volume is too large."});
  if (const auto* bytes = std::get_if<std::span<const std::uint8_t>>(&samples))
    return nifti_gzip_of(nifti_header_of(grid, 2, 8), *bytes);
  return nifti_gzip_of(nifti_header_of(grid, 4, 16),
                       nifti_voxel_bytes(std::get<std::span<const std::int16_t>>(samples)));
}

std::expected<SegmentationVolume, Failure> build_segmentation_volume(
    const ::lumivane::dicom::SeriesSummary& series, double spacing_mm, ResampleContext& context,
    const VolumeRequest& request) {
  auto grid = request_grid(series, {spacing_mm, spacing_mm, spacing_mm}, request);
  if (!grid) return std::unexpected(std::move(grid.error()));
  if (auto fits = check_run_cost(request, *grid, true); !fits)
    return std::unexpected(std::move(fits.error()));
  std::vector<std::int16_t> samples(grid->voxels());
  auto file = nifti_resampled_file(series, *grid, context, request, samples, {});
  if (!file) return std::unexpected(std::move(file.error()));
  // The samples can be moved out now that the writer that read them in place is gone.
  return SegmentationVolume{std::move(samples), *grid, std::move(*file)};
}

std::expected<std::pair<SegmentationGrid, std::vector<std::uint8_t>>, Failure> build_orvex_volume(
    const ::lumivane::dicom::SeriesSummary& series, ResampleContext& context,
    const VolumeRequest& request) {
  auto grid = request_grid(series, {1.0, 1.0, 5.0}, request);
  if (!grid) return std::unexpected(std::move(grid.error()));
  if (auto fits = check_run_cost(request, *grid, false); !fits)
    return std::unexpected(std::move(fits.error()));
  auto file =
      nifti_resampled_file(series, *grid, context, request, {}, [](std::span<std::int16_t> slab) {
        // For example, -1000 becomes -300, 1200 becomes 400 and 40 is kept.
        for (std::int16_t& v : slab) v = std::clamp<std::int16_t>(v, -300, 400);
      });
  if (!file) return std::unexpected(std::move(file.error()));
  return std::pair{*grid, std::move(*file)};
}

}  // namespace lumivane::core::segmentation
