#pragma once

// The segmentation cases of peak_memory: label files that declare far more than they
// hold, read as a service's reply and through the /anatomy route, and a mesh reply asked
// for one label many times, once or in several requests at once.

#include <cstdint>
#include <filesystem>

namespace lumivane::bench {

// A service's reply whose label file declares SIDE × SIDE × SLICES voxels of zeros (1.4 MB
// of base64 for 1024 × 1024 × 1000), decoded as the segmentation run decodes it.
int run_label_reply(std::uint32_t side, std::uint32_t slices);
// Two saved segmentations with such labels, each asked for its surfaces through /anatomy
// in turn, under a decode budget of `budget_mib`.
int run_anatomy_decodes(const std::filesystem::path& work, std::uint32_t side,
                        std::uint32_t slices, std::uint64_t budget_mib);
// A saved sphere whose surface is asked for `repeats` times in one /anatomy request.
int run_repeated_surfaces(const std::filesystem::path& work, unsigned repeats,
                          std::uint64_t budget_mib);
// `requests` such requests at once, each on a thread of its own, for a smaller sphere
// (radius 10 voxels) whose `repeats` blocks stay within the reply's bound; each answer is
// kept for 200 ms, as the page takes its time to read it. A `budget_mib` of 0 is no bound.
int run_surfaces_at_once(const std::filesystem::path& work, unsigned repeats, unsigned requests,
                         std::uint64_t budget_mib);
// The same `requests` at once through the headless program `program` (a child of this
// one, under its own decode budget), its answers read from its standard output as they
// come, each in base64 on its response line or, when `save_to` is set, saved to a file.
int run_headless_surfaces(const std::filesystem::path& work, const std::filesystem::path& program,
                          unsigned repeats, unsigned requests, bool save_to);

}  // namespace lumivane::bench
