// A parent for the kill test: starts, through the process layer, a shell that starts
// `sleep 600` in the background (through `setsid` when the third argument is "setsid", so
// that it leaves the shell's group and session), writes its own and the sleep's process
// ids to the file named by the first argument and waits; the shell's output goes to the
// log named by the second. Then it waits to be killed.

#include <unistd.h>

#include <string>

#include "core/process/child.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string ids = argv[1];
  // Not a group leader in a shell without job control, setsid execs the sleep itself.
  const std::string sleep =
      argc > 3 && std::string(argv[3]) == "setsid" ? "/usr/bin/setsid /bin/sleep 600" : "/bin/sleep 600";
  auto child = lumivane::core::process::Child::start(
      {"/bin/sh",
       {"-c", sleep + " & echo $$ $! >\"$0.part\" && /bin/mv \"$0.part\" \"$0\"; wait", ids},
       lumivane::core::process::inheritable_environment(),
       argv[2]});
  if (!child) return 1;
  for (;;) ::pause();
}
