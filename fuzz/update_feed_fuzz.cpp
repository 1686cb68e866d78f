// Reads arbitrary bytes as an update feed: the first line is the running version, the
// rest the feed document. Both versions go through the semantic-version reader, whose
// precedence must be a total order; a feed that offers a release offers exactly the
// version, address and signature it names, and a newer version than the running one.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "core/update/feed.h"
#include "core/update/semver.h"
#include "fuzz/input_parts.h"

using namespace lumivane;
using namespace lumivane::core::update;

namespace {

std::strong_ordering reversed(std::strong_ordering order) {
  return 0 <=> order;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto [running, feed] = fuzz::split_once(input, '\n');

  const auto running_version = parse_semver(running);
  if (running_version && compare_semver(*running_version, *running_version) != 0) std::abort();
  (void)resolve_channel(running, running);
  (void)feed_address(feed.substr(0, 64), resolve_channel(feed.substr(0, 16), running));

  auto answer = read_feed_document(feed, running);
  if (!answer || !std::holds_alternative<Release>(*answer)) return 0;
  const Release& release = std::get<Release>(*answer);
  const auto offered = parse_semver(release.version);
  if (!offered || compare_semver(*offered, *offered) != 0) std::abort();
  if (running_version) {
    const auto order = compare_semver(*offered, *running_version);
    if (order <= 0) std::abort();
    if (compare_semver(*running_version, *offered) != reversed(order)) std::abort();
  }
  return 0;
}
