#pragma once

// The application handle without a window: commands and scheme requests go through the
// same dispatcher and router as in the window, events are captured (and handed to a
// listener), dialogs take their answers from a script, and the main thread is a thread
// of its own that runs queued jobs in order. Tests drive the program through it, and so
// does the headless program (tools/headless).

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/base/app_handle.h"
#include "app/base/app_state.h"
#include "app/base/command_call.h"
#include "app/base/managed_state.h"
#include "app/scheme/request_pools.h"
#include "core/runtime/thread_pool.h"
#include "protocol/json/value.h"

namespace lumivane::app {

// One dialog as it was shown, with the answer it got.
struct ShownDialog {
  bool save = false;  // a save dialog; else an open dialog
  std::string title;
  std::string suggested_name;                  // save dialogs
  bool folders = false;                        // open dialogs
  bool multiple = false;                       // open dialogs
  std::vector<std::filesystem::path> answer;   // the chosen paths; empty when cancelled
  std::optional<std::string> message;          // message dialogs: their text
  std::string filter_name;                     // open dialogs
  std::vector<std::string> filter_extensions;  // open dialogs
};

class HeadlessApp final : public AppHandle {
 public:
  HeadlessApp();
  // Ends the state (`end_state`), then finishes the jobs queued for the main thread.
  ~HeadlessApp() override;

  AppState* state() override;
  Admission admit() override;
  bool manage_state(std::unique_ptr<AppState> state) override;
  void emit(events::Event event) override;
  // Recorded as `emit` records it; unless refused (below), when it is dropped and
  // `answer` gets the refusal's reason.
  void deliver(events::Event event, DeliveryAnswer answer) override;
  void run_on_main(core::runtime::Job job) override;
  // A dialog takes the first scripted answer of its kind; with none left it is
  // cancelled. Either way it is recorded, and the answer comes from the main thread.
  void open_dialog(OpenDialogRequest request, OpenDialogAnswer answer) override;
  void save_dialog(SaveDialogRequest request, SaveDialogAnswer answer) override;
  // Recorded, and closed at once.
  void message_dialog(MessageDialogRequest request, MessageDialogAnswer answer) override;
  // Recorded as the clipboard's content, and written; unless refused (below), when it
  // is neither recorded nor written.
  void write_clipboard(ClipboardContent content, ClipboardAnswer answer) override;
  void open_url(std::string url) override;
  void reveal_file(std::filesystem::path path) override;
  void exit(int code) override;

  // Ends the program as the destructor does, by ending the state: the door closes, every
  // command taken so far answers and every job and task ends, while the main thread goes
  // on running what is queued there. Afterwards `state` answers null.
  void end_state();

  // ---- scripting and inspection ----------------------------------------------------------
  void script_open_answer(std::vector<std::filesystem::path> paths);
  void script_save_answer(std::optional<std::filesystem::path> path);
  // Makes later clipboard writes fail, as a clipboard held by another program does.
  void refuse_clipboard(bool refuse);
  // Makes later deliveries fail with `reason`, as a page that is gone does; no reason
  // lets them through again.
  void refuse_delivery(std::optional<std::string> reason);

  // Called, from the emitting thread, for each event and each dialog as it happens.
  void set_event_listener(std::function<void(const events::Event&)> listener);
  void set_dialog_listener(std::function<void(const ShownDialog&)> listener);

  std::vector<events::Event> events() const;
  std::vector<ShownDialog> dialogs() const;
  std::vector<std::string> opened_urls() const;
  std::optional<ClipboardContent> clipboard() const;
  std::optional<int> exit_code() const;

  // Dispatches the call on the main thread and waits for its answer, however long its
  // task takes ("Command X not found" when the name is not a command).
  CommandReply call(std::string name, json::Value arguments);
  CommandReply call_with_bytes(std::string name, std::vector<std::uint8_t> bytes);
  // Serves the request through the scheme handler and waits for the answer.
  SchemeResponse request(text::SchemeTarget target);

 private:
  CommandReply call_and_wait(CommandCall call);

  mutable std::mutex mutex_;
  ManagedState state_;
  std::vector<events::Event> events_;
  std::vector<ShownDialog> dialogs_;
  std::deque<std::vector<std::filesystem::path>> open_answers_;
  std::deque<std::optional<std::filesystem::path>> save_answers_;
  std::vector<std::string> urls_;
  std::optional<ClipboardContent> clipboard_;
  bool refuse_clipboard_ = false;
  std::optional<std::string> refuse_delivery_;
  std::optional<int> exit_code_;
  std::function<void(const events::Event&)> event_listener_;
  std::function<void(const ShownDialog&)> dialog_listener_;

  // Last, so that it goes first: the main thread ends before what its jobs touch.
  core::runtime::ThreadPool main_;
};

}  // namespace lumivane::app
