#pragma once

// The line protocol of the headless program: one JSON object per input line, one JSON
// object per output line. Input:
//   {"id": <any>, "cmd": "<command>", "args": {...}}      a command ("args" may be left
//                                                         out; "bytes": "<base64>" in its
//                                                         place sends a raw byte body)
//   {"id": <any>, "uri": "lumivane://localhost/frame?uid=...&frame=1", "saveTo": "<path>"}
//                                                         a scheme request (also the
//                                                         http://lumivane.localhost form,
//                                                         or a bare path such as /thumb?..)
//   {"dialog": "save", "answer": "<path>" | null}         the next save dialog's answer
//   {"dialog": "open", "answer": ["<path>", ...]}         the next open dialog's answer
//   {"id": <any>, "sync": true}                           waits until every earlier
//                                                         command and request is answered
// Output, as things happen:
//   {"type":"reply","id":..,"ok":true,"value":<answer>}   or "ok":false,"error":"<text>"
//   {"type":"response","id":..,"status":200,"headers":{..},"bodyLength":N,"body":"<base64>"}
//                                                         ("savedTo" instead of "body" when
//                                                         the request named a file)
//   {"type":"event","name":"import-progress","payload":{..}}
//   {"type":"dialog","kind":"save","title":..,"suggested":..,"answer":<path or null>}
//   {"type":"dialog","kind":"open","title":..,"folders":..,"answer":[..]}
//   {"type":"dialog","kind":"message","title":..,"message":..}
//   {"type":"synced","id":..}
//   {"type":"error","id":..,"message":".."}               an input line that is not one of
//                                                         the above (with the line's id
//                                                         when it has one)
// An id comes back in every answer to its line exactly as the line wrote it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/headless/headless_app.h"
#include "app/scheme/scheme_response.h"
#include "protocol/json/value.h"

namespace lumivane::app {

class HeadlessSession {
 public:
  // A piece of the output; `line_ends` on a line's last piece, after which the output
  // ends the line. A line comes in several pieces when it carries a body in base64.
  using Output = std::function<void(std::string_view piece, bool line_ends)>;

  // `app` must outlive the session; `output` is called with the pieces of one line after
  // another (without their line end), never from two threads at once.
  HeadlessSession(HeadlessApp& app, Output output);
  HeadlessSession(const HeadlessSession&) = delete;
  HeadlessSession& operator=(const HeadlessSession&) = delete;
  // Waits for what is still open.
  ~HeadlessSession();

  void handle_line(std::string_view line);
  // Answers a line that is not handled (too long to be read) with an error line.
  void refuse_line(std::string_view message);
  // Waits until every command and request so far is answered.
  void wait_idle();
  // The same for what the program carries out by itself, leaving out the commands whose
  // answers wait on others (a service, the user in a browser), which the end stops; at
  // most `limit`, answering whether all of it is answered. The end of input waits so.
  bool wait_carried_out(std::chrono::nanoseconds limit);
  // Waits at most `limit` until fewer than `ScriptLimits::kUnanswered` commands and
  // requests are unanswered, answering whether they are: the reading of the script waits
  // so before each line.
  bool wait_for_room(std::chrono::nanoseconds limit);

 private:
  // A line's "id" as the line wrote it, when it has one.
  struct LineId {
    std::optional<std::string> written;
    std::string text() const { return written.value_or("null"); }
  };
  // One kind of line each: a command, a scheme request, a dialog's answer, a wait.
  void run_command(const json::Object& input, const LineId& id, const std::string& name);
  void request_uri(const json::Object& input, const LineId& id, const std::string& uri);
  void answer_dialog(const json::Object& input, const LineId& id, const std::string& kind);
  void sync(const std::string& id);
  // The error line of a line that is refused, with its id.
  void refuse(const LineId& id, std::string_view message);
  void write(const std::string& line);
  void write_response(const std::string& id, const SchemeResponse& r,
                      const std::optional<std::filesystem::path>& save_to);
  // Counts a command or request in and out; `carried` when the program carries it out
  // by itself.
  void begin(bool carried);
  void end(bool carried);

  HeadlessApp& app_;
  Output output_;
  std::mutex output_mutex_;
  std::mutex pending_mutex_;
  std::condition_variable idle_;
  std::size_t pending_ = 0;
  std::size_t carried_ = 0;  // of `pending_`, those carried out by the program itself
};

}  // namespace lumivane::app
