#pragma once

// Where the tests find their DICOM files, and reading one whole.

#include <string>

#include "tests/support/files.h"

namespace lumivane::core::dicom::test {

inline const std::string kFixtures = LUMIVANE_DICOM_FIXTURES;  // written by the fixture script
inline const std::string kPydicom = LUMIVANE_PYDICOM_DATA;     // Debian's python3-pydicom
inline const std::string kTestFiles = kPydicom + "/test_files";
inline const std::string kCharsetFiles = kPydicom + "/charset_files";

using lumivane::testing::read_bytes;
using lumivane::testing::read_text;

}  // namespace lumivane::core::dicom::test
