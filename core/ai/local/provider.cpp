#include "core/ai/local/provider.h"

#include "core/ai/provider_host.h"

namespace lumivane::core::ai {

namespace {

// The server and its packs are the program's; it opens the client. Opening answers the
// sentence, as every provider's does.
OpenedClient open_local_client(const AiConfig&, ProviderHost& host) {
  auto opened = host.open_local_client();
  if (!opened) return std::unexpected(std::move(opened.error().message));
  return std::move(*opened);
}

}  // namespace

constinit const ProviderDescriptor kLocalProvider{
    .kind = ProviderKind::local,
    .key_setting = {},
    .provider_label = "On this computer",
    .destination = "the model on this computer (nothing leaves it)",
    .source_label = {},
    .setup_hint = kLocalSetupHint,
    .missing_key_text = {},
    .capabilities = {},
    .catalogue = {},
    .address = {},
    .open_client = open_local_client,
    .test_connection = nullptr,
};

}  // namespace lumivane::core::ai
