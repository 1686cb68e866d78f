#include "app/headless/headless_session.h"

#include <fcntl.h>

#include <algorithm>
#include <span>
#include <utility>

#include "app/headless/script_lines.h"
#include "app/top/dispatcher.h"
#include "core/files/file_io.h"
#include "protocol/json/json.h"
#include "protocol/text/base64.h"
#include "protocol/text/scheme_uri.h"
#include "protocol/text/utf8.h"

namespace lumivane::app {

namespace {

std::string path_text(const std::filesystem::path& path) {
  return text::clean_utf8(path.native());
}

void write_id(json::Writer& w, const std::string& id) {
  w.key("id");
  w.raw(id);
}

// The JSON text of the line's "id" as the line holds it (its last one, as the parse
// keeps), so that a number no 64-bit form holds exactly comes back as it was written;
// none when the line has none. The line is one object that parses.
std::optional<std::string> id_text(std::string_view line) {
  json::TextReader r(line);
  if (r.peek() != '{') return std::nullopt;
  r.advance();
  std::optional<std::string_view> found;
  bool first = true;
  bool more = true;
  for (;;) {
    std::string_view key;
    if (!r.next_key(first, key, more) || !more) break;
    const bool is_id = key == "id";
    if (!r.colon()) break;
    r.peek();
    const std::size_t start = r.position();
    if (!r.skip_value()) break;
    if (is_id) found = line.substr(start, r.position() - start);
  }
  if (!found) return std::nullopt;
  return std::string(*found);
}

std::string error_line(std::string_view message, const std::optional<std::string>& id = {}) {
  json::Writer w;
  w.begin_object();
  w.key("type");
  w.string("error");
  if (id) write_id(w, *id);
  w.key("message");
  w.string(message);
  w.end_object();
  return w.take();
}

std::string dialog_line(const ShownDialog& d) {
  json::Writer w;
  w.begin_object();
  w.key("type");
  w.string("dialog");
  w.key("kind");
  w.string(d.message ? "message" : d.save ? "save" : "open");
  w.key("title");
  w.string(d.title);
  if (d.message) {
    w.key("message");
    w.string(*d.message);
  } else if (d.save) {
    w.key("suggested");
    w.string(d.suggested_name);
    w.key("answer");
    if (d.answer.empty()) {
      w.null();
    } else {
      w.string(path_text(d.answer.front()));
    }
  } else {
    w.key("folders");
    w.boolean(d.folders);
    w.key("answer");
    w.begin_array();
    for (const auto& p : d.answer) w.string(path_text(p));
    w.end_array();
  }
  w.end_object();
  return w.take();
}

std::string event_line(const events::Event& e) {
  json::Writer w;
  w.begin_object();
  w.key("type");
  w.string("event");
  w.key("name");
  w.string(e.name);
  w.key("payload");
  w.raw(e.payload);
  w.end_object();
  return w.take();
}

// The path and query of a request line: a scheme address, or a bare path.
std::optional<text::SchemeTarget> request_target(std::string_view uri) {
  if (uri.starts_with('/')) {
    const std::size_t q = uri.find('?');
    text::SchemeTarget t{std::string(uri.substr(0, q)), {}};
    if (q != std::string_view::npos) t.query = std::string(uri.substr(q + 1));
    return t;
  }
  return text::split_scheme_uri(uri);
}

}  // namespace

HeadlessSession::HeadlessSession(HeadlessApp& app, Output output)
    : app_(app), output_(std::move(output)) {
  app_.set_event_listener([this](const events::Event& e) { write(event_line(e)); });
  app_.set_dialog_listener([this](const ShownDialog& d) { write(dialog_line(d)); });
}

HeadlessSession::~HeadlessSession() {
  wait_idle();
  app_.set_event_listener(nullptr);
  app_.set_dialog_listener(nullptr);
}

void HeadlessSession::write(const std::string& line) {
  std::lock_guard lock(output_mutex_);
  output_(line, true);
}

void HeadlessSession::begin(bool carried) {
  std::lock_guard lock(pending_mutex_);
  ++pending_;
  if (carried) ++carried_;
}

void HeadlessSession::end(bool carried) {
  std::lock_guard lock(pending_mutex_);
  --pending_;
  if (carried) --carried_;
  idle_.notify_all();
}

void HeadlessSession::wait_idle() {
  std::unique_lock lock(pending_mutex_);
  idle_.wait(lock, [&] { return pending_ == 0; });
}

bool HeadlessSession::wait_carried_out(std::chrono::nanoseconds limit) {
  std::unique_lock lock(pending_mutex_);
  return idle_.wait_for(lock, limit, [&] { return carried_ == 0; });
}

bool HeadlessSession::wait_for_room(std::chrono::nanoseconds limit) {
  std::unique_lock lock(pending_mutex_);
  return idle_.wait_for(lock, limit, [&] { return pending_ < ScriptLimits::kUnanswered; });
}

namespace {

// A member of a line's object that holds text; none when it is absent or not text.
const std::string* text_member(const json::Object& input, std::string_view key) {
  const json::Value* v = input.find(key);
  return v != nullptr && v->kind() == json::Value::Kind::string ? &v->as_string() : nullptr;
}

// The reply line of a command.
std::string reply_line(const std::string& id, const CommandReply& reply) {
  json::Writer w;
  w.begin_object();
  w.key("type");
  w.string("reply");
  write_id(w, id);
  w.key("ok");
  w.boolean(reply.ok);
  w.key(reply.ok ? "value" : "error");
  w.raw(reply.json);
  w.end_object();
  return w.take();
}

// The response line of a scheme request up to its body: all of it when the body was
// saved to `save_to` (through a sibling part file), else up to the body's base64, which
// `write_response` streams after it.
std::string response_head(const std::string& id, const SchemeResponse& r,
                          const std::optional<std::filesystem::path>& save_to) {
  json::Writer w;
  w.begin_object();
  w.key("type");
  w.string("response");
  write_id(w, id);
  w.key("status");
  w.u64(r.status);
  w.key("headers");
  w.begin_object();
  for (const auto& [name, value] : r.headers()) {
    w.key(name);
    w.string(value);
  }
  w.end_object();
  w.key("bodyLength");
  w.u64(r.body.size());
  if (save_to) {
    std::filesystem::path part = *save_to;
    part += ".part";
    const int e = core::files::replace_file(*save_to, part, r.body, 0644);
    w.key(e == 0 ? "savedTo" : "saveError");
    w.string(e == 0 ? path_text(*save_to) : std::generic_category().message(e));
    w.end_object();
  } else {
    w.key("body");
    w.raw("\"");
  }
  return w.take();
}

// The body's bytes encoded at a time: a multiple of three, so that the pieces' base64
// joins into the whole body's.
constexpr std::size_t kBodyPieceBytes = 3 * 16384;

}  // namespace

void HeadlessSession::handle_line(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  auto parsed = json::parse(line);
  if (!parsed || parsed->kind() != json::Value::Kind::object) {
    return write(error_line(parsed ? "Each line must hold one JSON object."
                                   : "The line is not JSON: " + parsed.error().message()));
  }
  const json::Object& input = parsed->as_object();
  const LineId id{id_text(line)};
  if (const std::string* name = text_member(input, "cmd")) return run_command(input, id, *name);
  if (const std::string* uri = text_member(input, "uri")) return request_uri(input, id, *uri);
  if (const std::string* kind = text_member(input, "dialog"))
    return answer_dialog(input, id, *kind);
  if (input.find("sync") != nullptr) return sync(id.text());
  refuse(id, "A line holds \"cmd\", \"uri\", \"dialog\" or \"sync\".");
}

void HeadlessSession::refuse(const LineId& id, std::string_view message) {
  write(error_line(message, id.written));
}

void HeadlessSession::refuse_line(std::string_view message) {
  write(error_line(message));
}

void HeadlessSession::run_command(const json::Object& input, const LineId& line_id,
                                  const std::string& name) {
  CommandCall call{name, json::Value(nullptr), nullptr};
  if (const std::string* bytes = text_member(input, "bytes")) {
    auto decoded = text::decode_base64(*bytes);
    if (!decoded) return refuse(line_id, "\"bytes\" must be base64.");
    call.arguments = RawBody{std::move(*decoded)};
  } else if (const json::Value* args = input.find("args")) {
    call.arguments = *args;
  }
  const CommandSpec* spec = find_command(name);
  const bool carried = spec == nullptr || spec->waits == Waits::on_program;
  begin(carried);
  call.reply = [this, id = line_id.text(), carried](CommandReply reply) {
    write(reply_line(id, reply));
    end(carried);
  };
  // Taken in before it is queued for the main thread, so that the end waits for it.
  if (!admit_call(app_, call)) return;
  app_.run_on_main([this, call = std::move(call)]() mutable { dispatch_or_reject(app_, call); });
}

void HeadlessSession::request_uri(const json::Object& input, const LineId& line_id,
                                  const std::string& uri) {
  auto target = request_target(uri);
  if (!target) return refuse(line_id, "\"uri\" must be a lumivane address or a path.");
  std::optional<std::filesystem::path> save_to;
  if (const std::string* to = text_member(input, "saveTo")) save_to = *to;
  begin(true);
  handle_scheme_request(app_, std::move(*target),
                        [this, id = line_id.text(), save_to](SchemeResponse r) {
                          write_response(id, r, save_to);
                          end(true);
                        });
}

// The body is written as it is encoded, so that an answer costs no more than its body
// (which the decode budget holds) beside a piece: a whole line in base64 would cost
// twice as much again, outside the budget, for every answer in flight.
void HeadlessSession::write_response(const std::string& id, const SchemeResponse& r,
                                     const std::optional<std::filesystem::path>& save_to) {
  const std::string head = response_head(id, r, save_to);
  std::lock_guard lock(output_mutex_);
  if (save_to) return output_(head, true);
  output_(head, false);
  const std::span<const std::uint8_t> body(r.body.data(), r.body.size());
  for (std::size_t at = 0; at < body.size(); at += kBodyPieceBytes)
    output_(text::encode_base64(body.subspan(at, std::min(kBodyPieceBytes, body.size() - at))),
            false);
  output_("\"}", true);
}

void HeadlessSession::answer_dialog(const json::Object& input, const LineId& id,
                                    const std::string& kind) {
  const json::Value* answer = input.find("answer");
  if (kind == "save") {
    if (answer == nullptr || answer->is_null()) return app_.script_save_answer(std::nullopt);
    if (answer->kind() == json::Value::Kind::string) {
      return app_.script_save_answer(std::filesystem::path(answer->as_string()));
    }
  } else if (kind == "open" && answer != nullptr && answer->kind() == json::Value::Kind::array) {
    std::vector<std::filesystem::path> paths;
    for (const json::Value& p : answer->as_array()) {
      if (p.kind() != json::Value::Kind::string) {
        return refuse(id, "An open dialog's answer is a list of paths.");
      }
      paths.emplace_back(p.as_string());
    }
    return app_.script_open_answer(std::move(paths));
  }
  refuse(id,
         "A dialog answer is {\"dialog\":\"save\",\"answer\":path or null} or "
         "{\"dialog\":\"open\",\"answer\":[paths]}.");
}

void HeadlessSession::sync(const std::string& id) {
  wait_idle();
  json::Writer w;
  w.begin_object();
  w.key("type");
  w.string("synced");
  write_id(w, id);
  w.end_object();
  write(w.take());
}

}  // namespace lumivane::app
