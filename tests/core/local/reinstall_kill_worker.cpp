// The other half of the kill test in reinstall_kill_test.cpp: tidies the models folder
// as a start does, then installs the part "server" from one archive and the other in
// turn, each a reinstall over the one in place, until it is killed.
//   reinstall_kill_worker <models folder> <archive a> <archive b>

#include <atomic>

#include "core/local/install.h"
#include "tests/core/local/reinstall_packs.h"

int main(int argc, char** argv) {
  namespace local = lumivane::core::local;
  if (argc != 4) return 2;
  const local::ModelStore store{argv[1], "linux-x86_64"};
  const local::Catalog catalogues[] = {
      lumivane::testing::server_catalogue("a.tar.gz", lumivane::testing::read_text(argv[2])),
      lumivane::testing::server_catalogue("b.tar.gz", lumivane::testing::read_text(argv[3]))};
  local::recover_part_folders(store);
  const std::atomic<bool> stop = false;
  for (;;) {
    for (const local::Catalog& catalog : catalogues) {
      if (local::part_installed(store, catalog.parts[0])) continue;
      if (!local::install_part(store, catalog, catalog.parts[0], stop).ok()) return 1;
    }
  }
}
