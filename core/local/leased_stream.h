#pragma once

// Keeps a local server marked as in use while a streamed reply from it is read: the
// lease goes once the stream has ended (after the inner stream itself has gone), or
// when the reader drops the stream early.

#include <memory>

#include "core/ai/model_client.h"
#include "core/local/server_usage.h"

namespace lumivane::core::local {

std::unique_ptr<ai::EventStream> hold_lease_while_streaming(std::unique_ptr<ai::EventStream> stream,
                                                            ServerLease lease);

}  // namespace lumivane::core::local
