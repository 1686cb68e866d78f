// The reader's dictionary is the standard one alone, whatever DCMDICTPATH says. This
// program runs apart from the other tests, so that the toolkit first meets its
// dictionary here, with the variable set.

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/dicom/dicom_reader.h"
#include "core/dicom/tag_rows.h"

namespace lumivane::core::dicom {
namespace {

TEST(DicomDictionary, StandardDictionaryOnly) {
  ASSERT_EQ(setenv("DCMDICTPATH", LUMIVANE_ENVIRONMENT_DICTIONARY, 1), 0);
  EXPECT_TRUE(dicom_dictionary_loaded());
  EXPECT_EQ(tag_display_name(0x0008, 0x0003), "DICOM attribute");
  EXPECT_EQ(dictionary_keyword({0x0010, 0x0010}), "PatientName");
  EXPECT_EQ(dictionary_keyword({0x0008, 0x0010}), "RecognitionCode");  // retired
  EXPECT_EQ(dictionary_keyword({0x0008, 0x0003}), std::nullopt);
}

}  // namespace
}  // namespace lumivane::core::dicom
