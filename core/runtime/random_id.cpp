/*
 * Draws bytes from the kernel with `getrandom` and formats 16 of them as a UUID. A failure travels
 * up as the text of errno, so no id is ever made from a partly filled buffer.
 */
#include "core/runtime/random_id.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace lumivane::core::runtime {

bool fill_random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // May give fewer bytes than asked, so the loop goes on from `done`; a signal's interruption is
    // retried.
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::expected<std::array<std::uint8_t, 16>, std::string> random_16_bytes() {
  std::array<std::uint8_t, 16> bytes{};
  if (!fill_random_bytes(bytes)) return std::unexpected(std::generic_category().message(errno));
  return bytes;
}

std::string uuid_v4_text(std::array<std::uint8_t, 16> b) {
  // Keeps the low bits and sets the high ones: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF in
  // byte 8.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += kHex[b[i] >> 4];
    s += kHex[b[i] & 0x0F];
  }
  return s;
}

std::expected<std::string, std::string> new_uuid_v4() {
  auto bytes = random_16_bytes();
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return uuid_v4_text(*bytes);
}

}  // namespace lumivane::core::runtime
