#pragma once

// Semantic versions (MAJOR.MINOR.PATCH, an optional pre-release after "-", optional
// build metadata after "+") and their precedence, and the update channel that a
// version and the user's choice give.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::core::update {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // its dot-separated identifiers; empty for none
  std::string build;                     // not part of the precedence
};

// The version, or none unless the text is one exactly (no "v", no white space, no
// leading zeros in numbers).
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: numbers first; a pre-release ranks below its release; pre-release
// identifiers compare in turn (numbers by value and below words, words by their bytes),
// and a shorter list that is a prefix of a longer one ranks lower.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

enum class UpdateChannel : std::uint8_t { stable, beta };

std::string_view channel_text(UpdateChannel channel);

// The channel of a choice: "beta" or "stable" (white space trimmed, ASCII letters in any
// case); anything else follows the program's version, beta for a pre-release.
UpdateChannel resolve_channel(std::string_view choice, std::string_view program_version);

// The feed of a channel: `base` + "/" + the channel + "/latest.json".
std::string feed_address(std::string_view base, UpdateChannel channel);

}  // namespace lumivane::core::update
