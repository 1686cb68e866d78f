// Peak memory (the largest resident set of a child process, from wait4) of the inputs
// that cost far more memory than their size, each run as before (the budgets unbounded,
// a share file read whole) and as now (bounded), the peak printed beside its budget:
//   deflated:     an import of FILES deflated images of SIDE × SIDE 16-bit zeros (a few
//                 KiB on disk, 2 × SIDE² bytes inflated each), under the parse budget;
//   thumbnails:   FILES RLE images asked for as thumbnails at once, each on a request
//                 thread of its own, under the decode budget;
//   frames:       the same with their frames asked for at once;
//   backup/share: the deflated import, then a backup or a share file of its images;
//   share-zeros:  a share import of a valid 0.8 MB share file whose archive holds three
//                 255 MiB entries of zeros (FILES and SIDE unused);
//   share-stored: the same entries stored, as the program writes them (780 MiB);
//   share-large:  a share import of a chosen file of 1.2 GB whose header declares less.
//   mcp-batch:    one MCP POST holding a batch of FILES `tools/list` requests (10,000 fit
//                 in half a megabyte); its budget is the batch's answer bound, and it has
//                 no unbounded form to compare with.
//   label-reply:  a segmentation service's reply whose label file declares SIDE × SIDE ×
//                 FILES voxels of zeros (1.4 MB for 1024 × 1024 × 1000), decoded as the
//                 run decodes it; refused before it is inflated past the largest grid;
//   anatomy-decodes: two saved segmentations with such labels (a restored backup or share
//                 holds them as well), each asked for its surfaces in turn, under the
//                 decode budget;
//   surfaces:     a saved sphere's surface asked FILES times in one request (2,000 make a
//                 reply past its 64 MiB bound, refused after one mesh is built; 20 make
//                 11 MB).
//   surfaces-at-once: SIDE requests at once of a smaller saved sphere's surface asked FILES
//                 times each (600 make 53 MB a reply, within its bound), each answer kept
//                 for 200 ms as the page reads it; the budget unbounded and bounded.
//   headless-surfaces, headless-surfaces-saved: the same SIDE requests at once through
//                 the headless program, each answer read from its standard output in
//                 base64 or saved to a file; the program's own decode budget (1 GiB) is
//                 BUDGET_MIB's.
//                 The first three of these have no unbounded form here either.
// The runs of segmentation, screening and X-ray anatomy, each under the run budget of
// 1 GiB, with no unbounded form to compare with (the figures before are in the notes of
// the change that bounded them). Their images are imported by a child of their own
// first, so that the peak is the run's; each service's address is a closed port on this
// computer, so a run that is allowed goes as far as sending its request:
//   grid-wide:    anatomy_segment of FILES CT images of SIDE × SIDE at 330 mm a pixel,
//                 3 mm apart (98 KB for 11 of 64 × 64);
//   grid-fine:    anatomy_segment of FILES CT images of SIDE × SIDE at 0.7 mm, 1 mm
//                 apart, at SEGMENTATION_SPACING_MM=0.5 (500 of 512 × 512 are refused;
//   grid-allowed: 170 make the largest grids that are allowed: 716 × 716 × 339);
//   xray-line:    brevix_run of one DX image of 1 × SIDE;
//   screening:    orvex_screen of FILES CT images of SIDE × SIDE at 0.7 mm, 1 mm apart.
// A path holds its budget at most; everything else it holds is the fixed overhead (the
// program's own pages, thread stacks, the share file's two 8 MiB chunks, a decode's
// working rows), stated as kFixedOverheadMiB and checked for each case.
//   peak_memory [KIND FILES SIDE BUDGET_MIB]
// Without arguments it runs every case at test size. Run as a child, it is given
// "--child" first.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/base/app_state.h"
#include "app/base/command_call.h"
#include "app/headless/headless_app.h"
#include "app/scheme/scheme_router.h"
#include "app/top/setup.h"
#include "bench/memory/label_cases.h"
#include "bench/memory/synthetic_dicom.h"
#include "core/files/file_io.h"
#include "core/library/import.h"
#include "core/mcp/endpoint.h"
#include "core/runtime/memory_budget.h"
#include "core/workspace/share_file.h"
#include "core/workspace/share_transfer.h"
#include "core/workspace/workspace_archive.h"
#include "core/workspace/workspace_restore.h"
#include "protocol/workspace/archive_manifest.h"

namespace {

namespace fs = std::filesystem;
using namespace lumivane;

constexpr std::uint64_t kMiB = 1 << 20;
// What a case may hold beside its budget: see the comment at the top.
constexpr long kFixedOverheadMiB = 64;

struct Scenario {
  std::string kind;
  unsigned files = 0;
  std::uint32_t side = 0;
  std::uint64_t budget_mib = 0;  // 0: unbounded
};

std::uint64_t capacity_of(const Scenario& s) {
  return s.budget_mib == 0 ? UINT64_MAX : s.budget_mib * kMiB;
}

std::vector<fs::path> write_images(const fs::path& folder, const Scenario& s, bool rle) {
  fs::create_directories(folder);
  std::vector<fs::path> paths;
  for (unsigned i = 0; i < s.files; ++i) {
    const std::string uid = "1.2.826.0.1.3680043.10.1." + std::to_string(i + 1);
    const auto bytes = rle ? bench::rle_image(uid, s.side) : bench::deflated_image(uid, s.side);
    paths.push_back(folder / ("image" + std::to_string(i) + ".dcm"));
    if (core::files::write_file(paths.back(), bytes, 0600, false) != 0) std::exit(3);
  }
  return paths;
}

std::vector<core::library::ImportFile> import_files(const std::vector<fs::path>& paths) {
  std::vector<core::library::ImportFile> files;
  for (const fs::path& p : paths) files.push_back({p.filename().string(), p, fs::file_size(p)});
  return files;
}

int run_deflated(const fs::path& work, const Scenario& s) {
  const auto paths = write_images(work / "images", s, false);
  auto library = core::library::open_library(work / "data");
  if (!library) return 4;
  core::runtime::MemoryBudget budget("Reading this file", capacity_of(s));
  const std::atomic<bool> stop = false;
  auto summary = core::library::import_selection(**library, import_files(paths), std::nullopt, stop,
                                                 {}, budget);
  if (!summary) {
    std::fprintf(stderr, "import failed: %s\n", summary.error().message.c_str());
    return 5;
  }
  std::fprintf(stderr, "  added %zu, issues %zu\n", static_cast<std::size_t>(summary->added),
               summary->issues.size());
  return 0;
}

// A set-up application in `work` holding the scenario's images, imported under the
// scenario's budget (the parse budget for the deflated images).
std::optional<app::AppState*> set_up(app::HeadlessApp& headless, const fs::path& work,
                                     const Scenario& s, bool rle,
                                     core::runtime::MemoryBudget& parse_budget) {
  const auto paths = write_images(work / "images", s, rle);
  app::StartupEnvironment env;
  env.data_dir = (work / "data").string();
  ::setenv("LUMIVANE_SECRETS", "file", 1);
  if (auto setup = app::setup_application(headless, env); !setup) return std::nullopt;
  app::AppState& state = *headless.state();
  const std::atomic<bool> stop = false;
  auto summary = core::library::import_selection(*state.library, import_files(paths), std::nullopt,
                                                 stop, {}, parse_budget);
  if (!summary || summary->added != s.files) return std::nullopt;
  return &state;
}

// Thumbnails or frames of every image at once, each on a request thread of its own.
int run_decodes(const fs::path& work, const Scenario& s) {
  app::HeadlessApp headless;
  auto state_of = set_up(headless, work, s, true, core::runtime::import_parse_budget());
  if (!state_of) return 4;
  app::AppState& state = **state_of;
  core::runtime::MemoryBudget budget("Decoding this image", capacity_of(s));
  state.set_decode_budget(budget);
  std::vector<std::pair<std::string, std::string>> requests;
  for (const auto& study : core::library::snapshot_studies(*state.library)) {
    for (const auto& one : study.series) {
      if (s.kind == "thumbnails") {
        requests.emplace_back("/thumb", "series=" + one.id);
      } else {
        for (const auto& image : one.instances) {
          requests.emplace_back("/frame", "uid=" + image.sopUID + "&frame=1");
        }
      }
    }
  }
  std::atomic<unsigned> served = 0;
  {
    std::vector<std::jthread> threads;
    for (const auto& [route, query] : requests) {
      threads.emplace_back([&, route, query] {
        const auto response = app::route_scheme_request(state, route, query);
        if (response.status == 200) ++served;
      });
    }
  }
  std::fprintf(stderr, "  %s served %u of %zu\n", s.kind.c_str(), served.load(), requests.size());
  state.set_decode_budget(core::runtime::decode_budget());
  return served == requests.size() ? 0 : 6;
}

// The deflated import under the budget, then a backup or a share file of it.
int run_archive(const fs::path& work, const Scenario& s) {
  app::HeadlessApp headless;
  core::runtime::MemoryBudget budget("Reading this file", capacity_of(s));
  auto state_of = set_up(headless, work, s, false, budget);
  if (!state_of) return 4;
  app::AppState& state = **state_of;
  const fs::path target = work / (s.kind == "backup" ? "backup.zip" : "share.enc");
  if (s.kind == "backup") {
    auto counts = core::workspace::backup_workspace_archive(*state.library, state.resources, target,
                                                            std::nullopt);
    if (!counts || counts->images != s.files) return 5;
  } else {
    auto shared =
        core::workspace::export_share_file(*state.library, state.resources, target, std::nullopt);
    if (!shared || shared->counts.images != s.files) return 5;
  }
  std::fprintf(stderr, "  %s of %u images: %ju bytes\n", s.kind.c_str(), s.files,
               static_cast<std::uintmax_t>(fs::file_size(target)));
  return 0;
}

void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A ZIP of deflated entries (the program's writer stores them, as `stored` does), written
// here so that entries of zeros can stay small.
std::vector<std::uint8_t> zip_of(
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& entries, bool stored) {
  std::vector<std::uint8_t> out, central;
  for (const auto& [name, data] : entries) {
    uLongf packed_size = compressBound(data.size());
    std::vector<std::uint8_t> packed(packed_size);
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, Z_FINISH);
    packed.resize(z.total_out);
    deflateEnd(&z);
    if (stored) packed = data;
    const auto crc = crc32(0, data.data(), static_cast<uInt>(data.size()));
    const std::size_t offset = out.size();
    for (auto* record : {&out, &central}) {
      const bool local = record == &out;
      put_le(*record, local ? 0x04034b50 : 0x02014b50, 4);
      if (!local) put_le(*record, 20, 2);  // made by
      put_le(*record, 20, 2);              // needed
      put_le(*record, 0, 2);               // flags
      put_le(*record, stored ? 0 : 8, 2);  // method
      put_le(*record, 0, 4);               // time and date
      put_le(*record, crc, 4);
      put_le(*record, packed.size(), 4);
      put_le(*record, data.size(), 4);
      put_le(*record, name.size(), 2);
      put_le(*record, 0, 2);  // extra
      if (!local) {
        put_le(*record, 0, 2 + 2 + 2 + 4);  // comment, disk, attributes
        put_le(*record, offset, 4);
      }
      record->insert(record->end(), name.begin(), name.end());
    }
    out.insert(out.end(), packed.begin(), packed.end());
  }
  const std::size_t directory = out.size();
  out.insert(out.end(), central.begin(), central.end());
  put_le(out, 0x06054b50, 4);
  put_le(out, 0, 4);
  put_le(out, entries.size(), 2);
  put_le(out, entries.size(), 2);
  put_le(out, central.size(), 4);
  put_le(out, directory, 4);
  put_le(out, 0, 2);
  return out;
}

bool write_key_beside(const fs::path& path, const std::string& key) {
  return core::files::write_file(fs::path(path).concat(".key"),
                                 std::vector<std::uint8_t>(key.begin(), key.end()), 0600,
                                 false) == 0;
}

// A valid share file whose archive holds a manifest of no images and three entries of
// 255 MiB of zeros, which a restore expands and passes over: 0.8 MB deflated, 780 MiB
// stored.
bool write_zero_share(const fs::path& path, bool stored) {
  workspace::Manifest manifest;
  manifest.application = workspace::kManifestApplication;
  manifest.format = workspace::kManifestFormat;
  manifest.version = workspace::kManifestVersion;
  auto json = workspace::write_manifest_json(manifest);
  if (!json) return false;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> entries;
  entries.emplace_back(workspace::kManifestEntry,
                       std::vector<std::uint8_t>(json->begin(), json->end()));
  for (int i = 0; i < 3; ++i) {
    entries.emplace_back("zeros" + std::to_string(i) + ".bin",
                         std::vector<std::uint8_t>(255 * kMiB, 0));
  }
  auto sealed = core::workspace::encrypt_share_file(zip_of(entries, stored));
  return sealed && core::files::write_file(path, sealed->file, 0600, false) == 0 &&
         write_key_beside(path, sealed->key);
}

// A file of 1.2 GB (sparse) that begins like a share file of one chunk.
bool write_large_share(const fs::path& path) {
  std::vector<std::uint8_t> archive(1000, 0);
  auto sealed = core::workspace::encrypt_share_file(archive);
  if (!sealed || core::files::write_file(path, sealed->file, 0600, false) != 0) return false;
  std::error_code ec;
  fs::resize_file(path, 1200 * 1000 * 1000, ec);
  return !ec && write_key_beside(path, sealed->key);
}

// The share import of the file the parent wrote, now (streamed) or as before (the
// file read whole, then the whole archive decrypted into memory and restored from there).
int run_share_import(const fs::path& work, const Scenario& s, const fs::path& file) {
  std::vector<std::uint8_t> key_bytes;
  if (core::files::read_regular_file(fs::path(file).concat(".key"), true, key_bytes) != 0) return 3;
  const std::string key(key_bytes.begin(), key_bytes.end());
  auto library = core::library::open_library(work / "data");
  if (!library) return 4;
  std::mutex writes;
  std::expected<dicom::ImportResult, std::string> result;
  if (s.budget_mib != 0) {
    result = core::workspace::import_share_file(**library, file, key, writes);
  } else {
    core::files::ByteBuffer bytes;
    if (const int e = core::files::read_regular_file(file, true, bytes)) {
      result = std::unexpected(core::files::storage_error_text(e));
    } else if (auto opened = core::workspace::open_share_file(bytes, key); !opened) {
      result = std::unexpected(std::move(opened.error()));
    } else {
      bytes = core::files::ByteBuffer();
      const core::archive::MemoryZipSource source(*opened);
      result = core::workspace::restore_archive(**library, source, writes);
    }
  }
  const bool large = s.kind == "share-large";
  std::fprintf(stderr, "  %s\n", result ? "imported" : result.error().c_str());
  if (large) return !result && result.error() == "This workspace is incomplete." ? 0 : 5;
  return result ? 0 : 5;
}

int run_mcp_batch(const Scenario& s) {
  const core::mcp::McpServerState state{"peak-memory-token", nullptr,
                                        core::runtime::make_stop_flag(), 8765};
  const core::mcp::McpRequestHeaders headers{"127.0.0.1:8765", std::nullopt,
                                             "Bearer peak-memory-token"};
  std::string batch = "[";
  for (unsigned n = 0; n < s.files; ++n) {
    if (n != 0) batch += ',';
    batch += R"({"jsonrpc":"2.0","id":)" + std::to_string(n) + R"(,"method":"tools/list"})";
  }
  batch += ']';
  const core::mcp::HttpAnswer answer = core::mcp::handle_mcp_post(state, headers, batch);
  std::fprintf(stderr, "  a body of %zu bytes answered %d with %zu bytes\n", batch.size(),
               answer.status, answer.body.size());
  return answer.status == 200 ? 0 : 5;
}

bool is_service_run(std::string_view kind) {
  return kind == "grid-wide" || kind == "grid-fine" || kind == "grid-allowed" ||
         kind == "xray-line" || kind == "screening";
}

bench::SeriesImage image_of(const Scenario& s, unsigned index) {
  bench::SeriesImage image;
  image.series_uid = "1.2.826.0.1.3680043.10.2." + std::to_string(s.kind.size());
  image.index = index;
  image.rows = image.columns = static_cast<std::uint16_t>(s.side);
  image.pixel_mm = s.kind == "grid-wide" ? 330 : 0.7;
  image.step_mm = s.kind == "grid-wide" ? 3 : 1;
  if (s.kind == "xray-line") {
    image.modality = "DX";
    image.rows = 1;
  }
  return image;
}

// The scenario's series imported into `work`/data, by this process, which then ends.
int import_series(const fs::path& work, const Scenario& s) {
  fs::create_directories(work / "images");
  std::vector<fs::path> paths;
  for (unsigned i = 0; i < s.files; ++i) {
    paths.push_back(work / "images" / ("image" + std::to_string(i) + ".dcm"));
    if (core::files::write_file(paths.back(), bench::series_image(image_of(s, i)), 0600, false) !=
        0)
      return 3;
  }
  auto library = core::library::open_library(work / "data");
  if (!library) return 4;
  const std::atomic<bool> stop = false;
  // In parts of at most 2,000 files, as the import takes them.
  for (std::size_t from = 0; from < paths.size(); from += 2000) {
    const std::vector<fs::path> part(
        paths.begin() + static_cast<std::ptrdiff_t>(from),
        paths.begin() + static_cast<std::ptrdiff_t>(std::min(paths.size(), from + 2000)));
    auto summary = core::library::import_selection(**library, import_files(part), std::nullopt,
                                                   stop, {}, core::runtime::import_parse_budget());
    if (!summary || !summary->issues.empty()) return 5;
  }
  std::error_code ec;
  fs::remove_all(work / "images", ec);
  return 0;
}

// The run of the scenario's command on the library in `work`, which was imported before.
int run_service(const fs::path& work, const Scenario& s) {
  ::setenv("LUMIVANE_SECRETS", "file", 1);
  // Port 1 on this computer: nothing listens there.
  ::setenv("SEGMENTATION_URL", "http://127.0.0.1:1", 1);
  ::setenv("ORVEX_URL", "http://127.0.0.1:1", 1);
  ::setenv("BREVIX_URL", "http://127.0.0.1:1", 1);
  if (s.kind.starts_with("grid-")) ::setenv("SEGMENTATION_SPACING_MM", "0.5", 1);
  app::HeadlessApp headless;
  app::StartupEnvironment env;
  env.data_dir = (work / "data").string();
  if (auto setup = app::setup_application(headless, env); !setup) return 4;
  const auto studies = core::library::snapshot_studies(*headless.state()->library);
  if (studies.empty() || studies.front().series.empty()) return 4;
  const auto& series = studies.front().series.front();
  json::Object args;
  args.insert_or_assign("seriesId", json::Value(series.id));
  std::string command = "anatomy_segment";
  if (s.kind == "screening") {
    command = "orvex_screen";
  } else if (s.kind == "xray-line") {
    command = "brevix_run";
    args.insert_or_assign("sopUid", json::Value(series.instances.front().sopUID));
    args.insert_or_assign("frame", json::Value(std::uint64_t{1}));
  } else {
    args.insert_or_assign("structures", json::Value(json::Array{}));
  }
  const app::CommandReply reply = headless.call(command, json::Value(std::move(args)));
  std::fprintf(stderr, "  %s: %s\n", command.c_str(), reply.json.c_str());
  return reply.ok ? 5 : 0;  // no service answers
}

int run_child(const Scenario& s, const fs::path& share_file) {
  if (s.kind == "mcp-batch") return run_mcp_batch(s);
  if (s.kind.starts_with("import-")) {
    Scenario run = s;
    run.kind = s.kind.substr(7);
    return import_series(share_file, run);
  }
  if (is_service_run(s.kind)) return run_service(share_file, s);
  char pattern[] = "/tmp/lumivane-peak-memory-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 3;
  const fs::path work = pattern;
  int code = 0;
  if (s.kind == "deflated") {
    code = run_deflated(work, s);
  } else if (s.kind == "thumbnails" || s.kind == "frames") {
    code = run_decodes(work, s);
  } else if (s.kind == "backup" || s.kind == "share") {
    code = run_archive(work, s);
  } else if (s.kind == "label-reply") {
    code = bench::run_label_reply(s.side, s.files);
  } else if (s.kind == "anatomy-decodes") {
    code = bench::run_anatomy_decodes(work, s.side, s.files, s.budget_mib);
  } else if (s.kind == "surfaces") {
    code = bench::run_repeated_surfaces(work, s.files, s.budget_mib);
  } else if (s.kind == "surfaces-at-once") {
    code = bench::run_surfaces_at_once(work, s.files, s.side, s.budget_mib);
  } else if (s.kind.starts_with("headless-surfaces")) {
    code = bench::run_headless_surfaces(work, LUMIVANE_HEADLESS_PROGRAM, s.files, s.side,
                                        s.kind.ends_with("-saved"));
  } else {
    code = run_share_import(work, s, share_file);
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return code;
}

// Runs the scenario in a child and answers its peak resident set in MiB.
long measure(const char* self, const Scenario& s, const fs::path& share_file) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string files = std::to_string(s.files), side = std::to_string(s.side),
                      budget = std::to_string(s.budget_mib);
    ::execl(self, self, "--child", s.kind.c_str(), files.c_str(), side.c_str(), budget.c_str(),
            share_file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "  the child failed (status %d)\n", status);
    return -1;
  }
  return usage.ru_maxrss / 1024;  // KiB on Linux
}

Scenario scenario_of(char** argv) {
  return {argv[0], static_cast<unsigned>(std::atoi(argv[1])),
          static_cast<std::uint32_t>(std::atoi(argv[2])),
          static_cast<std::uint64_t>(std::atoll(argv[3]))};
}

bool is_share_import(const Scenario& s) {
  return s.kind.starts_with("share-");
}

// The segmentation cases have no unbounded form to compare with: their bounds are the
// reader's and the route's own.
bool is_label_case(const Scenario& s) {
  return s.kind == "label-reply" || s.kind == "anatomy-decodes" || s.kind == "surfaces" ||
         s.kind.starts_with("headless-surfaces");
}

// The scenarios a run without arguments measures.
std::vector<Scenario> every_scenario() {
  // A share import holds no budget of its own: only its two chunks, in the overhead.
  return {{"share-zeros", 0, 0, 1},
          {"share-stored", 0, 0, 1},
          {"share-large", 0, 0, 1},
          {"frames", 10, 4096, 256},
          {"thumbnails", 6, 4096, 256},
          {"deflated", 64, 4096, 64},
          {"backup", 64, 4096, 64},
          {"share", 64, 4096, 64},
          {"mcp-batch", 10'000, 0, 64},
          {"mcp-batch", 100, 0, 64},
          {"grid-wide", 11, 64, 1024},
          {"grid-fine", 500, 512, 1024},
          {"grid-allowed", 170, 512, 1024},
          {"xray-line", 1, 65535, 1024},
          {"screening", 4000, 128, 1024},
          {"label-reply", 1000, 1024, 1024},
          {"anatomy-decodes", 1000, 1024, 1024},
          {"anatomy-decodes", 500, 1024, 1024},
          {"anatomy-decodes", 500, 1024, 600},
          {"surfaces", 2000, 0, 1024},
          {"surfaces", 20, 0, 1024},
          {"surfaces-at-once", 600, 4, 1024},
          {"surfaces-at-once", 600, 16, 1024},
          {"headless-surfaces", 600, 16, 1024},
          {"headless-surfaces-saved", 600, 16, 1024}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::strcmp(argv[1], "--child") == 0) {
    return run_child(scenario_of(argv + 2), argv[6]);
  }
  std::vector<Scenario> bounded;
  if (argc == 5) {
    bounded.push_back(scenario_of(argv + 1));
  } else {
    bounded = every_scenario();
  }
  char pattern[] = "/tmp/lumivane-peak-share-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 3;
  const fs::path share_file = fs::path(pattern) / "workspace.enc";
  int over = 0;
  for (const Scenario& s : bounded) {
    if (s.kind == "share-zeros" && !write_zero_share(share_file, false)) return 3;
    if (s.kind == "share-stored" && !write_zero_share(share_file, true)) return 3;
    if (s.kind == "share-large" && !write_large_share(share_file)) return 3;
    Scenario unbounded = s;
    unbounded.budget_mib = 0;
    const std::uint64_t budget_mib = is_share_import(s) ? 0 : s.budget_mib;
    const bool mcp = s.kind == "mcp-batch";
    const bool labels = is_label_case(s);
    const bool service_run = is_service_run(s.kind);
    fs::path run_dir = share_file;
    if (service_run) {
      run_dir = fs::path(pattern) / s.kind;
      Scenario import = s;
      import.kind = "import-" + s.kind;
      if (measure(argv[0], import, run_dir) < 0) return 3;
      std::printf("%s: %u images of %u x %u, the run's budget\n", s.kind.c_str(), s.files,
                  s.kind == "xray-line" ? 1 : s.side, s.side);
    } else if (is_share_import(s)) {
      std::printf("%s: a share file of %ju bytes\n", s.kind.c_str(),
                  static_cast<std::uintmax_t>(fs::file_size(share_file)));
    } else if (mcp) {
      std::printf("%s: %u requests in one batch\n", s.kind.c_str(), s.files);
    } else if (s.kind == "surfaces") {
      std::printf("%s: one label asked %u times\n", s.kind.c_str(), s.files);
    } else if (s.kind == "surfaces-at-once" || s.kind.starts_with("headless-surfaces")) {
      std::printf("%s: %u requests at once, one label asked %u times each\n", s.kind.c_str(),
                  s.side, s.files);
    } else if (labels) {
      std::printf("%s: labels of %u x %u x %u declared\n", s.kind.c_str(), s.side, s.side, s.files);
    } else {
      std::printf("%s: %u images of %u x %u (%.0f MiB of samples each)\n", s.kind.c_str(), s.files,
                  s.side, s.side, 2.0 * s.side * s.side / kMiB);
    }
    if (!mcp && !labels && !service_run) {
      const long before = measure(argv[0], unbounded, share_file);
      std::printf("  %s: peak %ld MiB\n", is_share_import(s) ? "read whole" : "budget unbounded",
                  before);
    }
    const long after = measure(argv[0], s, run_dir);
    const long limit = static_cast<long>(budget_mib) + kFixedOverheadMiB;
    const bool within = after >= 0 && after <= limit;
    if (!within) ++over;
    std::printf("  budget %ju MiB: peak %ld MiB (%s budget + %ld MiB)\n",
                static_cast<std::uintmax_t>(budget_mib), after, within ? "within" : "OVER",
                kFixedOverheadMiB);
    std::fflush(stdout);
  }
  std::error_code ec;
  fs::remove_all(pattern, ec);
  return over == 0 ? 0 : 1;
}
