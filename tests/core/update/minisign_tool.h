#pragma once

// Keys and signatures made by Debian's minisign tool, the independent signer the update
// tests verify against: a key pair without a password, and signature files over given
// bytes with a given trusted comment, pre-hashed (the tool's default) or legacy.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/text/base64.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace lumivane::testing {

class MinisignKey {
 public:
  MinisignKey() {
    ok_ = run_program({"minisign", "-G", "-p", (dir_.path() / "key.pub").string(), "-s",
                       (dir_.path() / "key.sec").string(), "-W"});
  }
  bool ok() const { return ok_; }

  // The public key file in base64, as a build carries it.
  std::string pubkey() const {
    const auto file = read_bytes(dir_.path() / "key.pub");
    return text::encode_base64(file);
  }

  // The signature file's text over `bytes`.
  std::string sign(const std::vector<std::uint8_t>& bytes, std::string_view trusted_comment,
                   bool legacy = false) const {
    const auto data = dir_.path() / ("data" + std::to_string(++count_));
    write_file(data, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const auto sig = data.string() + ".minisig";
    std::vector<std::string> argv{
        "minisign", "-S", "-s", (dir_.path() / "key.sec").string(), "-m", data.string(),
        "-x",       sig,  "-t", std::string(trusted_comment)};
    if (legacy) argv.push_back("-l");
    EXPECT_TRUE(run_program(argv)) << "minisign could not sign";
    return read_text(sig);
  }

 private:
  TempDir dir_;
  bool ok_ = false;
  mutable int count_ = 0;
};

// One key pair for a whole test program, made on first use.
inline const MinisignKey& shared_minisign_key() {
  static const MinisignKey key;
  return key;
}

inline std::vector<std::uint8_t> bytes_of_text(std::string_view text) {
  return {text.begin(), text.end()};
}

}  // namespace lumivane::testing
