// A command-line door to the segmentation grid and NIfTI-1 code for tests whose oracles
// are other programs (nibabel, scipy, nifti_tool):
//   segmentation_tool resample DICOM_DIR SPACING_MM OUT.nii.gz   the grid affine as JSON
//   segmentation_tool labels FILE                               sizes, affine, label counts

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/pixels/frame_cache.h"
#include "core/runtime/data_parallel_pool.h"
#include "core/segmentation/nifti.h"
#include "tests/core/segmentation/series_files.h"

namespace {

namespace seg = lumivane::core::segmentation;

void print_grid(const seg::SegmentationGrid& grid) {
  std::printf("{\"nx\":%llu,\"ny\":%llu,\"nz\":%llu,\"affine\":[",
              static_cast<unsigned long long>(grid.nx), static_cast<unsigned long long>(grid.ny),
              static_cast<unsigned long long>(grid.nz));
  for (int r = 0; r < 3; ++r) {
    std::printf("%s[%.9g,%.9g,%.9g,%.9g]", r ? "," : "", grid.affine[r][0], grid.affine[r][1],
                grid.affine[r][2], grid.affine[r][3]);
  }
  std::printf("]");
}

int resample(const char* folder, double spacing, const char* out) {
  const lumivane::testing::SeriesFiles files(folder);
  lumivane::core::pixels::FrameCache cache;
  std::atomic<bool> stop{false};
  seg::ResampleContext context{
      lumivane::core::runtime::DataParallelPool::shared(), cache, files, {}, stop};
  auto volume = seg::build_segmentation_volume(files.series(), spacing, context);
  if (!volume) {
    std::fprintf(stderr, "%s\n", volume.error().message.c_str());
    return 1;
  }
  std::ofstream(out, std::ios::binary)
      .write(reinterpret_cast<const char*>(volume->nifti.data()),
             static_cast<std::streamsize>(volume->nifti.size()));
  print_grid(volume->grid);
  std::printf("}\n");
  return 0;
}

int labels(const char* file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
  auto read = seg::read_nifti_labels(bytes, {});
  if (!read) {
    std::fprintf(stderr, "%s\n", read.error().message.c_str());
    return 1;
  }
  std::map<int, long long> counts;
  for (std::uint8_t v : read->labels) ++counts[v];
  print_grid(read->grid);
  std::printf(",\"counts\":{");
  bool first = true;
  for (const auto& [value, count] : counts) {
    std::printf("%s\"%d\":%lld", first ? "" : ",", value, count);
    first = false;
  }
  std::printf("}}\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "resample" && argc == 5) return resample(argv[2], std::stod(argv[3]), argv[4]);
  if (verb == "labels" && argc == 3) return labels(argv[2]);
  std::fprintf(stderr, "usage: segmentation_tool resample DIR SPACING OUT | labels FILE\n");
  return 2;
}
