// A parent for the kill test: starts, through the process layer, a shell that starts
// `sleep 600` in the background, writes its own and the sleep's process ids to the file
// named by the first argument and waits; the shell's output goes to the log named by the
// second. Then it waits to be killed.

#include <unistd.h>

#include <string>

#include "core/process/child.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string ids = argv[1];
  auto child = lumivane::core::process::Child::start(
      {"/bin/sh",
       {"-c", "/bin/sleep 600 & echo $$ $! >\"$0.part\" && /bin/mv \"$0.part\" \"$0\"; wait", ids},
       lumivane::core::process::inheritable_environment(),
       argv[2]});
  if (!child) return 1;
  for (;;) ::pause();
}
