#include "core/segmentation/nifti.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "core/segmentation/nifti_fields.h"

namespace lumivane::core::segmentation {

namespace {

using nifti_fields::kHeaderBytes;

Failure nifti_invalid(std::string_view text) {
  return Failure{FailureKind::invalid_data, std::string(text)};
}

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
  double R[3][3];
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 3; ++col) R[r][col] = a[r][col] / s[col];
  const double det = R[0][0] * (R[1][1] * R[2][2] - R[2][1] * R[1][2]) -
                     R[0][1] * (R[1][0] * R[2][2] - R[2][0] * R[1][2]) +
                     R[0][2] * (R[1][0] * R[2][1] - R[2][0] * R[1][1]);
  NiftiQuaternion q;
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
  std::vector<std::uint8_t> h(kHeaderBytes, 0);
  nifti_put<std::int32_t>(h, 0, 348);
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
  nifti_put<float>(h, 108, 352.0f);
  nifti_put<float>(h, 112, 1.0f);
  h[123] = 2;  // millimetres
  nifti_put<std::int16_t>(h, 252, 1);
  nifti_put<std::int16_t>(h, 254, 1);
  nifti_put<float>(h, 256, static_cast<float>(q.b));
  nifti_put<float>(h, 260, static_cast<float>(q.c));
  nifti_put<float>(h, 264, static_cast<float>(q.d));
  for (int r = 0; r < 3; ++r) nifti_put<float>(h, 268 + 4 * r, static_cast<float>(a[r][3]));
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 4; ++col)
      nifti_put<float>(h, 280 + 16 * r + 4 * col, static_cast<float>(a[r][col]));
  std::memcpy(h.data() + 344, "n+1\0", 4);
  return h;
}

std::expected<std::vector<std::uint8_t>, Failure> nifti_gzip_of(
    std::span<const std::uint8_t> header, std::span<const std::uint8_t> voxels) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::unexpected(
        Failure{FailureKind::storage, "Storage error: the compressor did not start."});
  gz_header gz{};
  gz.time = 0;
  gz.os = 255;  // zlib would write its build's system (3 on Linux)
  deflateSetHeader(&z, &gz);
  std::vector<std::uint8_t> out;
  out.reserve(voxels.size() / 4);
  std::uint8_t chunk[1 << 16];
  const std::span<const std::uint8_t> parts[2] = {header, voxels};
  int rc = Z_OK;
  for (int p = 0; p < 2 && rc != Z_STREAM_ERROR; ++p) {
    std::span<const std::uint8_t> rest = parts[p];
    const int flush = p == 1 ? Z_FINISH : Z_NO_FLUSH;
    do {
      const std::size_t take = std::min<std::size_t>(rest.size(), 1u << 30);
      z.next_in = const_cast<Bytef*>(rest.data());
      z.avail_in = static_cast<uInt>(take);
      const bool last = take == rest.size();
      do {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        rc = deflate(&z, last ? flush : Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
      } while (z.avail_out == 0 && rc != Z_STREAM_ERROR);
      rest = rest.subspan(take);
    } while (!rest.empty() && rc != Z_STREAM_ERROR);
  }
  const char* message = z.msg;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) {
    return std::unexpected(
        Failure{FailureKind::storage,
                std::string("Storage error: ") + (message ? message : "compression failed") + "."});
  }
  return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, Failure> write_nifti_volume(const SegmentationGrid& grid,
                                                                     NiftiSamples samples) {
  const std::size_t count = std::visit([](auto s) { return s.size(); }, samples);
  if (count != grid.voxels())
    return std::unexpected(nifti_invalid("The volume does not match the size of its grid."));
  if (grid.nx > kMaxGridSide || grid.ny > kMaxGridSide || grid.nz > kMaxGridSide)
    return std::unexpected(Failure{FailureKind::too_large, "The volume is too large."});
  if (const auto* bytes = std::get_if<std::span<const std::uint8_t>>(&samples)) {
    return nifti_gzip_of(nifti_header_of(grid, 2, 8), *bytes);
  }
  const auto values = std::get<std::span<const std::int16_t>>(samples);
  std::vector<std::uint8_t> voxels(values.size() * 2);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto v = static_cast<std::uint16_t>(values[i]);
    voxels[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
    voxels[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  return nifti_gzip_of(nifti_header_of(grid, 4, 16), voxels);
}

std::expected<SegmentationVolume, Failure> build_segmentation_volume(
    const ::lumivane::dicom::SeriesSummary& series, double spacing_mm, ResampleContext& context) {
  auto grid = build_segmentation_grid(series, {spacing_mm, spacing_mm, spacing_mm});
  if (!grid) return std::unexpected(std::move(grid.error()));
  auto samples = resample_series_to_grid(series, *grid, context);
  if (!samples) return std::unexpected(std::move(samples.error()));
  auto file = write_nifti_volume(*grid, std::span<const std::int16_t>(*samples));
  if (!file) return std::unexpected(std::move(file.error()));
  return SegmentationVolume{std::move(*samples), *grid, std::move(*file)};
}

std::expected<std::pair<SegmentationGrid, std::vector<std::uint8_t>>, Failure> build_orvex_volume(
    const ::lumivane::dicom::SeriesSummary& series, ResampleContext& context) {
  auto grid = build_segmentation_grid(series, {1.0, 1.0, 5.0});
  if (!grid) return std::unexpected(std::move(grid.error()));
  auto samples = resample_series_to_grid(series, *grid, context);
  if (!samples) return std::unexpected(std::move(samples.error()));
  for (std::int16_t& v : *samples) v = std::clamp<std::int16_t>(v, -300, 400);
  auto file = write_nifti_volume(*grid, std::span<const std::int16_t>(*samples));
  if (!file) return std::unexpected(std::move(file.error()));
  return std::pair{*grid, std::move(*file)};
}

}  // namespace lumivane::core::segmentation
