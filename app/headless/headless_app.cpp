/*
 * Runs commands and scheme requests without a window and keeps what they emit, show, copy or open
 * in memory, behind `mutex_`. A command is admitted on the caller's thread, queued for the single
 * main thread and answered through a promise on which the caller waits; a scheme request goes
 * straight to its handler. Dialogs and clipboard writes post their answers to that same thread.
 * Each listener is copied under the lock and called once the lock is released.
 */
#include "app/headless/headless_app.h"

#include <future>
#include <utility>

#include "app/top/dispatcher.h"

namespace lumivane::app {

// A single thread keeps queued jobs in order: with two, a dialog's answer could overtake a job
// posted before it.
HeadlessApp::HeadlessApp() : main_({.min_threads = 1, .max_threads = 1}) {}

HeadlessApp::~HeadlessApp() {
  // The program ends by ending the state, while this handle and its main thread, which
  // its jobs use, are still there.
  end_state();
}

void HeadlessApp::end_state() {
  state_.end(this);
}

AppState* HeadlessApp::state() {
  return state_.get();
}

Admission HeadlessApp::admit() {
  return state_.admit();
}

bool HeadlessApp::manage_state(std::unique_ptr<AppState> state) {
  return state_.manage(std::move(state));
}

// The event is recorded first, so a listener that calls `events` already finds it there.
void HeadlessApp::emit(events::Event event) {
  std::function<void(const events::Event&)> listener;
  {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    listener = event_listener_;
  }
  // Called outside the lock, since `mutex_` is not recursive: a listener that reads `events` or
  // scripts an answer would otherwise deadlock.
  if (listener) listener(event);
}

// The answer runs on the calling thread before this returns, unlike a dialog's. It gets no value
// when the event went through.
void HeadlessApp::deliver(events::Event event, DeliveryAnswer answer) {
  std::optional<std::string> refused;
  {
    std::lock_guard lock(mutex_);
    refused = refuse_delivery_;
  }
  // `emit` takes `mutex_` itself, so the lock above must be released by now.
  if (!refused) emit(std::move(event));
  answer(std::move(refused));
}

void HeadlessApp::run_on_main(core::runtime::Job job) {
  main_.post(std::move(job));
}

void HeadlessApp::open_dialog(OpenDialogRequest request, OpenDialogAnswer answer) {
  // Filled by position, so the values must follow the order of `ShownDialog`'s fields; the empty
  // ones stand for the suggested name, the answer and the message.
  ShownDialog shown{false,
                    request.title,
                    {},
                    request.folders,
                    request.multiple,
                    {},
                    {},
                    request.filter_name,
                    request.filter_extensions};
  std::function<void(const ShownDialog&)> listener;
  {
    std::lock_guard lock(mutex_);
    // With [a] and [b] scripted, three open dialogs get a, then b, then an empty list, which means
    // cancelled.
    if (!open_answers_.empty()) {
      shown.answer = std::move(open_answers_.front());
      open_answers_.pop_front();
    }
    dialogs_.push_back(shown);
    listener = dialog_listener_;
  }
  if (listener) listener(shown);
  // Posted after the dialog is recorded and the listener has run, so both come before the answer.
  run_on_main(
      [answer = std::move(answer), paths = shown.answer]() mutable { answer(std::move(paths)); });
}

void HeadlessApp::save_dialog(SaveDialogRequest request, SaveDialogAnswer answer) {
  ShownDialog shown{true, request.title, request.suggested_name, false, false, {}, {}, {}, {}};
  std::optional<std::filesystem::path> chosen;
  std::function<void(const ShownDialog&)> listener;
  {
    std::lock_guard lock(mutex_);
    // A scripted answer without a path uses up its place in the queue: after "none" and "/a.png",
    // the first save dialog is cancelled and the second gets "/a.png".
    if (!save_answers_.empty()) {
      chosen = std::move(save_answers_.front());
      save_answers_.pop_front();
    }
    if (chosen) shown.answer.push_back(*chosen);
    dialogs_.push_back(shown);
    listener = dialog_listener_;
  }
  if (listener) listener(shown);
  run_on_main([answer = std::move(answer), chosen]() mutable { answer(std::move(chosen)); });
}

void HeadlessApp::message_dialog(MessageDialogRequest request, MessageDialogAnswer answer) {
  // Having a message is what tells this record from an open dialog's, as `save` is false in both.
  ShownDialog shown{false, request.title, {}, false, false, {}, request.message, {}, {}};
  std::function<void(const ShownDialog&)> listener;
  {
    std::lock_guard lock(mutex_);
    dialogs_.push_back(shown);
    listener = dialog_listener_;
  }
  if (listener) listener(shown);
  run_on_main(std::move(answer));
}

void HeadlessApp::write_clipboard(ClipboardContent content, ClipboardAnswer answer) {
  bool written = false;
  {
    std::lock_guard lock(mutex_);
    // Decided at the time of the call, not when the answer runs. A refused write leaves the
    // earlier content in place.
    if (!refuse_clipboard_) {
      clipboard_ = std::move(content);
      written = true;
    }
  }
  run_on_main([answer = std::move(answer), written]() mutable { answer(written); });
}

void HeadlessApp::open_url(std::string url) {
  std::lock_guard lock(mutex_);
  urls_.push_back(std::move(url));
}

// Shares the list of `open_url`, so `opened_urls` gives addresses and revealed paths together, in
// call order.
void HeadlessApp::reveal_file(std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  urls_.push_back(path.string());
}

// Only records the code, the last call winning; the state is ended by `end_state`.
void HeadlessApp::exit(int code) {
  std::lock_guard lock(mutex_);
  exit_code_ = code;
}

void HeadlessApp::script_open_answer(std::vector<std::filesystem::path> paths) {
  std::lock_guard lock(mutex_);
  open_answers_.push_back(std::move(paths));
}

void HeadlessApp::script_save_answer(std::optional<std::filesystem::path> path) {
  std::lock_guard lock(mutex_);
  save_answers_.push_back(std::move(path));
}

void HeadlessApp::refuse_clipboard(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_clipboard_ = refuse;
}

void HeadlessApp::refuse_delivery(std::optional<std::string> reason) {
  std::lock_guard lock(mutex_);
  refuse_delivery_ = std::move(reason);
}

void HeadlessApp::set_event_listener(std::function<void(const events::Event&)> listener) {
  std::lock_guard lock(mutex_);
  event_listener_ = std::move(listener);
}

void HeadlessApp::set_dialog_listener(std::function<void(const ShownDialog&)> listener) {
  std::lock_guard lock(mutex_);
  dialog_listener_ = std::move(listener);
}

std::vector<events::Event> HeadlessApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<ShownDialog> HeadlessApp::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

std::vector<std::string> HeadlessApp::opened_urls() const {
  std::lock_guard lock(mutex_);
  return urls_;
}

std::optional<ClipboardContent> HeadlessApp::clipboard() const {
  std::lock_guard lock(mutex_);
  return clipboard_;
}

std::optional<int> HeadlessApp::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

// Must not be called from a job on the main thread: it would wait for a job queued behind itself.
CommandReply HeadlessApp::call_and_wait(CommandCall call) {
  // Shared, because a promise cannot be copied and the callback that holds it should stay
  // copyable.
  auto answered = std::make_shared<std::promise<CommandReply>>();
  std::future<CommandReply> reply = answered->get_future();
  // Set before admission, because a call that is turned away is answered through it too, and
  // `reply.get()` would otherwise never return.
  call.reply = [answered](CommandReply r) { answered->set_value(std::move(r)); };
  // Taken in here, before it is queued: the end waits for it.
  if (!admit_call(*this, call)) return reply.get();
  run_on_main([this, call = std::move(call)]() mutable { dispatch_or_reject(*this, call); });
  return reply.get();
}

CommandReply HeadlessApp::call(std::string name, json::Value arguments) {
  return call_and_wait(CommandCall{std::move(name), std::move(arguments), nullptr});
}

CommandReply HeadlessApp::call_with_bytes(std::string name, std::vector<std::uint8_t> bytes) {
  return call_and_wait(CommandCall{std::move(name), RawBody{std::move(bytes)}, nullptr});
}

// Does not pass through the main thread's queue: the handler is called on the caller's thread,
// which then blocks until the response is set.
SchemeResponse HeadlessApp::request(text::SchemeTarget target) {
  auto answered = std::make_shared<std::promise<SchemeResponse>>();
  std::future<SchemeResponse> response = answered->get_future();
  handle_scheme_request(*this, std::move(target),
                        [answered](SchemeResponse r) { answered->set_value(std::move(r)); });
  return response.get();
}

}  // namespace lumivane::app
