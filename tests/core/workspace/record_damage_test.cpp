#include "core/workspace/record_damage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/json/json.h"

namespace lumivane::core::workspace {
namespace {

using ::lumivane::workspace::DamagedRecord;

const std::string kMark =
    R"({"id":"a1","target":{"studyUID":"S","seriesUID":"S.1","instanceUID":"S.1.2","frame":2},)"
    R"("tool":"Length","label":"Left lobe","color":"#ffcc80","visible":true,)"
    R"("points":[[0,0,0],[1,1,1]],"normal":[0,0,1]})";

// A stored text that is not JSON still tells where its record belongs, as far as it
// reads: cut short after its label or its target or inside it, with bad UTF-8 in its
// label, cut inside the label volume of a segmentation; cut before anything whole, it
// tells nothing.
TEST(RecordDamage, AnUnreadableTextNamesWhatOfItStillReads) {
  DamagedRecord mark{"annotations",
                     "a1",
                     R"(A saved mark could not be read and is left out: "a1".)",
                     "S",
                     "S.1",
                     "S.1.2",
                     2,
                     std::nullopt,
                     std::nullopt};
  DamagedRecord titled = mark;
  titled.title = "Left lobe";
  DamagedRecord labelled = mark;
  labelled.title =
      "Left \xEF\xBF\xBD"
      "obe";
  std::string bad_utf8 = kMark;
  bad_utf8.replace(bad_utf8.find("lobe"), 1, "\xC3");
  const std::string segmentation =
      R"({"id":"g","studyUID":"S","seriesId":"S.2","source":"src","model":"m",)"
      R"("createdAt":"t","labels":"QUJDRA==QUJDRA==QUJDRA==)";
  DamagedRecord unframed = mark;
  unframed.frame.reset();
  DamagedRecord bare{"annotations", "a1", mark.sentence};

  const struct {
    std::string section;
    std::string text;
    DamagedRecord named;
  } cases[] = {
      {"annotations", kMark.substr(0, kMark.find("\"color\"") + 4), titled},
      {"annotations", kMark.substr(0, kMark.find("\"label\"") + 3), mark},
      {"annotations", bad_utf8, labelled},
      {"annotations", kMark.substr(0, kMark.find("\"frame\"")), unframed},
      {"annotations", kMark.substr(0, kMark.find("\"target\"") + 4), bare},
      {"annotations", "", bare},
      {"segmentations",
       segmentation,
       {"segmentations", "g", R"(A saved segmentation could not be read and is left out: "g".)",
        "S", std::nullopt, std::nullopt, std::nullopt, "S.2", std::nullopt}},
  };
  for (const auto& c : cases) {
    RecordDamage damage;
    damage.unreadable_item(c.section, c.named.id, c.text);
    EXPECT_EQ(json::to_json(damage.take()), json::to_json(std::vector{c.named})) << c.text;
  }
}

}  // namespace
}  // namespace lumivane::core::workspace
