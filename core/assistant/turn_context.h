#pragma once

// What the chat job lends a turn for its whole run, built once the turn's model client is
// open.

#include <memory>
#include <string>

#include "core/ai/decisions/client.h"
#include "core/ai/model_client.h"
#include "core/assistant/assistant_records.h"
#include "core/assistant/viewer_executor.h"

namespace lumivane::core::assistant {

struct TurnContext {
  NavigatorLimits limits;              // read at `chat_send`
  ai::ModelClientHandle model_client;  // the assistant's provider
  std::shared_ptr<ViewerExecutor> viewer_executor;
  ChatEventSink event_sink;
  std::string model_id;  // the id sent to the provider
  // Null when routing is off or the decisions client could not be set up.
  std::shared_ptr<const ai::Decider> decider;
  bool on_device = false;  // the model server runs on this computer
};

}  // namespace lumivane::core::assistant
