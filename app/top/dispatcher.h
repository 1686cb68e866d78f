#pragma once

// The one door through which the page calls the back end. The dispatcher finds the
// command by its exact name, then either runs it here (commands answered at once run on
// the thread that delivered the call, the main thread) or moves the whole call into a
// task on the worker pool and returns; the arguments of a task are decoded inside it.
// Every answer goes through replies.h; the dispatcher holds no logic of its own.

#include <span>
#include <string>
#include <string_view>

#include "app/base/app_handle.h"
#include "app/base/command_call.h"
#include "app/base/command_spec.h"

namespace lumivane::app {

// Takes the call in (app_handle.h, `admit`) unless it was already: counted from now on
// until it has answered. The door's one rule, by kind, for every shell: before setup it
// goes on uncounted and is handed no state, even if setup registers one meanwhile (its
// decoding names the state it misses); once the end has begun it is answered "Lumivane
// is closing.": false.
bool admit_call(AppHandle& app, CommandCall& call);

// Every command, in the order of the table.
std::span<const CommandSpec> command_table();

// The command of that name (byte for byte), or null. Allocates nothing.
const CommandSpec* find_command(std::string_view name);

// Runs the command `spec` for the call. The call is answered exactly once: what escapes
// the body (or its decoding, or its task) answers it as an internal failure, the
// runtime's one-line description, which is also written on standard error.
void run_command(const CommandSpec& spec, AppHandle& app, CommandCall& call);

// True when the name is a command, whatever then happens to the call (an argument
// failure, an answer, or a task that answers later); false when it is not, and then the
// call is untouched and the caller answers it (`command_not_found_text`).
bool dispatch_command(AppHandle& app, CommandCall& call);

// Dispatches the call, or answers it "Command <name> not found" when the name is not a
// command.
void dispatch_or_reject(AppHandle& app, CommandCall& call);

// "Command <name> not found".
std::string command_not_found_text(std::string_view name);

}  // namespace lumivane::app
