// Reading the label volumes that the segmentation services return and the saved results
// keep: the file is read in pieces as it is inflated, and only the voxels its header
// declares are kept, so a small reply never costs more than its label volume.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "core/segmentation/nifti.h"
#include "core/segmentation/nifti_fields.h"
#include "protocol/services/segmentation_result.h"
#include "protocol/text/base64.h"

namespace lumivane::core::segmentation {

namespace {

namespace nf = nifti_fields;

constexpr std::string_view kNotNifti = "The segmentation is not a little-endian NIfTI-1 file.";
constexpr std::string_view kNot3d = "The segmentation is not a 3D volume.";
constexpr std::string_view kUnsupported = "The segmentation has an unsupported data type.";

Failure label_file_invalid(std::string_view text) {
  return Failure{FailureKind::invalid_data, std::string(text)};
}

struct LabelFileHeader {
  std::int16_t nx = 0, ny = 0, nz = 0;
  std::uint64_t bytes_per_voxel = 1;
  std::uint64_t offset = 0;
  std::uint64_t voxels() const { return std::uint64_t(nx) * std::uint64_t(ny) * std::uint64_t(nz); }
};

std::expected<LabelFileHeader, Failure> parse_label_header(std::span<const std::uint8_t> file) {
  if (nf::get<std::int32_t>(file, 0) != 348) return std::unexpected(label_file_invalid(kNotNifti));
  LabelFileHeader h;
  h.nx = nf::get<std::int16_t>(file, 42);
  h.ny = nf::get<std::int16_t>(file, 44);
  h.nz = nf::get<std::int16_t>(file, 46);
  if (nf::get<std::int16_t>(file, 40) < 3 || h.nx <= 0 || h.ny <= 0 || h.nz <= 0)
    return std::unexpected(label_file_invalid(kNot3d));
  switch (nf::get<std::int16_t>(file, 70)) {
    case 2:
      h.bytes_per_voxel = 1;
      break;
    case 4:
    case 512:
      h.bytes_per_voxel = 2;
      break;
    default:
      return std::unexpected(label_file_invalid(kUnsupported));
  }
  const double offset = std::floor(static_cast<double>(nf::get<float>(file, 108)) + 0.5);
  if (!std::isfinite(offset) || offset < 0)
    return std::unexpected(label_file_invalid(kUnsupported));
  h.offset = offset >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                              : static_cast<std::uint64_t>(offset);
  if (h.offset > std::numeric_limits<std::uint64_t>::max() - h.voxels() * h.bytes_per_voxel)
    return std::unexpected(label_file_invalid(kUnsupported));
  return h;
}

// The file affine: the srow rows when sform_code is above 0, else the quaternion with
// pixdim, whatever qform_code says.
GridAffine label_file_affine(std::span<const std::uint8_t> file) {
  GridAffine a{};
  if (nf::get<std::int16_t>(file, 254) > 0) {
    for (int r = 0; r < 3; ++r)
      for (int col = 0; col < 4; ++col) a[r][col] = nf::get<float>(file, 280 + 16 * r + 4 * col);
    return a;
  }
  const double b = nf::get<float>(file, 256), c = nf::get<float>(file, 260),
               d = nf::get<float>(file, 264);
  const double qa = std::sqrt(std::max(0.0, 1 - b * b - c * c - d * d));
  double R[3][3] = {{qa * qa + b * b - c * c - d * d, 2 * (b * c - qa * d), 2 * (b * d + qa * c)},
                    {2 * (b * c + qa * d), qa * qa + c * c - b * b - d * d, 2 * (c * d - qa * b)},
                    {2 * (b * d - qa * c), 2 * (c * d + qa * b), qa * qa + d * d - c * c - b * b}};
  if (nf::get<float>(file, 76) < 0)
    for (auto& row : R) row[2] = -row[2];
  for (int r = 0; r < 3; ++r) {
    for (int col = 0; col < 3; ++col) a[r][col] = R[r][col] * nf::get<float>(file, 80 + 4 * col);
    a[r][3] = nf::get<float>(file, 268 + 4 * r);
  }
  return a;
}

// Takes a label file's bytes in order, in pieces of any size, and keeps the voxels its
// header declares (the low byte of 16-bit ones); everything else is passed over. The
// voxels are allocated once the header has been read and `check` has allowed them.
class LabelFileSink {
 public:
  explicit LabelFileSink(const LabelVoxelsCheck& check) : check_(check) {}

  // False once reading should stop: the volume was refused before its voxels came.
  bool take(std::span<const std::uint8_t> piece) {
    if (read_ < nf::kHeaderBytes) {
      const std::size_t n = std::min<std::size_t>(piece.size(), nf::kHeaderBytes - read_);
      std::copy_n(piece.data(), n, header_.data() + read_);
      read_ += n;
      piece = piece.subspan(n);
      if (read_ == nf::kHeaderBytes && !start()) return false;
    }
    if (layout_ && !over_limit_) place(piece, read_);
    read_ += piece.size();
    return !(over_limit_ && declared_bytes_came());
  }

  const std::optional<Failure>& refusal() const { return refusal_; }

  std::expected<std::pair<SegmentationGrid, std::vector<std::uint8_t>>, Failure> finish() {
    if (read_ < nf::kHeaderBytes) return std::unexpected(label_file_invalid(kNotNifti));
    if (header_failure_) return std::unexpected(std::move(*header_failure_));
    if (end_ > read_) return std::unexpected(label_file_invalid(kUnsupported));
    SegmentationGrid grid;
    grid.nx = static_cast<std::uint64_t>(layout_->nx);
    grid.ny = static_cast<std::uint64_t>(layout_->ny);
    grid.nz = static_cast<std::uint64_t>(layout_->nz);
    grid.affine = nf::flip_xy(label_file_affine(header_));
    return std::pair{grid, std::move(voxels_)};
  }

 private:
  // After the header: its verdict, kept for `finish` so that a broken stream still says
  // so first; or the voxels made ready.
  bool start() {
    auto parsed = parse_label_header(header_);
    if (!parsed) {
      header_failure_ = std::move(parsed.error());
      return true;
    }
    layout_ = *parsed;
    end_ = parsed->offset + parsed->voxels() * parsed->bytes_per_voxel;
    if (parsed->voxels() > kMaxLabelVoxels) {
      // Nothing is kept: the bytes are only counted, so that a file shorter than its
      // header says is told apart from a complete one past the limit, which is refused
      // as any reply past its limit is.
      over_limit_ = true;
      return !declared_bytes_came();
    }
    if (check_) {
      if (auto allowed = check_(parsed->voxels()); !allowed) {
        refusal_ = std::move(allowed.error());
        return false;
      }
    }
    voxels_.resize(parsed->voxels());
    place(header_, 0);  // voxels may begin inside the header
    return true;
  }

  bool declared_bytes_came() {
    if (read_ < end_) return false;
    refusal_ =
        Failure{FailureKind::too_large, std::string(services::unexpected_segmentation_result)};
    return true;
  }

  // The part of `piece`, which begins at byte `at` of the file, that holds voxels.
  void place(std::span<const std::uint8_t> piece, std::uint64_t at) {
    const std::uint64_t from = std::max(at, layout_->offset);
    const std::uint64_t to = std::min<std::uint64_t>(at + piece.size(), end_);
    if (from >= to) return;
    const std::uint8_t* source = piece.data() + (from - at);
    std::uint64_t byte = from - layout_->offset;
    if (layout_->bytes_per_voxel == 1) {
      std::copy_n(source, to - from, voxels_.data() + byte);
      return;
    }
    for (std::uint64_t n = to - from; n > 0; --n, ++byte, ++source) {
      if (byte % 2 == 0) voxels_[byte / 2] = *source;  // the low byte
    }
  }

  const LabelVoxelsCheck& check_;
  std::array<std::uint8_t, nf::kHeaderBytes> header_{};
  std::uint64_t read_ = 0;
  std::optional<Failure> header_failure_, refusal_;
  bool over_limit_ = false;
  std::optional<LabelFileHeader> layout_;
  std::uint64_t end_ = 0;  // the offset plus the voxels' bytes
  std::vector<std::uint8_t> voxels_;
};

// Inflates every gzip member of `in` into `sink`, each to its end, trailer included: false
// when one is not a complete gzip stream or bytes follow the last. Stops early, answering
// true, when the sink refuses.
bool inflate_label_file(std::span<const std::uint8_t> in, LabelFileSink& sink) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return false;
  std::vector<std::uint8_t> out(1 << 16);
  std::size_t fed = 0;
  bool complete = false;
  for (;;) {
    if (z.avail_in == 0 && fed < in.size()) {
      const std::size_t take = std::min<std::size_t>(in.size() - fed, 1u << 30);
      z.next_in = const_cast<Bytef*>(in.data() + fed);
      z.avail_in = static_cast<uInt>(take);
      fed += take;
    }
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = out.size() - z.avail_out;
    if (produced > 0 && !sink.take(std::span(out).first(produced))) {
      complete = true;
      break;
    }
    if (rc == Z_STREAM_END) {
      if (z.avail_in == 0 && fed == in.size()) {
        complete = true;
        break;
      }
      if (inflateReset(&z) != Z_OK) break;  // the next member
      continue;
    }
    const bool cut_short = rc == Z_BUF_ERROR && z.avail_in == 0 && fed == in.size();
    if ((rc != Z_OK && rc != Z_BUF_ERROR) || cut_short) break;  // before its end and trailer
  }
  inflateEnd(&z);
  return complete;
}

}  // namespace

std::expected<std::pair<SegmentationGrid, std::vector<std::uint8_t>>, Failure>
read_nifti_segmentation(std::span<const std::uint8_t> bytes, const LabelVoxelsCheck& check) {
  LabelFileSink sink(check);
  if (bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) {
    const bool inflated = inflate_label_file(bytes, sink);
    if (sink.refusal()) return std::unexpected(*sink.refusal());
    if (!inflated) return std::unexpected(label_file_invalid(kNotNifti));
  } else if (!sink.take(bytes)) {
    return std::unexpected(*sink.refusal());
  }
  return sink.finish();
}

std::expected<LabelVolume, Failure> read_nifti_labels(std::span<const std::uint8_t> bytes,
                                                      std::vector<std::string> structures,
                                                      const LabelVoxelsCheck& check) {
  auto read = read_nifti_segmentation(bytes, check);
  if (!read) return std::unexpected(std::move(read.error()));
  auto& [grid, voxels] = *read;
  if (voxels.size() != grid.voxels())
    return std::unexpected(label_file_invalid("The segmentation does not match its grid."));
  auto inverse = invert_grid_affine(grid.affine);
  if (!inverse) return std::unexpected(std::move(inverse.error()));
  return LabelVolume{std::move(voxels), std::move(structures), grid, *inverse, {}};
}

const LabelBounds& LabelVolume::bounds() const {
  return bounds_once.get(
      [this] { return compute_label_bounds(grid.nx, grid.ny, grid.nz, labels); });
}

std::expected<LabelVolume, Failure> decode_stored_labels(std::string_view text,
                                                         std::vector<std::string> structures,
                                                         const LabelVoxelsCheck& check) {
  auto bytes = ::lumivane::text::decode_base64(text);
  if (!bytes)
    return std::unexpected(
        label_file_invalid("The stored segmentation labels are not valid base64."));
  return read_nifti_labels(*bytes, std::move(structures), check);
}

}  // namespace lumivane::core::segmentation
