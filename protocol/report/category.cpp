/*
 * Maps modality codes to category keys, makes display labels, and orders categories and free text.
 * Labels and ordering look a key up in CATEGORIES first; only keys outside it get a derived label
 * or are compared character by character through collation keys. No state is kept between calls.
 */
#include "protocol/report/category.h"

#include "protocol/text/case.h"
#include "protocol/text/utf8.h"
#include "protocol/text/white_space.h"

namespace lumivane::report {

namespace {

std::optional<std::size_t> rank(std::string_view key) {
  for (std::size_t i = 0; i < CATEGORIES.size(); ++i) {
    if (CATEGORIES[i].key == key) return i;
  }
  return std::nullopt;
}

bool is_ascii_alnum(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  // Each decode moves pos past the character it read, which is what ends the loop.
  std::size_t pos = 0;
  while (pos < text.size()) out.push_back(text::decode_utf8_lossy(text, pos));
  return out;
}

}  // namespace

std::optional<std::string_view> modality_category(std::optional<std::string_view> modality) {
  if (!modality || modality->empty()) return std::nullopt;
  for (const ModalityCategory& category : CATEGORIES) {
    for (std::string_view code : category.modalities) {
      if (!code.empty() && code == *modality) return category.key;
    }
  }
  return std::nullopt;
}

std::string category_label(std::string_view key) {
  if (const auto i = rank(key)) return std::string(CATEGORIES[*i].label);
  std::string label;
  label.reserve(key.size());
  bool in_word = false, after_separator = false;
  std::size_t pos = 0;
  while (pos < key.size()) {
    const char32_t c = text::decode_utf8_lossy(key, pos);
    if (c == '-' || c == '_') {
      // Only the first separator of a run adds a space: "ct--head" gives "Ct Head".
      if (!after_separator) label += ' ';
      in_word = false;
      after_separator = true;
      continue;
    }
    if (is_ascii_alnum(c) && !in_word) {
      label += static_cast<char>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
    } else {
      text::append_utf8(label, c);
    }
    // Digits count as part of a word, so "3d" stays "3d", while "a.b" gives "A.B".
    in_word = is_ascii_alnum(c);
    after_separator = false;
  }
  return label;
}

bool category_order(std::string_view a, std::string_view b) {
  const auto ra = rank(a), rb = rank(b);
  // A known key precedes every unknown one: "pet" comes before "angio".
  if (ra) return !rb || *ra < *rb;
  if (rb) return false;
  return compare_folded_text(a, b) < 0;
}

CollationKey collation_key(char32_t c) {
  if (text::is_white_space(c)) return {0, 0, c};
  if (const auto at = PUNCTUATION_ORDER.find(c); at != std::u32string_view::npos) {
    return {1, static_cast<std::uint8_t>(at), c};
  }
  if (c >= '0' && c <= '9') return {2, 0, c};
  char32_t folded = c;
  if (c >= 'A' && c <= 'Z') {
    folded = c + 0x20;
  } else if (c >= 0xC0 && c <= 0xDE && c != 0xD7) {
    // Latin-1 capitals lie 0x20 below their small letters: 0xC9 gives 0xE9. 0xD7, the
    // multiplication sign, has no case.
    folded = c + 0x20;
  } else if (c >= 0x100) {
    folded = text::simple_lower(c);
  }
  return {3, 0, folded};
}

std::weak_ordering compare_folded_text(std::string_view a, std::string_view b) {
  const std::u32string ca = code_points(a), cb = code_points(b);
  const std::size_t n = ca.size() < cb.size() ? ca.size() : cb.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto order = collation_key(ca[i]) <=> collation_key(cb[i]);
    if (order != 0) return order;
  }
  // With equal keys so far, the shorter text comes first whatever its case: "CT" before "ct a".
  if (ca.size() != cb.size()) return ca.size() <=> cb.size();
  // Lengths are equal here. The first differing character alone settles case: "aB" comes before
  // "Ab".
  for (std::size_t i = 0; i < n; ++i) {
    if (ca[i] == cb[i]) continue;
    const bool la = text::is_lowercase(ca[i]), lb = text::is_lowercase(cb[i]);
    if (la != lb) return la ? std::weak_ordering::less : std::weak_ordering::greater;
    break;
  }
  return std::weak_ordering::equivalent;
}

}  // namespace lumivane::report
