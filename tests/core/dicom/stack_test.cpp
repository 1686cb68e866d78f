/*
 * Tests check_volume_geometry, which returns the reason a stack cannot form a volume or nullopt
 * when it can, and sort_stack_instances, which orders a stack. The helpers slice and stack build
 * small CT images that pass the geometry check, and a test then changes the property it is about.
 * Reasons are compared as whole sentences, so a change of wording fails here too.
 */
#include "core/dicom/stack.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/protocol/dicom/sample_instances.h"

namespace lumivane::core::dicom {

// The protocol's DICOM records, which this module reads and fills.
using lumivane::dicom::Instance;
namespace sample = lumivane::dicom::sample;

namespace {

Instance slice(double z, double number = 0, std::string uid = "1.2") {
  Instance i = sample::axial(z, number, std::move(uid));
  i.modality = "CT";
  i.rows = i.columns = 4;
  i.frames = 1;
  i.frameOfReference = "1.2.3";
  return i;
}

// Keeps the order of `zs`; the slices share one instance number and UID, so they differ by
// position alone.
std::vector<Instance> stack(std::vector<double> zs) {
  std::vector<Instance> out;
  for (const double z : zs) out.push_back(slice(z));
  return out;
}

TEST(StackOrder, VolumeReasonTable) {
  using Edit = std::function<void(std::vector<Instance>&)>;
  const std::string varies = "Image geometry varies within this series.",
                    uneven = "Uneven spacing or tilted slices cannot form a regular volume.",
                    missing = "Image position, orientation, or pixel spacing is missing.",
                    reference = "Slices need a shared frame of reference.",
                    kind = "Reconstruction requires single-frame CT or MR images.";
  struct Case {
    const char* name;
    std::vector<double> zs;
    Edit edit;
    std::optional<std::string> reason;
  };
  // The loop calls every edit without checking it, and an empty std::function would throw, so
  // unchanged stacks need this one.
  const auto none = [](std::vector<Instance>&) {};
  // Two cases repeat a position with different results: in {0, 0, 1, 2} the first gap is zero and
  // is reported as a repeat, while in {0, 1, 1, 2} the zero gap comes later and counts as uneven.
  const Case cases[] = {
      {"a regular stack, out of order", {2, 0, 1, 3}, none, std::nullopt},
      {"two slices", {0, 1}, none, "At least 3 slices are needed for reconstruction."},
      {"CT and MR mixed", {0, 1, 2}, [](auto& s) { s[1].modality = "MR"; }, std::nullopt},
      {"an ultrasound image", {0, 1, 2}, [](auto& s) { s[2].modality = "US"; }, kind},
      {"two frames", {0, 1, 2}, [](auto& s) { s[0].frames = 2; }, kind},
      {"no position", {0, 1, 2}, [](auto& s) { s[1].position.clear(); }, missing},
      {"one spacing value", {0, 1, 2}, [](auto& s) { s[1].spacing = {1}; }, missing},
      {"a zero spacing",
       {0, 1, 2},
       [](auto& s) {
         // Both values are present here, so it is the zero that makes the spacing count as
         // missing.
         s[1].spacing = {0, 1};
       },
       missing},
      {"no frame of reference", {0, 1, 2}, [](auto& s) { s[0].frameOfReference = ""; }, reference},
      {"two frames of reference",
       {0, 1, 2},
       [](auto& s) { s[2].frameOfReference = "9"; },
       reference},
      {"other rows", {0, 1, 2}, [](auto& s) { s[2].rows = 8; }, varies},
      {"orientation off by 0.002", {0, 1, 2}, [](auto& s) { s[2].orientation[4] = 0.998; }, varies},
      {"spacing off by 0.002",
       {0, 1, 2},
       [](auto& s) {
         s[1].spacing = {1.002, 1};
       },
       varies},
      {"spacing off by 0.0005",
       {0, 1, 2},
       [](auto& s) {
         // Accepted, while 0.002 above is refused: the tolerance lies between the two.
         s[1].spacing = {1.0005, 1};
       },
       std::nullopt},
      {"the first two share a position",
       {0, 0, 1, 2},
       none,
       "Repeated slice positions cannot form a volume."},
      {"a later pair shares a position", {0, 1, 1, 2}, none, uneven},
      {"a slice missing from the middle", {0, 1, 2, 4, 5}, none, uneven},
      {"a gap of 1.015 mm", {0, 1, 2, 3.015}, none, std::nullopt},
      {"a gap of 1.025 mm", {0, 1, 2, 3.025}, none, uneven},
      {"tilted slices",
       {0, 1, 2},
       [](auto& s) {
         // Each slice moves 0.06 sideways for a step of 1 in z. The distance between neighbours
         // stays equal, about 1.0018, so the refusal comes from the sideways drift and not from
         // the gaps.
         for (std::size_t k = 0; k < s.size(); ++k) s[k].position[0] = 0.06 * double(k);
       },
       uneven},
  };
  for (const Case& c : cases) {
    std::vector<Instance> s = stack(c.zs);
    c.edit(s);
    EXPECT_EQ(check_volume_geometry(s), c.reason) << c.name;
  }
}

TEST(StackOrder, VolumeSizeLimit) {
  // The limit works out at 4 bytes a voxel: 512 × 512 × 4 is 1 MiB a slice, so 512 slices just
  // reach the limit and still pass, and 600 exceed it.
  const auto sized = [](std::size_t n) {
    std::vector<Instance> s;
    for (std::size_t k = 0; k < n; ++k) {
      s.push_back(slice(double(k)));
      s.back().rows = s.back().columns = 512;
    }
    return s;
  };
  EXPECT_EQ(check_volume_geometry(sized(512)), std::nullopt);  // exactly 512 MiB
  EXPECT_EQ(check_volume_geometry(sized(600)),
            "This volume exceeds the 512 MiB reconstruction limit.");
}

TEST(StackOrder, SortsByPositionOnlyWithUsableGeometry) {
  const auto uids = [](const std::vector<Instance>& s) {
    std::vector<std::string> out;
    for (const Instance& i : s) out.push_back(i.sopUID);
    return out;
  };
  // Numbers run against positions: by number the order would be a, b, c.
  const std::vector<Instance> by_position = {slice(5, 1, "a"), slice(-5, 2, "b"), slice(0, 3, "c")};
  EXPECT_EQ(uids(sort_stack_instances(by_position)), (std::vector<std::string>{"b", "c", "a"}));
  // One image without a position: instance number, then UID, for all of them.
  std::vector<Instance> fallback = {slice(5, 2, "b"), slice(-5, 1, "c"), slice(0, 1, "a")};
  // "a" and "c" share number 1, so the UID decides between them, and "b" with number 2 comes last.
  fallback[0].position.clear();
  EXPECT_EQ(uids(sort_stack_instances(fallback)), (std::vector<std::string>{"a", "c", "b"}));
  // An orientation more than 0.001 off the first: the same.
  std::vector<Instance> tilted = {slice(5, 1, "a"), slice(-5, 2, "b")};
  // By position "b" would come first, so a, b shows that the instance numbers were used.
  tilted[1].orientation[0] = 0.9985;
  EXPECT_EQ(uids(sort_stack_instances(tilted)), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace lumivane::core::dicom
