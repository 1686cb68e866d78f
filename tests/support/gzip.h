#pragma once

// gzip files made and opened whole, for tests that make label files or look inside them.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <span>
#include <vector>

namespace lumivane::testing {

// One gzip member of `in`, deflated at level 9.
inline std::vector<std::uint8_t> gzip(std::span<const std::uint8_t> in) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> out(deflateBound(&z, in.size()));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Every member of a gzip file of up to 16 MiB inflated, one after another.
inline std::vector<std::uint8_t> gunzip(std::span<const std::uint8_t> in) {
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  std::vector<std::uint8_t> out(1 << 24);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  for (;;) {
    const int rc = inflate(&z, Z_FINISH);
    EXPECT_EQ(rc, Z_STREAM_END);
    if (rc != Z_STREAM_END || z.avail_in == 0) break;
    inflateReset(&z);
  }
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return out;
}

}  // namespace lumivane::testing
