/*
 * Places the guard executable's bytes in read-only data between two hidden labels and hands them
 * out as a span, without copying.
 */
#include "core/process/guard_image.h"

// LUMIVANE_GUARD_FILE names the linked guard (core/process/CMakeLists.txt).
__asm__(
    ".pushsection .rodata.lumivane_guard, \"a\"\n"
    ".balign 16\n"
    ".globl lumivane_guard_image_begin\n"
    ".hidden lumivane_guard_image_begin\n"
    "lumivane_guard_image_begin:\n"
    ".incbin \"" LUMIVANE_GUARD_FILE
    "\"\n"
    ".globl lumivane_guard_image_end\n"
    ".hidden lumivane_guard_image_end\n"
    "lumivane_guard_image_end:\n"
    ".popsection\n");

// Arrays of unknown size, so that each name gives its label's address.
extern "C" __attribute__((visibility("hidden"))) const unsigned char lumivane_guard_image_begin[];
extern "C" __attribute__((visibility("hidden"))) const unsigned char lumivane_guard_image_end[];

namespace lumivane::core::process {

std::span<const unsigned char> guard_image() {
  // The end label follows the last byte directly, so the length is exactly the file's size.
  return {lumivane_guard_image_begin, lumivane_guard_image_end};
}

}  // namespace lumivane::core::process
