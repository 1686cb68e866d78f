/*
 * Pins the exact JSON that the Brevix geometry, finding and result serializers write. Each test
 * fills a struct by position and compares the whole string, so a renamed key, a changed key order
 * or another number format fails here.
 */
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
  // JSON has no NaN, so the coordinate becomes null and the pair keeps its two places.
  EXPECT_EQ(finding({3, 0, {std::numeric_limits<double>::quiet_NaN(), 12.5}}),
            R"({"channel":3,"pixels":0,"center":[null,12.5]})");
}

TEST(BrevixObjects, ResultKeepsGeometryWhenNothingIsFound) {
  EXPECT_EQ(serialize_brevix_result({"1.2.3.4",
                                     1,
                                     {512, 512, 512, 0, 0},
                                     {},
                                     "brevix-2",
                                     0.5,
                                     std::numeric_limits<double>::infinity()}),
            R"({"instanceUid":"1.2.3.4","frame":1,"geometry":{"rows":512,"columns":512,)"
            R"("side":512,"padLeft":0,"padTop":0},"found":[],"model":"brevix-2","seconds":0.5,)"
            R"("elapsed":null})");
  // Whole-number doubles keep a decimal point: 1 and 2 come out as 1.0 and 2.0, while integer
  // fields such as `frame` stay bare. The empty model is written as "", not left out.
  EXPECT_EQ(serialize_brevix_result({"9", 0, {2, 1, 2, 0, 0}, {{1, 2, {0.5, 1.5}}}, "", 1, 2}),
            R"({"instanceUid":"9","frame":0,"geometry":{"rows":2,"columns":1,"side":2,)"
            R"("padLeft":0,"padTop":0},"found":[{"channel":1,"pixels":2,"center":[0.5,1.5]}],)"
            R"("model":"","seconds":1.0,"elapsed":2.0})");
}

}  // namespace
}  // namespace lumivane::brevix
