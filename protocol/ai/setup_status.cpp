/*
 * Writes the three status answers as JSON text. Each function hands its record to the shared
 * writer, which follows the field tables in the header, so a change of keys or of null handling
 * belongs there and not here.
 */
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

// One line for each record declared with LUMIVANE_JSON_EXTERN_RECORD in the header, in the same
// order; a new record needs its line in both places.
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::ai::AiChoice);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::ai::AiSelectedModel);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::ai::AiModelEntry);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::ai::AiMissingSetup);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::ai::CreditsAccountStatus);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::ai::CreditsPlan);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::ai::CreditsSetup);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::ai::ChatGptAccount);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::ai::OpenAiSetup);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::ai::ApiKeyState);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::ai::LocalAiSetup);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::ai::AiSetupStatus);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::ai::ChatStatus);
LUMIVANE_JSON_RECORD_INSTANCE(::lumivane::ai::ConnectionTestResult);
