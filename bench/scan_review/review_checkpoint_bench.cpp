// The batch save of a 5,000-frame review (5,000 one-frame CT images, batches of two
// frames, each batch storing two observations, a mark and a note) at its first batch and
// at its 2,500th, in the same run. Before each timed save the library holds what the
// earlier batches saved: the checkpoint with their records and their workspace items.
// The later save should cost about as much as the first.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/library/file_store.h"
#include "core/library/study_library.h"
#include "core/library/workspace_rows.h"
#include "core/scan_review/checkpoint_store.h"
#include "core/scan_review/review_start.h"

namespace {

namespace fs = std::filesystem;
namespace library = lumivane::core::library;
namespace review = lumivane::core::scan_review;
namespace sr = lumivane::scan_review;
namespace ws = lumivane::workspace;

// kFrames / kBatch = 2500 is the last batch number there is; it covers targets 4998 and 4999.
constexpr std::uint32_t kFrames = 5000;
constexpr std::uint32_t kBatch = 2;
const std::string kStudy = "1.2.826.0.1.3680043.10.543.7.1";
const std::string kSeries = "1.2.826.0.1.3680043.10.543.7.2";

std::string sop_of(std::uint32_t n) {
  return "1.2.826.0.1.3680043.10.543.7.3." + std::to_string(n);
}

// Eight hex digits and 56 fixed characters make 64. The number in front keeps the hashes distinct:
// 5000 begins with 00001388.
std::string hash_of(std::uint32_t n) {
  char head[9];
  std::snprintf(head, sizeof head, "%08x", n);
  return std::string(head) + std::string(56, 'a');
}

// Made once and shared by all runs of BM_BatchSave. The runs write to the library, while `studies`
// and `start` stay as they were made.
struct Fixture {
  fs::path dir;
  std::unique_ptr<library::StudyLibrary> lib;
  std::vector<lumivane::dicom::StudySummary> studies;
  sr::ScanReview start;  // as the start saved it
};

// The static is built on the first call, and later calls get the same object. A failed step
// throws, so no benchmark runs on a half-filled library.
Fixture& fixture() {
  static Fixture f = [] {
    Fixture made;
    made.dir = fs::temp_directory_path() / ("lumivane-review-bench-" + std::to_string(::getpid()));
    // The process id keeps concurrent runs apart; clearing the folder removes what an earlier
    // process with the same id may have left.
    fs::remove_all(made.dir);
    auto opened = library::open_library(made.dir);
    if (!opened) throw std::runtime_error(opened.error());
    made.lib = std::move(*opened);
    std::vector<library::ParsedFile> files;
    for (std::uint32_t n = 1; n <= kFrames; ++n) {
      library::ParsedFile file;
      auto& i = file.instance;
      i.sopUID = sop_of(n);
      i.studyUID = kStudy;
      i.seriesUID = kSeries;
      i.stackKey = kSeries;
      i.fileName = i.sopUID + ".dcm";
      i.hash = hash_of(n);
      i.size = 4;
      i.modality = "CT";
      i.rows = i.columns = 512;
      i.frames = 1;
      i.instanceNumber = n;
      i.seriesNumber = 3;
      // The stored file is just the first four characters of the hash, four bytes as i.size says.
      // With n below 65536 that is "0000" for each image, so nothing here may try to decode
      // pixels.
      const std::string content = i.hash.substr(0, 4);
      if (auto stored = library::store_file(
              made.lib->root(), i.hash, std::vector<std::uint8_t>(content.begin(), content.end()));
          !stored) {
        throw std::runtime_error(stored.error());
      }
      files.push_back(std::move(file));
    }
    if (auto added = library::add_instances(*made.lib, std::move(files), std::nullopt); !added) {
      throw std::runtime_error(added.error());
    }
    // Taken after the import so that it holds the new images. They all share one study and one
    // series, which is why front() finds the right series below.
    made.studies = library::snapshot_studies(*made.lib);
    sr::ReviewOptions options;
    options.instruction = "Look for pulmonary nodules and report their size.";
    options.windows = sr::ReviewWindows::lung_soft;
    options.mark = options.measure = true;
    auto built = review::build_scan_review(made.studies, made.studies.front().series.front().id,
                                           std::nullopt, options);
    if (!built) throw std::runtime_error(built.error().message);
    made.start = std::move(*built);
    made.start.plan = std::string(1500, 'p');
    // Four questions, for 3, 6, 9 and 12 mm. add_batch answers each of them for each frame, so
    // 2,500 batches carry 2,500 × 2 × 4 = 20,000 answers.
    for (int q = 1; q <= 4; ++q) {
      made.start.checklist.push_back({"q" + std::to_string(q), "Is there a nodule larger than " +
                                                                   std::to_string(q * 3) + " mm?"});
    }
    return made;
  }();
  return f;
}

// The records and items of the batch that starts at `cursor`.
void add_batch(sr::ScanReview& checkpoint, std::uint64_t cursor, review::BatchItems& items) {
  // The range is half-open: a batch at cursor 4 covers targets 4 and 5. The caller must keep
  // cursor + kBatch within the targets, as the indexing below is unchecked.
  sr::ReviewBatch batch{cursor, cursor + kBatch, {}, {}, {}};
  // The cursor in the prefix keeps the item ids of different batches apart, for example "-4-m0"
  // and "-6-m0" at the end of two marks.
  const std::string prefix = "ai-" + checkpoint.id + "-" + std::to_string(cursor) + "-";
  for (std::uint64_t t = cursor; t < cursor + kBatch; ++t) {
    const sr::ReviewTarget& target = checkpoint.targets[t];
    sr::BatchObservation seen{target.target,
                              target.series,
                              target.slice,
                              "Lung",
                              "Clear lung fields on this slice; no nodule, consolidation or "
                              "effusion is seen.",
                              {}};
    for (const auto& q : checkpoint.checklist)
      seen.checks.push_back({q.id, sr::CheckAnswer::no, ""});
    batch.observations.push_back(std::move(seen));
  }
  const sr::ReviewTarget& first = checkpoint.targets[cursor];
  ws::Annotation mark;
  mark.id = prefix + "m0";
  mark.target = first.target;
  mark.tool = ws::AnnotationTool::Length;
  mark.label = "AI: nodule";
  mark.color = "#ffcc80";
  mark.visible = true;
  // The points lie 4 and 2 apart in x and y, so the length is the root of 20, about 4.47, the
  // value the measurement below records.
  mark.points = {{10.5, -20.25, 30}, {14.5, -18.25, 30}};
  mark.normal = {0, 0, -1};
  // The id ties the batch record to the mark in `items`; it is copied here and into the
  // measurement before the mark is moved away.
  batch.annotationIds.push_back(mark.id);
  batch.measurements.push_back({first.target, first.series, first.slice, "nodule",
                                sr::MeasureKind::length, 4.47, "mm", mark.id,
                                sr::TargetWindow{1500, -600}, false});
  ws::ImageNote note;
  note.id = prefix + "n0";
  note.target = first.target;
  note.text = "AI: clear lung fields.";
  note.updatedAt = checkpoint.updatedAt;
  items.annotations.push_back(std::move(mark));
  items.notes.push_back(std::move(note));
  checkpoint.batches.push_back(std::move(batch));
  checkpoint.cursor = cursor + kBatch;
}

// Stores the checkpoint with `done` batches and their items, as the run would have left
// it, and answers it.
sr::ScanReview prepare(Fixture& f, std::uint64_t done) {
  // Works on a copy, so each run builds its history from the same starting state and not on top of
  // an earlier run's batches.
  sr::ScanReview checkpoint = f.start;
  review::BatchItems all;
  // With `done` = 2499 the last batch starts at 4996 and leaves the cursor at 4998. With 0 the
  // loop adds nothing and the starting checkpoint is stored as it is.
  for (std::uint64_t b = 0; b < done; ++b) add_batch(checkpoint, b * kBatch, all);
  // One transaction for the whole history (the items' images are known to be there).
  if (auto saved = review::save_review_checkpoint(*f.lib, f.studies, checkpoint, all, std::nullopt);
      !saved) {
    throw std::runtime_error(saved.error().message);
  }
  return checkpoint;
}

void BM_BatchSave(benchmark::State& state) {
  Fixture& f = fixture();
  const auto batch_number = static_cast<std::uint64_t>(state.range(0));
  // Batch numbers count from 1, since 0 would wrap in this unsigned subtraction. The library may
  // call this function several times while it settles the iteration count, and the history is
  // prepared anew each time, outside the timed loop.
  const sr::ScanReview before = prepare(f, batch_number - 1);
  const auto stored_before = library::get_workspace_document(*f.lib, review::kCheckpointKey);
  // Checks both that the read succeeded and that a document was there, because the loop
  // dereferences both levels to restore it.
  if (!stored_before || !*stored_before) throw std::runtime_error("no stored checkpoint");
  sr::ScanReview after = before;
  review::BatchItems items;
  // The batch is built once before timing, so the loop measures the save and not the making of
  // records.
  add_batch(after, before.cursor, items);
  for (auto _ : state) {
    auto saved = review::save_review_checkpoint(*f.lib, f.studies, after, items, before.cursor);
    if (!saved) state.SkipWithError(saved.error().message.c_str());
    // Writing the old checkpoint back costs more as the history grows, so it is kept out of the
    // measured time.
    state.PauseTiming();
    // Back to the state before the batch, for the next save.
    (void)library::put_workspace_document(*f.lib, review::kCheckpointKey, **stored_before);
    state.ResumeTiming();
  }
  // Each iteration ends with the restore, so this is the size of the checkpoint before the timed
  // batch, in millions of bytes, or 0 if it cannot be read.
  const auto text = library::get_workspace_document_text(*f.lib, review::kCheckpointKey);
  state.counters["checkpoint_MB"] = text && *text ? double((*text)->size()) / 1e6 : 0;
}
BENCHMARK(BM_BatchSave)->Arg(1)->Arg(2500)->Unit(benchmark::kMillisecond);

}  // namespace
