#include "protocol/ai/setup_status.h"

namespace lumivane::ai {

std::string serialize_ai_setup_status(const AiSetupStatus& status) {
  return json::to_json(status);
}

std::string serialize_chat_status(const ChatStatus& status) {
  return json::to_json(status);
}

std::string serialize_connection_test(const ConnectionTestResult& result) {
  return json::to_json(result);
}

}  // namespace lumivane::ai
