/*
 * Checks the JSON text written for local model packs and the order in which their rows are listed.
 * The first test builds one status record by hand, then compares whole strings, so a renamed key,
 * a moved key or a changed null form fails it. The writers for a job, the hardware and a single
 * pack are then run alone on fresh writers. The second test sorts rows in place and compares their
 * ids.
 */
#include "protocol/local/status.h"

#include <gtest/gtest.h>

namespace lumivane::local {
namespace {

PackStatus row(std::string id, PackKind kind, bool recommended) {
  PackStatus p;
  p.id = std::move(id);
  p.kind = kind;
  p.recommended = recommended;
  return p;
}

TEST(LocalModelsStatus, WrittenWithEveryKeyAndNullForAbsentValues) {
  PackStatus pack;
  pack.id = "qwen3.5-2b";
  pack.name = "Qwen3.5 2B";
  pack.maker = "Qwen";
  pack.summary = "Small.";
  pack.licence = {"Apache-2.0", "https://spdx.org/licenses/Apache-2.0.html", true, ""};
  pack.downloadBytes = 10;
  pack.remainingBytes = 4;
  pack.ramBytes = 3'000'000'000;
  pack.fits = true;
  pack.supported = true;
  pack.state = PackInstallState::partial;
  pack.partialBytes = 6;
  // Copied after pack is filled, so the second row keeps the Qwen name, maker and licence in the
  // expected text; only the fields set below differ.
  PackStatus done = pack;
  done.id = "totalsegmentator";
  done.kind = PackKind::segmentation;
  done.state = PackInstallState::installed;
  done.partialBytes = 0;
  done.job = DownloadJob{DownloadPhase::done, 10, 10, 0, "", std::nullopt, 42};
  PackStatus failed = done;
  failed.job = DownloadJob{DownloadPhase::failed, 3, 10, 0, "", "The download failed.", 5};

  // Filled by position, so reordering the members of the struct changes what these values mean.
  // The used bytes are given as 0 although one pack holds 6 partial bytes, and 0 is what must be
  // written.
  const LocalModelsStatus status{
      {"Unknown processor · 4 cores · 8 GB", 8'000'000'000, std::nullopt, "linux-x86_64"},
      {pack, done},
      0,
      "/home/a/models",
      {"github.com", "huggingface.co"},
      3,
      false};
  EXPECT_EQ(
      serialize_local_models_status(status),
      R"({"hardware":{"summary":"Unknown processor · 4 cores · 8 GB","memoryBytes":8000000000,)"
      R"("freeDiskBytes":null,"platform":"linux-x86_64"},"packs":[)"
      R"({"id":"qwen3.5-2b","kind":"assistant","name":"Qwen3.5 2B","maker":"Qwen",)"
      R"("summary":"Small.","speed":"","licence":{"name":"Apache-2.0",)"
      R"("url":"https://spdx.org/licenses/Apache-2.0.html","commercial":true,"notes":""},)"
      R"("downloadBytes":10,"remainingBytes":4,"ramBytes":3000000000,"recommended":false,)"
      R"("fits":true,"supported":true,"inUse":false,"state":"partial","partialBytes":6,"job":null},)"
      R"({"id":"totalsegmentator","kind":"segmentation","name":"Qwen3.5 2B","maker":"Qwen",)"
      R"("summary":"Small.","speed":"","licence":{"name":"Apache-2.0",)"
      R"("url":"https://spdx.org/licenses/Apache-2.0.html","commercial":true,"notes":""},)"
      R"("downloadBytes":10,"remainingBytes":4,"ramBytes":3000000000,"recommended":false,)"
      R"("fits":true,"supported":true,"inUse":false,"state":"installed","partialBytes":0,)"
      R"("job":{"phase":"done","done":10,"total":10,"bytesPerSec":0,"detail":"","error":null,)"
      R"("elapsedSecs":42}}],"usedBytes":0,"modelsDir":"/home/a/models",)"
      R"("hosts":["github.com","huggingface.co"],"refused":3,"localOnly":false})");

  json::Writer w;
  serialize_download_job(w, *failed.job);
  EXPECT_EQ(w.take(), R"({"phase":"failed","done":3,"total":10,"bytesPerSec":0,"detail":"",)"
                      R"("error":"The download failed.","elapsedSecs":5})");
  json::Writer hw;
  serialize_hardware_info(hw, {"x", 1, 2, "windows-x86_64"});
  EXPECT_EQ(hw.take(),
            R"({"summary":"x","memoryBytes":1,"freeDiskBytes":2,"platform":"windows-x86_64"})");
  json::Writer one;
  serialize_pack_status(one, pack);
  // The first 21 characters end just after the k of the second key, enough to show that the row
  // starts as it does inside the full status.
  EXPECT_EQ(one.str().substr(0, 21), R"({"id":"qwen3.5-2b","k)");
}

TEST(LocalModelsStatus, RowsOrderAssistantsThenRecommendedThenId) {
  std::vector<PackStatus> packs{
      row("totalsegmentator", PackKind::segmentation, true),
      row("qwen3.5-4b", PackKind::assistant, false), row("b-seg", PackKind::segmentation, false),
      row("qwen3.5-2b", PackKind::assistant, false), row("zeta", PackKind::assistant, true)};
  // Kind outranks the recommended flag: zeta leads as a recommended assistant, yet the recommended
  // totalsegmentator still follows both plain assistants. The id decides last, putting qwen3.5-2b
  // before qwen3.5-4b.
  order_pack_rows(packs);
  std::vector<std::string> ids;
  for (const PackStatus& p : packs) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"zeta", "qwen3.5-2b", "qwen3.5-4b", "totalsegmentator",
                                           "b-seg"}));
}

}  // namespace
}  // namespace lumivane::local
