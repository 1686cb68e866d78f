#pragma once

// The window's services as the commands, tasks and scheme requests see them: the
// application state, events to the page, the main thread, the native dialogs, the
// opener and the end of the program. The window shell implements it over GTK; the
// headless program (app/headless) implements it for tests and for driving the program
// from standard input. Everything here is safe from any thread.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/runtime/executor.h"
#include "app/base/admission.h"
#include "core/runtime/job_group.h"
#include "core/runtime/running_job.h"
#include "protocol/events/event.h"

namespace lumivane::app {

struct AppState;


// What a command answers when the slot of its job refuses the claim: the slot's own
// `busy_text` while another job holds it, or that the program is closing.
inline std::string claim_refusal_text(core::runtime::ClaimRefusal refusal,
                                      std::string_view busy_text) {
  return std::string(refusal == core::runtime::ClaimRefusal::busy ? busy_text : kClosingText);
}

// What a file dialog is for. The dialogs of one kind share where they open: the window
// opens each where the last one of its kind was left.
enum class DialogKind { import_images, export_files, workspace_files, model_files };
inline constexpr std::size_t kDialogKinds = static_cast<std::size_t>(DialogKind::model_files) + 1;

// A dialog that chooses files or folders to read.
struct OpenDialogRequest {
  std::string title;
  DialogKind kind = DialogKind::import_images;
  bool folders = false;  // choose folders instead of files
  bool multiple = false;
  // One filter of files, when `filter_extensions` is not empty: its label and the name
  // endings it shows (without dots, matched in any case).
  std::string filter_name;
  std::vector<std::string> filter_extensions;
};

// A dialog that chooses where to write a file.
struct SaveDialogRequest {
  std::string title;
  DialogKind kind = DialogKind::export_files;
  std::string suggested_name;
};

// A dialog that tells the user something and waits for them to close it.
struct MessageDialogRequest {
  enum class Kind { info, warning, error };
  std::string title;
  std::string message;
  Kind kind = Kind::info;
};

// What goes on the clipboard: the text, and an HTML form of it when given.
struct ClipboardContent {
  std::string text;
  std::optional<std::string> html;
};

using OpenDialogAnswer = std::move_only_function<void(std::vector<std::filesystem::path>)>;
using SaveDialogAnswer = std::move_only_function<void(std::optional<std::filesystem::path>)>;
using MessageDialogAnswer = std::move_only_function<void()>;
using ClipboardAnswer = std::move_only_function<void(bool written)>;
// What became of an event sent with `deliver`: nothing when the page took it, else why
// it did not (a short text, no full stop).
using DeliveryAnswer = std::move_only_function<void(std::optional<std::string> failure)>;

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The application state, for work that the door has taken in (`admit`): null until
  // setup has registered it, then the same until the end destroys it, when nothing of
  // ours runs any more. Nothing that comes in once the door has closed reaches it, as
  // every way in is admitted first.
  virtual AppState* state() = 0;
  // Takes a command, scheme request, MCP tool call or callback in, before it is queued
  // anywhere: refused before setup and once the end has begun (admission.h).
  virtual Admission admit() = 0;
  // Registers the state; setup calls it once. A registered state is never replaced,
  // since its holders keep using it: a later call answers false and drops `state`.
  [[nodiscard]] virtual bool manage_state(std::unique_ptr<AppState> state) = 0;

  // Sends the event to every listener of the page. A send that fails is ignored.
  virtual void emit(events::Event event) = 0;
  // Sends the event as `emit` does, for a sender that waits on the page's answer to it:
  // `answer` is called once, from any thread, with whether the page took it (not at all
  // when the program ends first). A handle that cannot tell says it did.
  virtual void deliver(events::Event event, DeliveryAnswer answer) {
    emit(std::move(event));
    answer(std::nullopt);
  }

  // Runs `job` on the main thread after what is already queued there.
  virtual void run_on_main(core::runtime::Job job) = 0;

  // Shows a native dialog (on the main thread) and returns at once. `answer` is called
  // exactly once, from any thread, with the choice: the chosen paths in the dialog's
  // order (none when cancelled), or the chosen target (none when cancelled).
  virtual void open_dialog(OpenDialogRequest request, OpenDialogAnswer answer) = 0;
  virtual void save_dialog(SaveDialogRequest request, SaveDialogAnswer answer) = 0;
  // The same for a message; `answer` is called once the user has closed it.
  virtual void message_dialog(MessageDialogRequest request, MessageDialogAnswer answer) = 0;

  // Puts `content` on the system clipboard (on the main thread) and returns at once;
  // `answer` is called exactly once, from any thread, with whether it was written.
  virtual void write_clipboard(ClipboardContent content, ClipboardAnswer answer) = 0;

  // The opener: an http or https address in the default browser; a file shown in its
  // folder.
  virtual void open_url(std::string url) = 0;
  virtual void reveal_file(std::filesystem::path path) = 0;

  // Ends the program with `code` once the main thread gets to it.
  virtual void exit(int code) = 0;
};

}  // namespace lumivane::app
