/*
 * A linear search by name, in which a stored 0 and a missing name look the same.
 */
#include "protocol/ai/decision_lookup.h"

namespace lumivane::ai {

double value_for_name(std::string_view name, std::span<const NamedValue> table) {
  for (const NamedValue& entry : table) {
    if (entry.first == name) return entry.second;
  }
  return 0;
}

}  // namespace lumivane::ai
