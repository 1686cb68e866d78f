#pragma once

// A microphone for tests: ALSA's file plugin over null, reading a raw file, defined as
// `lvmic` in the .asoundrc of a home of the test's own. The plugin takes any format, so
// the microphone opens it at 48 kHz, one channel, 32-bit floats (the best configuration
// it finds); the input must be made in that form, else its bytes are read as floats.

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace lumivane::testing {

// sox's arguments for a raw file of 32-bit float mono samples at 48 kHz.
inline std::vector<std::string> raw_floats_48k(const std::filesystem::path& file) {
  return {"-t", "raw", "-r", "48000", "-c", "1", "-b", "32", "-e", "floating-point", file.string()};
}

// Writes `home`/.asoundrc with the device over `input`, shown as `description`.
inline void write_file_microphone(const std::filesystem::path& home,
                                  const std::filesystem::path& input,
                                  const std::string& description) {
  write_file(home / ".asoundrc",
             "pcm.lvmic {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n  infile \"" +
                 input.string() + "\"\n  format \"raw\"\n  hint { show on description \"" +
                 description + "\" }\n}\n");
}

}  // namespace lumivane::testing
