// Lumivane: the program with its window (app/window). The same program runs without a
// window through lumivane-headless (tools/headless).

#include "app/window/window_program.h"

int main(int argc, char** argv) {
  return lumivane::app::window::run_window_program(argc, argv);
}
