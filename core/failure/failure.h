#pragma once

// How the services say that something failed: a kind that callers branch on, and the
// sentence the user reads. A caller never compares or searches the sentence; it decides
// by the kind, and only the command that answers the page turns a failure into its text.
// The sentence is whole and ready to show, as the service that failed wrote it.

#include <cstdint>
#include <string>

namespace lumivane::core {

enum class FailureKind : std::uint8_t {
  // Files: a read, write, rename or flush that the system refused.
  storage,
  // The library's catalogue: SQLite failed or a row is not what the schema says.
  database,
  // Stored or received data that does not read as what it should be.
  invalid_data,
  // The work passes one of the program's limits (a size, a count, the memory it may use).
  too_large,
  // The program's own work ended abnormally (an exception, a library that would not start).
  internal,
  // A network peer (an AI provider, a service) and a child process.
  stopped,       // the user or the program stopped the work
  timed_out,     // no answer within the deadline
  unreachable,   // no connection, or it broke before an answer
  incomplete,    // the answer ended without its end: a stream cut short before it completed
  unauthorised,  // the key or sign-in was refused
  rate_limited,  // the peer asks to wait before the next request
  refused,       // the peer answered with a failure of its own, or a rule refused the request
  blocked,       // local mode keeps the work off the network
};

struct Failure {
  FailureKind kind = FailureKind::invalid_data;
  std::string message;  // the user's sentence

  // The stopped case without a sentence of its own, for callers that each word it
  // themselves.
  static Failure stopped() { return {FailureKind::stopped, {}}; }

  friend bool operator==(const Failure&, const Failure&) = default;
};

}  // namespace lumivane::core
