// Reads arbitrary bytes as the fallback secrets file. It never fails (what is not one
// object of texts reads as empty), and what it reads writes back to a file that reads as
// the same secrets.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/secrets/secrets_file.h"

using namespace lumivane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const app::SecretsMap secrets = app::parse_secrets_text(text);
  if (app::parse_secrets_text(app::secrets_file_text(secrets)) != secrets) std::abort();
  return 0;
}
