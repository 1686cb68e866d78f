// A parent for the parent-death test: starts `/bin/sleep 600` as a child that must end
// with it, writes the child's process id to the file named by its first argument, and
// waits to be killed.

#include <unistd.h>

#include <fstream>

#include "core/process/child.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  auto child = lumivane::core::process::Child::start(
      {"/bin/sleep", {"600"}, {}, argv[2], {}, /*end_with_parent=*/true});
  if (!child) return 1;
  {
    std::ofstream(std::string(argv[1]) + ".part") << child->pid();
  }
  ::rename((std::string(argv[1]) + ".part").c_str(), argv[1]);
  for (;;) ::pause();
}
