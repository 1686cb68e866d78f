#pragma once

// Failures a test start's script asks the back end for, so that a page test can see the
// page say a failure that nothing real makes (a status read that cannot fail, a capture
// the page always makes readable). They exist only in a test start: the script's channel
// (test_start.h) is their only way in, and outside a test start there is none. The
// script's messages, in order, each for one command:
//   {"fault": "refuse", "command": NAME}   its calls fail "This test start refuses NAME."
//   {"fault": "unreadable", "command": NAME, "argument": KEY}
//                                          its text argument KEY reaches it unreadable
//   {"fault": "none", "command": NAME}     its calls run as they are again
// Main thread only.

#include <map>
#include <string>

#include "app/base/command_call.h"
#include "protocol/json/value.h"

namespace lumivane::app::window {

class TestFaults {
 public:
  // Takes a fault message; false when it is not one.
  bool take(const json::Object& message);
  // Applies the command's fault to `call`: true when the call has been answered here.
  bool apply(CommandCall& call) const;

 private:
  struct Fault {
    bool refuse = false;
    std::string argument;  // unreadable when not refused
  };
  std::map<std::string, Fault, std::less<>> faults_;
};

}  // namespace lumivane::app::window
