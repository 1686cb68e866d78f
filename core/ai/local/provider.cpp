#include "core/ai/local/provider.h"

#include "core/ai/provider_host.h"

namespace lumivane::core::ai {

namespace {

// The server and its packs are the program's; it opens the client.
OpenedClient open_local_client(const AiConfig&, ProviderHost& host) {
  return host.open_local_client();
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
