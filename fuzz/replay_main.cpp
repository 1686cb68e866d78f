// Runs the fuzz programs' entry points over their seed inputs, as ordinary tests of the
// default and sanitizer builds. libFuzzer needs clang, so without it this is how every
// fuzz program keeps building and keeps handling its seeds cleanly.
//   fuzz_replay <program> <largest input, bytes> <file or folder>...
// Inputs longer than the limit are cut to it, as libFuzzer's -max_len does.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/replay_table.h"

namespace {

std::vector<std::filesystem::path> inputs_under(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  if (std::filesystem::is_regular_file(root)) return {root};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::uint8_t> read_prefix(const std::filesystem::path& file, std::size_t limit) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> bytes(limit);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(limit));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

}  // namespace

// The toolkit's own blocks, lost when it throws on a damaged file, are not ours to free
// (the intake and frame-decoding programs say the same in their libFuzzer builds).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdcmdata.so\n";
}

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: fuzz_replay <program> <largest input> <file or folder>...\n");
    return 2;
  }
  const std::string_view name = argv[1];
  const auto program = std::find_if(std::begin(fuzz_replay::programs), std::end(fuzz_replay::programs),
                                    [&](const fuzz_replay::Program& p) { return p.name == name; });
  if (program == std::end(fuzz_replay::programs)) {
    std::fprintf(stderr, "fuzz_replay: no fuzz program is called %s\n", argv[1]);
    return 2;
  }
  const std::size_t limit = std::stoul(argv[2]);
  std::size_t count = 0;
  const std::uint8_t no_byte = 0;
  for (int i = 3; i < argc; ++i) {
    if (!std::filesystem::exists(argv[i])) {
      std::fprintf(stderr, "fuzz_replay: %s does not exist\n", argv[i]);
      return 1;
    }
    for (const auto& file : inputs_under(argv[i])) {
      const std::vector<std::uint8_t> bytes = read_prefix(file, limit);
      program->one_input(bytes.empty() ? &no_byte : bytes.data(), bytes.size());
      ++count;
    }
  }
  // Also the empty input, which every program must take.
  program->one_input(&no_byte, 0);
  if (count == 0) {
    std::fprintf(stderr, "fuzz_replay: %s has no seed inputs\n", argv[1]);
    return 1;
  }
  std::printf("%s: %zu seed inputs replayed\n", argv[1], count);
  return 0;
}
