// A command-line door to the X-ray model input and overlay masks for tests whose oracles
// are other programs (Pillow, numpy, OpenCV):
//   brevix_tool prepare VALUES.f32 ROWS COLUMNS INVERTED RESIZED.f32 INPUT.f32
//       the geometry and the percentiles as JSON; the resampled square and the input
//   brevix_tool mask MAPS CHANNEL N MASK     the channel's N × N mask (0 or 1 a byte)

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/brevix/input.h"
#include "core/brevix/overlay.h"

namespace {

namespace bx = lumivane::core::brevix;

std::vector<char> read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const char* path, const void* data, std::size_t size) {
  std::ofstream(path, std::ios::binary)
      .write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

int prepare(char** argv) {
  const std::vector<char> raw = read_all(argv[2]);
  std::vector<float> values(raw.size() / 4);
  std::copy(raw.begin(), raw.begin() + static_cast<long>(values.size() * 4),
            reinterpret_cast<char*>(values.data()));
  const std::uint64_t rows = std::stoull(argv[3]), columns = std::stoull(argv[4]);
  const bool inverted = std::string(argv[5]) == "1";
  auto resized = bx::letterbox_brevix_input(values, rows, columns, inverted);
  auto input = bx::normalize_brevix_input(values, rows, columns, inverted);
  if (!resized || !input) {
    std::fprintf(stderr, "%s\n", input ? resized.error().c_str() : input.error().c_str());
    return 1;
  }
  write_all(argv[6], resized->values.data(), resized->values.size() * 4);
  write_all(argv[7], input->values.data(), input->values.size() * 4);
  const auto range = bx::brevix_input_range(resized->values);
  const auto& g = input->geometry;
  std::printf("{\"side\":%llu,\"padLeft\":%llu,\"padTop\":%llu,\"low\":%.17g,\"high\":%.17g}\n",
              static_cast<unsigned long long>(g.side), static_cast<unsigned long long>(g.padLeft),
              static_cast<unsigned long long>(g.padTop), range.low, range.high);
  return 0;
}

int mask(char** argv) {
  const std::vector<char> raw = read_all(argv[2]);
  const std::span<const std::uint8_t> maps(reinterpret_cast<const std::uint8_t*>(raw.data()),
                                           raw.size());
  const auto n = static_cast<std::uint32_t>(std::stoul(argv[4]));
  const auto shape = bx::rasterize_brevix_channel(maps, std::stoull(argv[3]), n);
  const std::vector<std::uint8_t> out =
      shape ? shape->mask : std::vector<std::uint8_t>(std::size_t{n} * n, 0);
  write_all(argv[5], out.data(), out.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "prepare" && argc == 8) return prepare(argv);
  if (verb == "mask" && argc == 6) return mask(argv);
  std::fprintf(stderr,
               "usage: brevix_tool prepare VALUES ROWS COLUMNS INVERTED RESIZED INPUT | mask MAPS "
               "CHANNEL N MASK\n");
  return 2;
}
