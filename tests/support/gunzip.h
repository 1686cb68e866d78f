#pragma once

// A gzip stream of up to 16 MiB inflated whole, for tests that look inside one.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <span>
#include <vector>

namespace lumivane::testing {

inline std::vector<std::uint8_t> gunzip(std::span<const std::uint8_t> in) {
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  std::vector<std::uint8_t> out(1 << 24);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

}  // namespace lumivane::testing
