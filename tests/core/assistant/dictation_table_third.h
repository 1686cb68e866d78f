#pragma once

// The third table written apart (dictation_table_third.tsv), and the rows whose label the
// rule does not follow, each with why.

#include <span>

#include "tests/core/assistant/dictation_table_apart.h"
#include "tests/core/assistant/dictation_table_file.h"

namespace lumivane::core::assistant::testing {

inline constexpr DisputedRow kDisputedThird[] = {
    {"right, no effusion, add that to the report", "Right, no effusion",
     "a side opens a finding even with a comma after it, as in \"right, 6 mm nodule add that "
     "to the report\", which records \"Right, 6 mm nodule\": before a finding \"right\" is no "
     "reply"},
};

inline std::span<const DictationRow> dictation_table_third() {
  return read_dictation_table(LUMIVANE_DICTATION_TABLE_THIRD);
}

}  // namespace lumivane::core::assistant::testing
