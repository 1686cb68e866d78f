#pragma once

// The fourth table written apart (dictation_table_fourth.tsv).

#include <span>

#include "tests/core/assistant/dictation_table_file.h"

namespace lumivane::core::assistant::testing {

inline std::span<const DictationRow> dictation_table_fourth() {
  return read_dictation_table(LUMIVANE_DICTATION_TABLE_FOURTH);
}

}  // namespace lumivane::core::assistant::testing
