// Reads arbitrary bytes as what voice mode reads from its service; the first byte picks
// the reader (and for the token exchange the HTTP status), the rest is its input:
//   0  the token exchange's reply body: a ticket or the user's sentence;
//   1  a message of the listening WebSocket: its event.
// A sentence and a transcript are valid UTF-8, and no sentence holds the API key; a
// ticket carries a token.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/voice/speech_stream.h"
#include "core/voice/voice_config.h"
#include "fuzz/input_parts.h"
#include "protocol/text/utf8.h"

using namespace lumivane;
using namespace lumivane::core::voice;

namespace {

constexpr std::uint16_t kStatuses[] = {200, 201, 400, 401, 403, 429, 500, 502, 503};

void check_text(std::string_view text) {
  if (!text::is_valid_utf8(text)) std::abort();
}

void token_reply(std::uint16_t status, std::string_view body) {
  const VoiceConfig config{"sk-fuzz-api-key-0123456789", std::string(kDefaultVoiceBaseUrl),
                           std::string(kDefaultSpeechModel), {"deepgram/nova-3"}};
  const auto ticket = judge_token_reply(TokenReply{status, std::string(body)}, config);
  if (!ticket) {
    check_text(ticket.error().message);
    if (ticket.error().message.find(config.api_key) != std::string::npos) std::abort();
    return;
  }
  if (ticket->token.empty()) std::abort();
}

void speech_message(std::string_view text) {
  const auto event = parse_speech_message(text);
  if (!event) return;
  if (const auto* transcript = std::get_if<stream_event::Transcript>(&*event)) {
    check_text(transcript->text);
  } else if (const auto* error = std::get_if<stream_event::Error>(&*event)) {
    check_text(error->message);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::pick_reader(data, size);
  if (!input) return 0;
  const std::string_view rest = input->rest;
  if (input->pick % 2 == 0) {
    token_reply(kStatuses[(input->pick / 2) % std::size(kStatuses)], rest);
  } else {
    speech_message(rest);
  }
  return 0;
}
