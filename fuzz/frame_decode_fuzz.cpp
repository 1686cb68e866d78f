// The decoding of one frame from arbitrary bytes: every transfer syntax's decoder and the
// colour conversion meet damaged streams here. It must never crash, hang or write past a
// frame; a failure must carry the decoding text, and a decoded frame must hold exactly
// its width × height samples.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/pixels/decoded_frame.h"
#include "core/pixels/frame_cache.h"

using namespace lumivane;

// As for the intake: the toolkit's own blocks, lost when it throws, are not ours to free.
#ifndef LUMIVANE_FUZZ_REPLAY  // fuzz_replay holds the one copy
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdcmdata.so\n";
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto image = core::pixels::open_image(std::span<const std::uint8_t>(data, size));
  if (!image) return 0;
  for (std::uint32_t index : {0u, 1u}) {
    auto frame = core::pixels::decode_frame_pixels(*image->file, index);
    if (!frame) {
      if (!frame.error().starts_with("This image could not be decoded: ")) std::abort();
      continue;
    }
    const std::size_t pixels = std::size_t{frame->width} * frame->height;
    if (frame->samples.size() != pixels * core::pixels::bytes_per_pixel(frame->kind)) std::abort();
    const core::files::ByteBuffer body = core::pixels::encode_frame_response(*frame);
    if (body.size() != 64 + frame->samples.size()) std::abort();
  }
  return 0;
}
