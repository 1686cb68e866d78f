#include "protocol/text/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivane::text {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(Base64, RoundTripsTheTestVectorsOfItsStandard) {
  const std::pair<std::string_view, std::string_view> vectors[] = {{"", ""},
                                                                   {"f", "Zg=="},
                                                                   {"fo", "Zm8="},
                                                                   {"foo", "Zm9v"},
                                                                   {"foob", "Zm9vYg=="},
                                                                   {"fooba", "Zm9vYmE="},
                                                                   {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(encode_base64(bytes(plain)), encoded);
    EXPECT_EQ(decode_base64(encoded), bytes(plain)) << encoded;
  }
  const std::vector<std::uint8_t> high{0xFB, 0xFF, 0xBF};
  EXPECT_EQ(encode_base64(high), "+/+/");
  EXPECT_EQ(decode_base64("+/+/"), high);
}

TEST(Base64, RefusesWhatIsNotCanonicalPaddedBase64) {
  for (std::string_view bad : {"Zg", "Zg=", "Zm9", "Zh==", "Zm9=", "Z===", "====", "Zg==Zg==",
                               "Zm 9", "Zm9v\n", "-_8=", "Zm9v!"}) {
    EXPECT_FALSE(decode_base64(bad)) << bad;
  }
}

TEST(Base64, UrlFormHasNoPaddingAndTheUrlSafeAlphabet) {
  const std::vector<std::uint8_t> high{0xFB, 0xFF, 0xBF, 0x66};
  EXPECT_EQ(encode_base64url(high), "-_-_Zg");
  EXPECT_EQ(decode_base64url("-_-_Zg"), high);
  EXPECT_EQ(decode_base64url(""), std::vector<std::uint8_t>{});
  for (std::string_view bad : {"Zg==", "+/+/", "Z", "Zm9vY", "Zh", "Zm!v"}) {
    EXPECT_FALSE(decode_base64url(bad)) << bad;
  }
}

}  // namespace
}  // namespace lumivane::text
