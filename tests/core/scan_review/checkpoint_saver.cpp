// The worker that the kill test stops at random moments: it saves the stored review's
// next batches one after another, as a run does, and after each save writes the new
// cursor as a line on standard output. Each batch of two frames stores two marks and a
// note on its first frame. It ends when the review is done.
//   review_checkpoint_saver DATA_DIR

#include <cstdio>
#include <string>

#include "core/library/study_library.h"
#include "core/scan_review/checkpoint_store.h"

namespace library = lumivane::core::library;
namespace review = lumivane::core::scan_review;
namespace sr = lumivane::scan_review;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto opened = library::open_library(argv[1]);
  if (!opened) return 3;
  library::StudyLibrary& lib = **opened;
  const auto studies = library::snapshot_studies(lib);
  auto loaded = review::load_review_checkpoint(lib);
  if (!loaded || !*loaded) return 4;
  sr::ScanReview checkpoint = std::move(**loaded);
  while (checkpoint.cursor < checkpoint.targets.size()) {
    const std::uint64_t start = checkpoint.cursor;
    const std::string prefix = "ai-" + checkpoint.id + "-" + std::to_string(start) + "-";
    const sr::ReviewTarget& first = checkpoint.targets[start];
    review::BatchItems items;
    sr::ReviewBatch batch{start, start + 2, {}, {}, {}};
    for (const char* name : {"m0", "m1"}) {
      review::Annotation mark;
      mark.id = prefix + name;
      mark.target = first.target;
      mark.tool = lumivane::workspace::AnnotationTool::Probe;
      mark.label = "AI: finding";
      mark.color = "#ffcc80";
      mark.visible = true;
      mark.points = {{1, 2, 3}};
      mark.normal = {0, 0, 1};
      batch.annotationIds.push_back(mark.id);
      items.annotations.push_back(std::move(mark));
    }
    review::ImageNote note;
    note.id = prefix + "n0";
    note.target = first.target;
    note.text = "AI: seen.";
    note.updatedAt = checkpoint.updatedAt;
    items.notes.push_back(std::move(note));
    for (std::uint64_t t = start; t < start + 2; ++t) {
      const sr::ReviewTarget& target = checkpoint.targets[t];
      batch.observations.push_back(
          {target.target, target.series, target.slice, "Lung", "Nothing abnormal.", {}});
    }
    sr::ScanReview next = checkpoint;
    next.batches.push_back(std::move(batch));
    next.cursor = start + 2;
    if (auto saved = review::save_review_checkpoint(lib, studies, next, items, start); !saved) {
      std::fprintf(stderr, "%s\n", saved.error().message.c_str());
      return 5;
    }
    checkpoint = std::move(next);
    std::printf("%llu\n", static_cast<unsigned long long>(checkpoint.cursor));
    std::fflush(stdout);
  }
  return 0;
}
