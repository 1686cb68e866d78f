#pragma once

// The voxel box of every label of a label volume: the overlays and the surface meshes
// confine their work to the boxes of the labels they draw. The table is computed in one
// pass over the volume the first time anyone asks, and kept with the volume.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

namespace lumivane::core::segmentation {

struct LabelBounds {
  // Per label: min x, min y, min z, max x, max y, max z, inclusive voxel indexes. An
  // absent label keeps min = the sizes (cut to 32 bits) and max = −1.
  std::array<std::array<std::int32_t, 6>, 256> boxes{};

  // Label 0 is background and always reads absent.
  bool present(std::uint8_t label) const { return label != 0 && boxes[label][3] >= 0; }
};

// One pass over `labels` (nx · ny · nz bytes, x fastest).
LabelBounds compute_label_bounds(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz,
                                 std::span<const std::uint8_t> labels);

// The table of one volume, made once by whichever thread asks first while the others
// wait for it. A copy starts without a table, so a copied volume never shares the
// original's (its labels may change).
class LabelBoundsOnce {
 public:
  LabelBoundsOnce() : cell_(std::make_unique<Cell>()) {}
  LabelBoundsOnce(const LabelBoundsOnce&) : LabelBoundsOnce() {}
  LabelBoundsOnce(LabelBoundsOnce&&) noexcept = default;
  LabelBoundsOnce& operator=(const LabelBoundsOnce&) {
    cell_ = std::make_unique<Cell>();
    return *this;
  }
  LabelBoundsOnce& operator=(LabelBoundsOnce&&) noexcept = default;

  template <class Compute>
  const LabelBounds& get(Compute compute) const {
    std::call_once(cell_->once, [&] { cell_->table = compute(); });
    return cell_->table;
  }

 private:
  struct Cell {
    std::once_flag once;
    LabelBounds table;
  };
  std::unique_ptr<Cell> cell_;
};

}  // namespace lumivane::core::segmentation
