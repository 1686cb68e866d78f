#pragma once

// Modality categories of the report-template library, and the text collation that
// orders category keys outside the table and template names.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumivane::report {

// One known category: its folder key, display label and DICOM modalities. The table's
// order is the listing order.
struct ModalityCategory {
  std::string_view key;
  std::string_view label;
  std::array<std::string_view, 3> modalities;  // unused places are empty
};

inline constexpr std::array<ModalityCategory, 9> CATEGORIES{{
    {"ct", "CT", {"CT"}},
    {"mri", "MRI", {"MR"}},
    {"x-ray", "X-Ray", {"CR", "DX", "XR"}},
    {"ultrasound", "Ultrasound", {"US"}},
    {"mammography", "Mammography", {"MG"}},
    {"nuclear-medicine", "Nuclear Medicine", {"NM"}},
    {"pet", "PET", {"PT"}},
    {"fluoroscopy", "Fluoroscopy", {"RF", "XA"}},
    {"procedures", "Procedures & Other", {}},  // reached through listings and search only
}};

// The punctuation characters of the collation, in their collation order.
inline constexpr std::u32string_view PUNCTUATION_ORDER = U"_-,;:!?.'\"()[]{}@*/\\&#%`^+<=>|~$";

// The category key of a DICOM modality, compared exactly (no case folding, no
// trimming); none for an absent, unknown or lower-case modality. The key is a constant.
std::optional<std::string_view> modality_category(std::optional<std::string_view> modality);

// The display label of a folder key: the table's label for the nine known keys, else
// one derived from the key: each run of '-' and '_' becomes one space and an ASCII
// letter that starts a word is upper-cased ("cardiac_ct" gives "Cardiac Ct"). Not trimmed.
std::string category_label(std::string_view key);

// Whether category `a` is listed before `b`: the nine known keys in table order, then
// every other key in the order of `compare_folded_text`. Sort with std::stable_sort.
bool category_order(std::string_view a, std::string_view b);

// The collation key of one character: its class (0 white space, 1 punctuation of
// PUNCTUATION_ORDER, 2 ASCII digit, 3 anything else), its place in PUNCTUATION_ORDER
// (0 outside class 1) and its folded (lower-cased) form.
struct CollationKey {
  std::uint8_t char_class = 3;
  std::uint8_t position = 0;
  char32_t folded = 0;
  friend auto operator<=>(const CollationKey&, const CollationKey&) = default;
};
CollationKey collation_key(char32_t c);

// Orders texts by their characters' collation keys; texts whose keys are all alike are
// told apart at their first differing character when exactly one of the two is lower
// case (that text first), else they are equal. Digits compare one by one, not as
// numbers ("10" before "9").
//
// This is not a strict weak ordering ("K" and the Kelvin sign are equal, yet "Kk" comes
// before "KK" and "K\u212A" is equal to both): sort with std::stable_sort only, never
// with std::sort or in an ordered container.
std::weak_ordering compare_folded_text(std::string_view a, std::string_view b);

}  // namespace lumivane::report
