#include <cstdio>

int main() {
  std::fputs("Lumivane: the program has no window or commands yet, so there is nothing to start.\n",
             stderr);
  return 0;
}
