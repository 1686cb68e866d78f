// A command-line door to the segmentation grid and NIfTI-1 code for tests whose oracles
// are other programs (nibabel, scipy, nifti_tool):
//   segmentation_tool resample DICOM_DIR SPACING_MM OUT.nii.gz   the grid affine as JSON
//   segmentation_tool labels FILE                               sizes, affine, label counts
//   segmentation_tool mesh FILE LABEL OUT.stl                   the label's mesh as binary STL
//   segmentation_tool raw_surface FILE LABEL OUT               its vertices before smoothing
//                                                               (f64 x, y, z in voxel indexes)
//   segmentation_tool overlay FILE ROWS COLUMNS O1..O6 P1..P3 S1 S2 LABELS OUT
//                                                   the overlay bytes (none: empty file)

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/pixels/frame_cache.h"
#include "core/runtime/data_parallel_pool.h"
#include "core/segmentation/label_overlay.h"
#include "core/segmentation/nifti.h"
#include "core/segmentation/surface_mesh.h"
#include "tests/core/segmentation/series_files.h"

namespace {

namespace seg = lumivane::core::segmentation;

// Leaves the JSON object open so that labels() can add its counts; the caller must print the
// closing brace. The fourth row of the affine, 0 0 0 1, is implied. Nine significant digits are
// enough to tell any two floats apart.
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

// `files` serves both as the series and as the source of its frames. The grid is printed only
// after the volume has been built, so a failure leaves stdout empty and its reason on stderr.
int resample(const char* folder, double spacing, const char* out) {
  const lumivane::testing::SeriesFiles files(folder);
  lumivane::core::pixels::FrameCache cache;
  // Nothing sets this flag, so the resampling is never cancelled.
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

// Prints the reader's message itself, so callers only have to return 1. A file that cannot be
// opened reaches the reader as zero bytes.
std::optional<seg::LabelVolume> read_labels(const char* file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
  auto read = seg::read_nifti_labels(bytes, {});
  if (!read) {
    std::fprintf(stderr, "%s\n", read.error().message.c_str());
    return std::nullopt;
  }
  return std::move(*read);
}

// Writes the value's bytes in the host's order, so the STL comes out little-endian, as the format
// requires, on a little-endian host. Values go out one by one because a struct could carry
// padding: an STL triangle takes exactly 50 bytes.
template <class T>
void write_raw(std::ofstream& out, const T& value) {
  out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

// Binary STL is an 80-byte header, a 32-bit triangle count and 50 bytes per triangle, so 12
// triangles make 84 + 600 = 684 bytes.
int mesh(const char* file, int label, const char* out_path) {
  const auto volume = read_labels(file);
  if (!volume) return 1;
  const std::vector<seg::SurfaceRequest> request{{static_cast<std::uint8_t>(label), 1, 2, 3}};
  auto meshes = seg::build_structure_surfaces(*volume, request);
  // One label was asked for, so any number of meshes but one is a failure, even when the call
  // itself succeeded.
  if (!meshes || meshes->size() != 1) {
    std::fprintf(stderr, "%s\n", meshes ? "no mesh" : meshes.error().message.c_str());
    return 1;
  }
  const seg::SurfaceMesh& m = meshes->front();
  std::ofstream out(out_path, std::ios::binary);
  // Spaces rather than text: many readers take a file that starts with "solid" for the ASCII form.
  const std::string header(80, ' ');
  out.write(header.data(), 80);
  write_raw(out, static_cast<std::uint32_t>(m.indices.size() / 3));
  for (std::size_t t = 0; t < m.indices.size(); t += 3) {
    // Indices count vertices, while positions are a flat list of x, y, z, hence the factor of 3.
    // STL shares no vertices, so each corner is written out in full.
    const float* p[3] = {&m.positions[3 * m.indices[t]], &m.positions[3 * m.indices[t + 1]],
                         &m.positions[3 * m.indices[t + 2]]};
    const float u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const float w[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    // The cross product of two edges, so the winding order sets which way the normal points:
    // corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1).
    float n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A triangle with no area has no direction; it gets a zero normal instead of a division by
    // zero.
    for (float& v : n) v = length > 0 ? v / length : 0;
    for (const float v : n) write_raw(out, v);
    for (const float* q : p)
      for (int a = 0; a < 3; ++a) write_raw(out, q[a]);
    // The attribute byte count that closes each STL triangle. Without it every later triangle
    // would be read two bytes out of place.
    write_raw(out, std::uint16_t{0});
  }
  std::printf("{\"vertices\":%zu,\"triangles\":%zu}\n", m.positions.size() / 3,
              m.indices.size() / 3);
  return 0;
}

// The output has no header: 24 bytes per vertex, so its size gives the vertex count. Triangles are
// only counted on stdout, not written.
int raw_surface(const char* file, int label, const char* out_path) {
  const auto volume = read_labels(file);
  if (!volume) return 1;
  auto surface = seg::extract_label_surface(*volume, static_cast<std::uint8_t>(label));
  if (!surface) {
    std::fprintf(stderr, "%s\n", surface.error().message.c_str());
    return 1;
  }
  std::ofstream out(out_path, std::ios::binary);
  for (const auto& p : surface->vertices)
    for (const double v : p) write_raw(out, v);
  std::printf("{\"vertices\":%zu,\"triangles\":%zu}\n", surface->vertices.size(),
              surface->triangles.size());
  return 0;
}

// Reads fixed places in argv: 5 to 10 orientation, 11 to 13 position, 14 and 15 spacing, 16
// labels, 17 output. It checks no count itself and relies on main having seen exactly 18.
int overlay(char** argv) {
  const auto volume = read_labels(argv[2]);
  if (!volume) return 1;
  lumivane::dicom::Instance image;
  image.rows = static_cast<std::uint32_t>(std::stoul(argv[3]));
  image.columns = static_cast<std::uint32_t>(std::stoul(argv[4]));
  for (int i = 0; i < 6; ++i) image.orientation.push_back(std::stod(argv[5 + i]));
  for (int i = 0; i < 3; ++i) image.position.push_back(std::stod(argv[11 + i]));
  for (int i = 0; i < 2; ++i) image.spacing.push_back(std::stod(argv[14 + i]));
  std::vector<std::uint8_t> wanted;
  // Takes one number off the front each round: "1,5" gives 1 and leaves "5", which has no comma,
  // gives 5 and leaves nothing. An empty argument asks for no labels.
  for (std::string list = argv[16]; !list.empty();) {
    const std::size_t comma = list.find(',');
    wanted.push_back(static_cast<std::uint8_t>(std::stoi(list.substr(0, comma))));
    list = comma == std::string::npos ? "" : list.substr(comma + 1);
  }
  const auto bytes = seg::render_segmentation_overlay(*volume, image, wanted);
  // Opened before the result is looked at, so the file exists, emptied of any older content, even
  // when there is no overlay to write.
  std::ofstream out(argv[17], std::ios::binary);
  if (bytes)
    out.write(reinterpret_cast<const char*>(bytes->data()),
              static_cast<std::streamsize>(bytes->size()));
  return 0;
}

int labels(const char* file) {
  const auto read = read_labels(file);
  if (!read) return 1;
  // An ordered map, so the JSON keys come out ascending and the output is stable. Label 0 is
  // counted like the others, and values that do not occur are left out.
  std::map<int, long long> counts;
  for (std::uint8_t v : read->labels) ++counts[v];
  print_grid(read->grid);
  std::printf(",\"counts\":{");
  bool first = true;
  for (const auto& [value, count] : counts) {
    std::printf("%s\"%d\":%lld", first ? "" : ",", value, count);
    first = false;
  }
  // Closes the counts and then the object that print_grid left open.
  std::printf("}}\n");
  return 0;
}

}  // namespace

// Counts include the program name and the verb, so resample with three arguments needs argc 5. The
// exit code is 0 when done, 1 when the work failed and 2 for a wrong command line.
int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "resample" && argc == 5) return resample(argv[2], std::stod(argv[3]), argv[4]);
  if (verb == "labels" && argc == 3) return labels(argv[2]);
  if (verb == "mesh" && argc == 5) return mesh(argv[2], std::stoi(argv[3]), argv[4]);
  if (verb == "raw_surface" && argc == 5) return raw_surface(argv[2], std::stoi(argv[3]), argv[4]);
  if (verb == "overlay" && argc == 18) return overlay(argv);
  std::fprintf(stderr,
               "usage: segmentation_tool resample DIR SPACING OUT | labels FILE | mesh FILE LABEL "
               "OUT | raw_surface FILE LABEL OUT | overlay FILE ROWS COLUMNS O1..O6 P1..P3 S1 S2 "
               "LABELS OUT\n");
  return 2;
}
