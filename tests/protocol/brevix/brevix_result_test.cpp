#include "protocol/brevix/brevix_result.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace lumivane::brevix {
namespace {

std::string finding(const BrevixFinding& f) {
  json::Writer w;
  serialize_brevix_finding(w, f);
  return w.take();
}

TEST(BrevixObjects, Written) {
  json::Writer w;
  serialize_brevix_geometry(w, {512, 400, 512, 56, 0});
  EXPECT_EQ(w.take(), R"({"rows":512,"columns":400,"side":512,"padLeft":56,"padTop":0})");
  EXPECT_EQ(finding({57, 1204, {128.25, 97.5}}),
            R"({"channel":57,"pixels":1204,"center":[128.25,97.5]})");
  EXPECT_EQ(finding({3, 0, {std::numeric_limits<double>::quiet_NaN(), 12.5}}),
            R"({"channel":3,"pixels":0,"center":[null,12.5]})");
}

}  // namespace
}  // namespace lumivane::brevix
