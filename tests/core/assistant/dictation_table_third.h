#pragma once

// The third table written apart (dictation_table_third.tsv), and the rows whose label the
// rule does not follow, each with why (none now).

#include <span>

#include "tests/core/assistant/dictation_table_apart.h"
#include "tests/core/assistant/dictation_table_file.h"

namespace lumivane::core::assistant::testing {

// None of its rows is disputed: the rule leaves "right, no effusion, add that to the
// report" to the model, as "right" there may be a reply or a side.
inline constexpr std::span<const DisputedRow> kDisputedThird = {};

inline std::span<const DictationRow> dictation_table_third() {
  return read_dictation_table(LUMIVANE_DICTATION_TABLE_THIRD);
}

}  // namespace lumivane::core::assistant::testing
