// Decodes arbitrary bytes as the arguments of a command call: a JSON body (or, when the
// first byte is 0, a raw byte body) read under each argument kind. Decoding must either
// give a value or fail with one line of valid UTF-8 that names the key.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/base/app_handle.h"
#include "app/base/command_spec.h"
#include "protocol/json/json.h"
#include "protocol/text/utf8.h"

using namespace lumivane;

namespace {

// Decoding reaches the handle only to inject it; nothing here is ever called.
class NoApp final : public app::AppHandle {
 public:
  app::AppState* state() override { return nullptr; }
  app::Admission admit() override { return std::unexpected(app::Refusal::starting); }
  bool manage_state(std::unique_ptr<app::AppState>) override { return false; }
  void emit(events::Event) override {}
  void run_on_main(core::runtime::Job) override {}
  void open_dialog(app::OpenDialogRequest, app::OpenDialogAnswer) override {}
  void save_dialog(app::SaveDialogRequest, app::SaveDialogAnswer) override {}
  void message_dialog(app::MessageDialogRequest, app::MessageDialogAnswer) override {}
  void write_clipboard(app::ClipboardContent, app::ClipboardAnswer) override {}
  void open_url(std::string) override {}
  void reveal_file(std::filesystem::path) override {}
  void exit(int) override {}
};

template <class T>
void decode_as(app::DecodeContext& context, std::string_view key) {
  T out{};
  context.failure.clear();
  if (app::decode_argument(context, key, out)) return;
  const std::string& failure = context.failure;
  if (failure.empty() || !text::is_valid_utf8(failure) || failure.find('\n') != std::string::npos ||
      failure.find(key) == std::string::npos) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::variant<json::Value, app::RawBody> arguments;
  if (size > 0 && data[0] == 0) {
    arguments = app::RawBody{std::vector<std::uint8_t>(data + 1, data + size)};
  } else {
    auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    arguments = std::move(*parsed);
  }
  NoApp app;
  app::DecodeContext context{.command = "fuzz_command", .arguments = arguments, .app = app, .failure = {}};
  for (const std::string_view key : {"a", "b", "paths", "n"}) {
    decode_as<std::string>(context, key);
    decode_as<std::optional<std::string>>(context, key);
    decode_as<bool>(context, key);
    decode_as<std::uint32_t>(context, key);
    decode_as<std::vector<std::string>>(context, key);
    decode_as<std::optional<std::vector<std::string>>>(context, key);
    decode_as<json::Value>(context, key);
    decode_as<std::optional<json::Value>>(context, key);
  }
  return 0;
}
