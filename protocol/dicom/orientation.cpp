/*
 * Names a direction by its stronger patient axes, strongest first.
 */
#include "protocol/dicom/orientation.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "protocol/assert.h"

namespace lumivane::dicom {

std::string orientation_letters(std::span<const double> direction) {
  LUMIVANE_ASSERT(direction.size() >= 3);
  struct Letter {
    char letter;
    double magnitude;
  };
  constexpr std::array<std::array<char, 2>, 3> kLetters{{{'L', 'R'}, {'P', 'A'}, {'S', 'I'}}};
  std::array<Letter, 3> chosen{};
  std::size_t count = 0;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const double v = direction[axis];
    // A positive component takes the first letter of its pair. A NaN fails the comparison and
    // gives no letter.
    if (std::abs(v) > 0.2) chosen[count++] = {kLetters[axis][v > 0 ? 0 : 1], std::abs(v)};
  }
  // Only the filled entries are sorted: {0.5, -0.8, 0.1} leaves L and A, and gives "AL".
  std::stable_sort(chosen.begin(), chosen.begin() + count,
                   [](const Letter& a, const Letter& b) { return a.magnitude > b.magnitude; });
  std::string letters;
  for (std::size_t i = 0; i < count; ++i) letters += chosen[i].letter;
  return letters;
}

}  // namespace lumivane::dicom
