// Writes the page's contract into a folder, or checks that the folder holds it.
//   contract_gen DIR           writes each file whose text differs
//   contract_gen --check DIR   fails, naming each file, when DIR differs from the contract

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "tools/contract_gen/contract_files.h"

namespace {

namespace fs = std::filesystem;
using lumivane::contract::ContractFile;

// The command check() prints when the folder is out of date.
constexpr std::string_view kRegenerate = "cmake --build --preset default --target page_contract";

// Null when the file cannot be opened, which check() reports as missing; an empty file gives an
// empty text instead. Binary mode keeps the bytes as they are for the comparison.
std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes a neighbouring ".part" file and renames it over `path`, so a failed write leaves the
// earlier text of `path` in place.
bool write_text(const fs::path& path, const std::string& text) {
  const fs::path part = path.string() + ".part";
  {
    // The inner block closes the stream before the rename below.
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    // Flushing here brings a late write error to light; the destructor would close the file
    // without reporting it.
    if (!(out << text) || !out.flush()) return false;
  }
  std::error_code error;
  fs::rename(part, path, error);
  return !error;
}

// Goes through all files before it answers, so one run names each difference. One missing file and
// one stray file make `stale` 2 and the result 1.
int check(const fs::path& dir, const std::vector<ContractFile>& files) {
  int stale = 0;
  std::set<std::string> names;
  for (const ContractFile& file : files) {
    names.insert(file.name);
    const fs::path path = dir / file.name;
    const std::optional<std::string> text = read_text(path);
    if (!text) {
      std::fprintf(stderr, "contract: %s is missing\n", path.c_str());
      ++stale;
    } else if (*text != file.text) {
      std::fprintf(stderr, "contract: %s differs from what the back end's tables give\n",
                   path.c_str());
      ++stale;
    }
  }
  std::error_code error;
  // If the folder cannot be opened, the iterator starts at its end and the loop does nothing; the
  // contract's files were already counted as missing above.
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (!names.contains(name)) {
      std::fprintf(stderr, "contract: %s is no file of the contract\n", entry.path().c_str());
      ++stale;
    }
  }
  if (stale > 0) {
    std::fprintf(stderr, "contract: regenerate it with `%.*s` and commit the result\n",
                 static_cast<int>(kRegenerate.size()), kRegenerate.data());
    return 1;
  }
  return 0;
}

// Stops at the first file that cannot be written; those written before it stay.
int write(const fs::path& dir, const std::vector<ContractFile>& files) {
  std::error_code error;
  fs::create_directories(dir, error);
  for (const ContractFile& file : files) {
    const fs::path path = dir / file.name;
    // A missing file reads as null, which equals no text, so it is written. A file with the right
    // text is left alone and keeps its modification time.
    if (read_text(path) == file.text) continue;
    if (!write_text(path, file.text)) {
      std::fprintf(stderr, "contract: %s could not be written\n", path.c_str());
      return 1;
    }
    std::fprintf(stderr, "contract: wrote %s\n", path.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool checking = argc == 3 && std::string_view(argv[1]) == "--check";
  if (argc != 2 && !checking) {
    std::fprintf(stderr, "usage: contract_gen [--check] DIR\n");
    return 2;
  }
  const lumivane::contract::Contract contract = lumivane::contract::generate_contract();
  for (const std::string& error : contract.errors)
    std::fprintf(stderr, "contract: %s\n", error.c_str());
  // Leaves before the folder is read or written, after all the errors have been printed.
  if (!contract.errors.empty()) return 1;
  return checking ? check(argv[2], contract.files) : write(argv[1], contract.files);
}
