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
#include "protocol/text/base64.h"

namespace lumivane::core::segmentation {

namespace {

constexpr std::size_t kHeaderBytes = 352;
constexpr std::string_view kNotNifti = "The segmentation is not a little-endian NIfTI-1 file.";
constexpr std::string_view kNot3d = "The segmentation is not a 3D volume.";
constexpr std::string_view kUnsupported = "The segmentation has an unsupported data type.";
constexpr std::string_view kTooLargeToRead = "The segmentation is too large to read.";

Failure nifti_invalid(std::string_view text) {
  return Failure{FailureKind::invalid_data, std::string(text)};
}

template <class T>
void nifti_put(std::vector<std::uint8_t>& out, std::size_t offset, T value) {
  std::memcpy(out.data() + offset, &value, sizeof value);  // little-endian host
}

template <class T>
T nifti_get(std::span<const std::uint8_t> in, std::size_t offset) {
  T value;
  std::memcpy(&value, in.data() + offset, sizeof value);
  return value;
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

GridAffine nifti_flip_xy(GridAffine a) {
  for (int r = 0; r < 2; ++r)
    for (double& v : a[r]) v = -v;
  return a;
}

std::vector<std::uint8_t> nifti_header_of(const SegmentationGrid& grid, std::int16_t datatype,
                                          std::int16_t bitpix) {
  const GridAffine a = nifti_flip_xy(grid.affine);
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
  if (!grid && grid.error().kind == FailureKind::too_large)
    grid.error().message = std::string(request.too_large);
  return grid;
}

// The samples as the file's little-endian voxel bytes, without a copy.
std::span<const std::uint8_t> nifti_voxel_bytes(std::span<const std::int16_t> samples) {
  static_assert(std::endian::native == std::endian::little);
  return {reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size_bytes()};
}

// The signed 16-bit file of `grid`, its samples made slab by slab by `resample` into
// `volume` (or a slab's buffer when empty) and compressed as they are made.
std::expected<std::vector<std::uint8_t>, Failure> nifti_resampled_file(
    const ::lumivane::dicom::SeriesSummary& series, const SegmentationGrid& grid,
    ResampleContext& context, const VolumeRequest& request, std::span<std::int16_t> volume,
    const std::function<void(std::span<std::int16_t>)>& adjust) {
  GzipPieceWriter file(kRequestDeflateLevel, request.max_body_bytes, request.too_large);
  if (auto added = file.add_copy(nifti_header_of(grid, 4, 16)); !added)
    return std::unexpected(added.error());
  auto made = resample_series_slabs(
      series, grid, context,
      [&](std::uint64_t, std::span<std::int16_t> slab) {
        if (adjust) adjust(slab);
        // The slabs of a whole volume stay in place; a slab's buffer is filled again.
        return volume.empty() ? file.add_copy(nifti_voxel_bytes(slab))
                              : file.add(nifti_voxel_bytes(slab));
      },
      volume);
  if (!made) return std::unexpected(std::move(made.error()));
  return file.finish();
}

// ---- reading ----------------------------------------------------------------------------

struct NiftiHeader {
  std::int16_t nx = 0, ny = 0, nz = 0;
  std::uint64_t bytes_per_voxel = 1;
  std::uint64_t offset = 0;
};

std::expected<NiftiHeader, Failure> nifti_parse_header(std::span<const std::uint8_t> file) {
  if (file.size() < kHeaderBytes || nifti_get<std::int32_t>(file, 0) != 348)
    return std::unexpected(nifti_invalid(kNotNifti));
  NiftiHeader h;
  h.nx = nifti_get<std::int16_t>(file, 42);
  h.ny = nifti_get<std::int16_t>(file, 44);
  h.nz = nifti_get<std::int16_t>(file, 46);
  if (nifti_get<std::int16_t>(file, 40) < 3 || h.nx <= 0 || h.ny <= 0 || h.nz <= 0)
    return std::unexpected(nifti_invalid(kNot3d));
  switch (nifti_get<std::int16_t>(file, 70)) {
    case 2:
      h.bytes_per_voxel = 1;
      break;
    case 4:
    case 512:
      h.bytes_per_voxel = 2;
      break;
    default:
      return std::unexpected(nifti_invalid(kUnsupported));
  }
  const double offset = std::floor(static_cast<double>(nifti_get<float>(file, 108)) + 0.5);
  if (!std::isfinite(offset) || offset < 0) return std::unexpected(nifti_invalid(kUnsupported));
  h.offset = offset >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                              : static_cast<std::uint64_t>(offset);
  return h;
}

// offset + voxels · bytes per voxel, or none on overflow.
std::optional<std::uint64_t> nifti_declared_size(const NiftiHeader& h) {
  const std::uint64_t voxels = std::uint64_t(h.nx) * std::uint64_t(h.ny) * std::uint64_t(h.nz);
  const std::uint64_t data = voxels * h.bytes_per_voxel;
  if (h.offset > std::numeric_limits<std::uint64_t>::max() - data) return std::nullopt;
  return h.offset + data;
}

// The first gzip member, inflated no further than the header's declared size and never
// past `kMaxLabelFileBytes`: a small reply cannot grow into gigabytes.
std::expected<std::vector<std::uint8_t>, Failure> nifti_inflate_bounded(
    std::span<const std::uint8_t> in) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::unexpected(nifti_invalid(kNotNifti));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in =
      static_cast<uInt>(std::min<std::size_t>(in.size(), std::numeric_limits<uInt>::max()));
  std::vector<std::uint8_t> out;
  std::uint64_t wanted = kHeaderBytes;  // until the header is known
  bool header_read = false;
  std::optional<Failure> failed;
  for (;;) {
    if (out.size() >= wanted) {
      if (header_read) break;
      auto header = nifti_parse_header(out);
      if (!header) break;  // the caller reads the same header and says why
      header_read = true;
      const auto size = nifti_declared_size(*header);
      if (!size || *size > kMaxLabelFileBytes) {
        failed = Failure{FailureKind::too_large, std::string(kTooLargeToRead)};
        break;
      }
      wanted = std::max<std::uint64_t>(*size, kHeaderBytes);
      out.reserve(wanted);
      continue;
    }
    const std::size_t have = out.size();
    const std::size_t step =
        static_cast<std::size_t>(std::min<std::uint64_t>(wanted - have, 1u << 20));
    out.resize(have + step);
    z.next_out = out.data() + have;
    z.avail_out = static_cast<uInt>(step);
    const int rc = inflate(&z, Z_NO_FLUSH);
    out.resize(have + (step - z.avail_out));
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK) {
      if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // cut short: too few voxels follow
      failed = nifti_invalid(kNotNifti);
      break;
    }
  }
  inflateEnd(&z);
  if (failed) return std::unexpected(std::move(*failed));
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
        for (std::int16_t& v : slab) v = std::clamp<std::int16_t>(v, -300, 400);
      });
  if (!file) return std::unexpected(std::move(file.error()));
  return std::pair{*grid, std::move(*file)};
}

std::expected<std::pair<SegmentationGrid, std::vector<std::uint8_t>>, Failure>
read_nifti_segmentation(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> inflated;
  std::span<const std::uint8_t> file = bytes;
  if (bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) {
    auto out = nifti_inflate_bounded(bytes);
    if (!out) return std::unexpected(std::move(out.error()));
    inflated = std::move(*out);
    file = inflated;
  }
  auto header = nifti_parse_header(file);
  if (!header) return std::unexpected(std::move(header.error()));
  const auto size = nifti_declared_size(*header);
  if (!size || *size > file.size()) return std::unexpected(nifti_invalid(kUnsupported));

  SegmentationGrid grid;
  grid.nx = static_cast<std::uint64_t>(header->nx);
  grid.ny = static_cast<std::uint64_t>(header->ny);
  grid.nz = static_cast<std::uint64_t>(header->nz);
  std::vector<std::uint8_t> voxels(grid.voxels());
  const std::uint8_t* data = file.data() + header->offset;
  if (header->bytes_per_voxel == 1) {
    std::memcpy(voxels.data(), data, voxels.size());
  } else {
    for (std::size_t i = 0; i < voxels.size(); ++i) voxels[i] = data[2 * i];  // the low byte
  }

  GridAffine a{};
  if (nifti_get<std::int16_t>(file, 254) > 0) {
    for (int r = 0; r < 3; ++r)
      for (int col = 0; col < 4; ++col) a[r][col] = nifti_get<float>(file, 280 + 16 * r + 4 * col);
  } else {
    const double b = nifti_get<float>(file, 256), c = nifti_get<float>(file, 260),
                 d = nifti_get<float>(file, 264);
    const double qa = std::sqrt(std::max(0.0, 1 - b * b - c * c - d * d));
    double R[3][3] = {
        {qa * qa + b * b - c * c - d * d, 2 * (b * c - qa * d), 2 * (b * d + qa * c)},
        {2 * (b * c + qa * d), qa * qa + c * c - b * b - d * d, 2 * (c * d - qa * b)},
        {2 * (b * d - qa * c), 2 * (c * d + qa * b), qa * qa + d * d - c * c - b * b}};
    if (nifti_get<float>(file, 76) < 0)
      for (auto& row : R) row[2] = -row[2];
    for (int r = 0; r < 3; ++r) {
      for (int col = 0; col < 3; ++col)
        a[r][col] = R[r][col] * nifti_get<float>(file, 80 + 4 * col);
      a[r][3] = nifti_get<float>(file, 268 + 4 * r);
    }
  }
  grid.affine = nifti_flip_xy(a);
  return std::pair{grid, std::move(voxels)};
}

std::expected<LabelVolume, Failure> read_nifti_labels(std::span<const std::uint8_t> bytes,
                                                      std::vector<std::string> structures) {
  auto read = read_nifti_segmentation(bytes);
  if (!read) return std::unexpected(std::move(read.error()));
  auto& [grid, voxels] = *read;
  if (voxels.size() != grid.voxels())
    return std::unexpected(nifti_invalid("The segmentation does not match its grid."));
  auto inverse = invert_grid_affine(grid.affine);
  if (!inverse) return std::unexpected(std::move(inverse.error()));
  return LabelVolume{std::move(voxels), std::move(structures), grid, *inverse, {}};
}

const LabelBounds& LabelVolume::bounds() const {
  return bounds_once.get(
      [this] { return compute_label_bounds(grid.nx, grid.ny, grid.nz, labels); });
}

std::expected<LabelVolume, Failure> decode_stored_labels(std::string_view text,
                                                         std::vector<std::string> structures) {
  auto bytes = ::lumivane::text::decode_base64(text);
  if (!bytes)
    return std::unexpected(nifti_invalid("The stored segmentation labels are not valid base64."));
  return read_nifti_labels(*bytes, std::move(structures));
}

}  // namespace lumivane::core::segmentation
