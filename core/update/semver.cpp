/*
 * Reads version texts into their parts, ranks two versions, and turns the user's choice or the
 * program's own version into a channel and its feed address. Parsing cuts the text from the right,
 * build metadata first and then the pre-release, so that exactly three numbers must remain.
 * Comparison relies on what parsing has checked, above all that numeric identifiers carry no
 * leading zeros. The functions keep no state, and a malformed version gives an empty optional.
 */
#include "core/update/semver.h"

#include <algorithm>
#include <charconv>

#include "protocol/text/white_space.h"

namespace lumivane::core::update {

namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Takes "0" but refuses "01". A number past 64 bits, such as 18446744073709551616, makes
// from_chars report an error and gives none.
std::optional<std::uint64_t> number_of(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// An empty text gives one empty part, and "a..b" gives "a", "" and "b"; the callers refuse empty
// parts, which is how stray dots fail.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_number = is_digits(a), b_number = is_digits(b);
  if (a_number && b_number) {
    // Without leading zeros a longer number is the greater one.
    if (a.size() != b.size()) return a.size() <=> b.size();
    // With equal lengths the order of the bytes is the order of the numbers, so nothing is
    // converted.
    return a.compare(b) <=> 0;
  }
  if (a_number != b_number)
    return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The plus is sought before the dash because build metadata may hold dashes: "1.0.0+a-b" has no
  // pre-release.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    for (std::string_view part : split_dots(build)) {
      if (!is_identifier(part)) return std::nullopt;
    }
    v.build = build;
    text = text.substr(0, plus);
  }
  // Only the first dash separates; "1.0.0-rc-1" has the single identifier "rc-1".
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    for (std::string_view part : split_dots(text.substr(dash + 1))) {
      // "rc.01" is refused for its leading zero, while "rc.0a" passes because "0a" is a word.
      if (!is_identifier(part) || (is_digits(part) && !number_of(part))) return std::nullopt;
      v.pre_release.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  const auto major = number_of(core[0]), minor = number_of(core[1]), patch = number_of(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // At least one list is empty here, so equal sizes mean that both are.
    return b.pre_release.size() == a.pre_release.size() ? std::strong_ordering::equal
           : a.pre_release.empty()                      ? std::strong_ordering::greater
                                                        : std::strong_ordering::less;
  }
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  return a.pre_release.size() <=> b.pre_release.size();
}

std::string_view channel_text(UpdateChannel channel) {
  return channel == UpdateChannel::beta ? "beta" : "stable";
}

UpdateChannel resolve_channel(std::string_view choice, std::string_view program_version) {
  std::string lowered(text::trim_white_space(choice));
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  if (lowered == "beta") return UpdateChannel::beta;
  if (lowered == "stable") return UpdateChannel::stable;
  // Reached only when the choice names no channel; a program version that does not parse gives
  // stable.
  const auto own = parse_semver(text::trim_white_space(program_version));
  return own && !own->pre_release.empty() ? UpdateChannel::beta : UpdateChannel::stable;
}

std::string feed_address(std::string_view base, UpdateChannel channel) {
  std::string address(base);
  address += '/';
  address += channel_text(channel);
  address += "/latest.json";
  return address;
}

}  // namespace lumivane::core::update
