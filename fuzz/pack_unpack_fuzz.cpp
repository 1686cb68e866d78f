// Extracts arbitrary bytes as a pack's downloaded archive into a fresh temporary folder,
// which it removes afterwards. The first byte chooses the format: even, the rest is a ZIP
// file; odd, the rest is a TAR stream, which this program compresses with gzip after
// setting the checksum of every header-sized block that is not all zeros (so that most
// inputs get past the header check). Whether the extraction succeeds or fails, nothing
// may appear beside the destination, no link in it may lead outside it, and no file may
// keep a set-user-id, set-group-id or sticky bit or be a device, pipe or socket.

#include <stdlib.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/local/unpack.h"

using namespace lumivane;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlock = 512;

void set_tar_checksums(std::vector<std::uint8_t>& tar) {
  for (std::size_t at = 0; at + kBlock <= tar.size(); at += kBlock) {
    std::uint8_t* block = tar.data() + at;
    if (std::all_of(block, block + kBlock, [](std::uint8_t b) { return b == 0; })) continue;
    std::fill(block + 148, block + 156, ' ');
    unsigned sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i) sum += block[i];
    char field[9];
    std::snprintf(field, sizeof field, "%06o", sum & 0777777);
    std::copy(field, field + 6, block + 148);
    block[154] = 0;
    block[155] = ' ';
  }
}

std::vector<std::uint8_t> gzip(const std::vector<std::uint8_t>& bytes) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    std::abort();
  std::vector<std::uint8_t> out(deflateBound(&z, bytes.size()) + 32);
  z.next_in = const_cast<std::uint8_t*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

bool inside(const fs::path& path, const fs::path& folder) {
  const auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end();
}

void check_extracted(const fs::path& root, const fs::path& archive, const fs::path& out) {
  for (const auto& entry : fs::directory_iterator(root)) {
    if (entry.path() != archive && entry.path() != out) std::abort();
  }
  const fs::path real_out = fs::canonical(out);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(out, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const fs::file_status status = it->symlink_status();
    switch (status.type()) {
      case fs::file_type::directory:
      case fs::file_type::regular:
        break;
      case fs::file_type::symlink: {
        // Resolved from the link's folder, so that a dangling link is judged too.
        std::error_code resolve_error;
        const fs::path target = fs::weakly_canonical(
            it->path().parent_path() / fs::read_symlink(it->path(), resolve_error), resolve_error);
        if (!resolve_error && !inside(target, real_out)) std::abort();
        break;
      }
      default:
        std::abort();
    }
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && (st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)))
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool tar = (data[0] & 1) != 0;
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  if (tar) {
    set_tar_checksums(bytes);
    bytes = gzip(bytes);
  }

  std::string folder = (fs::temp_directory_path() / "pack_unpack_fuzz.XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) std::abort();
  const fs::path root = folder;
  const fs::path archive = root / (tar ? "pack.tar.gz" : "pack.zip");
  const fs::path out = root / "out";
  {
    std::ofstream file(archive, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  fs::create_directory(out);
  (void)core::local::unpack_archive(archive, out);
  check_extracted(root, archive, out);
  fs::remove_all(root);
  return 0;
}
