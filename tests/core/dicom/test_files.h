#pragma once

// Where the tests find their DICOM files, and reading one whole.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace lumivane::dicom::test {

inline const std::string kFixtures = LUMIVANE_DICOM_FIXTURES;  // written by the fixture script
inline const std::string kPydicom = LUMIVANE_PYDICOM_DATA;     // Debian's python3-pydicom
inline const std::string kTestFiles = kPydicom + "/test_files";
inline const std::string kCharsetFiles = kPydicom + "/charset_files";

// The file's bytes; empty when it does not open.
inline std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace lumivane::dicom::test
