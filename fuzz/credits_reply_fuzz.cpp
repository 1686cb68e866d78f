// Reads arbitrary bytes as the credits gateway's answers: the first byte picks the HTTP
// status, the rest is the body of the code exchange, of the account and plan reads and of
// a refused model request. Every sentence made of them is valid UTF-8, a key is never
// empty, and the account's share of its allowance stays within 0 to 100.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/ai/credits/credits_account.h"
#include "core/ai/credits/credits_requests.h"
#include "protocol/json/json.h"
#include "protocol/text/utf8.h"

using namespace lumivane;
using namespace lumivane::core::ai;

namespace {

constexpr std::uint16_t kStatuses[] = {200, 201, 204, 400, 401, 402, 403, 404, 429, 500, 503};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint16_t status = kStatuses[data[0] % std::size(kStatuses)];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  if (auto key = read_credits_key_answer(status, body)) {
    if (key->access_key.empty()) std::abort();
  } else if (!text::is_valid_utf8(key.error())) {
    std::abort();
  }
  if (!text::is_valid_utf8(map_credits_error(status, body).message)) std::abort();
  if (auto date = format_credits_date(body); date && !text::is_valid_utf8(*date)) std::abort();

  const auto parsed = json::parse(body);
  if (!parsed) return 0;
  const CreditsAccount account = parse_credits_account(*parsed);
  if (account.used_percent && *account.used_percent > 100) std::abort();
  if (!text::is_valid_utf8(credits_status_line(account))) std::abort();
  (void)parse_credits_plan(*parsed);
  return 0;
}
