/*
 * Exercises label decoding and the /anatomy route under memory limits, with label files that are
 * tiny when compressed but large when unpacked, and with requests that repeat one surface many
 * times. The in-process cases set up a headless app in a work folder, save a segmentation, put
 * their own MemoryBudget into the state, send requests and then put the usual budget back. The
 * last case saves its data the same way, but drives a separate program through pipes and reads
 * that process's peak memory. Results are exit codes: 0 for a finished run, other numbers for the
 * stage that failed.
 */
#include "bench/memory/label_cases.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/base/app_state.h"
#include "app/headless/headless_app.h"
#include "app/scheme/scheme_router.h"
#include "app/top/setup.h"
#include "core/runtime/memory_budget.h"
#include "core/segmentation/nifti.h"
#include "core/workspace/workspace_store.h"
#include "protocol/text/base64.h"

namespace lumivane::bench {

namespace {

namespace seg = core::segmentation;
constexpr std::uint64_t kMiB = 1 << 20;
// Identity placement: one unit per voxel step along each axis, and zeros in the fourth column.
const seg::GridAffine kUnit{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};

// The gzip-compressed label file of side × side × slices zeros, deflated as it is made.
std::vector<std::uint8_t> zero_label_file(std::uint32_t side, std::uint32_t slices) {
  // A real one-voxel file supplies the header, so only the dimensions need patching below.
  const std::vector<std::uint8_t> one(1, 0);
  auto small = seg::write_nifti_volume({kUnit, 1, 1, 1}, std::span<const std::uint8_t>(one));
  // A single-file NIfTI-1 header is 348 bytes plus 4 extension bytes, with the voxels after it.
  // Inflation stops when these 352 bytes are full, which leaves the one voxel out.
  std::vector<std::uint8_t> header(352);
  z_stream in{};
  // Adding 16 to the window bits selects the gzip wrapper, here and for the deflate below.
  inflateInit2(&in, 15 + 16);
  in.next_in = small->data();
  in.avail_in = static_cast<uInt>(small->size());
  in.next_out = header.data();
  in.avail_out = static_cast<uInt>(header.size());
  inflate(&in, Z_NO_FLUSH);
  inflateEnd(&in);
  const std::int16_t dims[3] = {static_cast<std::int16_t>(side), static_cast<std::int16_t>(side),
                                static_cast<std::int16_t>(slices)};
  // dim[1] to dim[3] are 16-bit fields at offsets 42, 44 and 46, so side and slices may be at most
  // 32,767. For side 512 and 4 slices they hold 512, 512, 4.
  std::memcpy(header.data() + 42, dims, sizeof dims);

  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> out, chunk(1 << 16);
  // One slice of zeros is fed again for each slice, so the full volume is never held in memory
  // here.
  const std::vector<std::uint8_t> zeros(std::size_t{side} * side, 0);
  const auto feed = [&](std::span<const std::uint8_t> bytes, int flush) {
    z.next_in = const_cast<Bytef*>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    // A full output chunk means deflate may have more to give, so it is called again until it
    // leaves space over.
    do {
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      deflate(&z, flush);
      out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
    } while (z.avail_out == 0);
  };
  feed(header, Z_NO_FLUSH);
  // Z_FINISH goes with the last slice and writes the gzip trailer, so slices must be at least 1.
  for (std::uint32_t k = 0; k < slices; ++k) feed(zeros, k + 1 == slices ? Z_FINISH : Z_NO_FLUSH);
  deflateEnd(&z);
  return out;
}

// Gives nullopt when the setup fails. The state comes from `headless`, which callers keep alive
// for as long as they use the pointer. The environment variable set here is also inherited by a
// program started later.
std::optional<app::AppState*> set_up(app::HeadlessApp& headless, const std::filesystem::path& work) {
  app::StartupEnvironment env;
  env.data_dir = (work / "data").string();
  ::setenv("LUMIVANE_SECRETS", "file", 1);
  if (auto setup = app::setup_application(headless, env); !setup) return std::nullopt;
  return headless.state();
}

bool save_labels(app::AppState& state, const std::string& id, std::string labels) {
  workspace::Segmentation record;
  record.id = id;
  record.studyUID = "1.2.826.0.1.3680043.10.9";
  record.seriesId = "series-" + id;
  record.labels = std::move(labels);
  record.structures.resize(1);
  record.structures[0].id = "liver";
  return static_cast<bool>(core::workspace::save_segmentation_item(*state.library, record));
}

// /anatomy?source=`id`&surfaces=`surfaces`: its status, with the body's size or text.
int ask(app::AppState& state, const std::string& id, const std::string& surfaces) {
  const auto r = app::route_scheme_request(state, "/anatomy", "source=" + id + "&surfaces=" + surfaces);
  if (r.status == 200) {
    std::fprintf(stderr, "  %s: %zu bytes\n", id.c_str(), r.body.size());
  } else {
    // The body has no terminating zero to rely on, so its length is passed as the precision.
    std::fprintf(stderr, "  %s: %d %.*s\n", id.c_str(), r.status, static_cast<int>(r.body.size()),
                 reinterpret_cast<const char*>(r.body.data()));
  }
  return r.status;
}

}  // namespace

// Returns 0 whether or not the labels decode: a refusal is a valid outcome, and the printed line
// tells which one it was.
int run_label_reply(std::uint32_t side, std::uint32_t slices) {
  const std::string reply = text::encode_base64(zero_label_file(side, slices));
  std::fprintf(stderr, "  a reply of %zu base64 characters\n", reply.size());
  auto labels = seg::decode_stored_labels(reply, {"liver"});
  std::fprintf(stderr, "  %s\n", labels ? "decoded" : labels.error().message.c_str());
  return 0;
}

int run_anatomy_decodes(const std::filesystem::path& work, std::uint32_t side,
                        std::uint32_t slices, std::uint64_t budget_mib) {
  app::HeadlessApp headless;
  auto state = set_up(headless, work);
  if (!state) return 4;
  const std::string labels = text::encode_base64(zero_label_file(side, slices));
  if (!save_labels(**state, "seg-a", labels) || !save_labels(**state, "seg-b", labels)) return 5;
  // Both requests run one after the other against this one budget. It is destroyed before
  // `headless`, so decode_budget() is put back before the return. A refused request shows only in
  // the output of ask().
  core::runtime::MemoryBudget budget("Decoding this image", budget_mib * kMiB);
  (*state)->set_decode_budget(budget);
  for (const char* id : {"seg-a", "seg-b"}) ask(**state, id, "1:255.0.0");
  (*state)->set_decode_budget(core::runtime::decode_budget());
  return 0;
}

namespace {

// A saved segmentation "sphere": label 1 within `radius` voxels of the middle of 64³.
bool save_sphere(app::AppState& state, double radius) {
  constexpr std::uint64_t n = 64;
  std::vector<std::uint8_t> sphere(n * n * n, 0);
  // The middle of indices 0 to 63 is 31.5, and the first axis runs fastest: voxel (3, 2, 1) is at
  // (1 × 64 + 2) × 64 + 3 = 4227. With radius 10, the row j = k = 31 is set from i = 22 to 41.
  for (std::uint64_t k = 0; k < n; ++k)
    for (std::uint64_t j = 0; j < n; ++j)
      for (std::uint64_t i = 0; i < n; ++i)
        if (std::hypot(i - 31.5, j - 31.5, k - 31.5) < radius) sphere[(k * n + j) * n + i] = 1;
  auto file = seg::write_nifti_volume({kUnit, n, n, n}, std::span<const std::uint8_t>(sphere));
  return file && save_labels(state, "sphere", text::encode_base64(*file));
}

// Three repeats give "1:255.0.0,1:255.0.0,1:255.0.0"; 0 gives one surface, just as 1 does.
std::string repeated_surface(unsigned repeats) {
  std::string surfaces = "1:255.0.0";
  for (unsigned i = 1; i < repeats; ++i) surfaces += ",1:255.0.0";
  return surfaces;
}

}  // namespace

int run_repeated_surfaces(const std::filesystem::path& work, unsigned repeats,
                          std::uint64_t budget_mib) {
  app::HeadlessApp headless;
  auto state = set_up(headless, work);
  if (!state) return 4;
  if (!save_sphere(**state, 25)) return 5;
  core::runtime::MemoryBudget budget("Decoding this image", budget_mib * kMiB);
  (*state)->set_decode_budget(budget);
  ask(**state, "sphere", repeated_surface(repeats));
  (*state)->set_decode_budget(core::runtime::decode_budget());
  return 0;
}

int run_surfaces_at_once(const std::filesystem::path& work, unsigned repeats, unsigned requests,
                         std::uint64_t budget_mib) {
  app::HeadlessApp headless;
  auto state = set_up(headless, work);
  if (!state) return 4;
  if (!save_sphere(**state, 10)) return 5;
  // A budget of 0 stands for no practical limit.
  core::runtime::MemoryBudget budget("Decoding this image",
                                     budget_mib == 0 ? UINT64_MAX : budget_mib * kMiB);
  (*state)->set_decode_budget(budget);
  const std::string query = "source=sphere&surfaces=" + repeated_surface(repeats);
  std::atomic<unsigned> answered = 0;
  std::atomic<std::size_t> bytes = 0;
  {
    // The jthreads join at the end of this block, so the counters are final and no request is
    // running when the budget is put back.
    std::vector<std::jthread> callers;
    for (unsigned i = 0; i < requests; ++i) {
      callers.emplace_back([&] {
        const auto r = app::route_scheme_request(**state, "/anatomy", query);
        if (r.status == 200) {
          ++answered;
          bytes = r.body.size();
        }
        // The reply `r` stays alive during the sleep, so replies that finish close together occupy
        // memory at the same time.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      });
    }
  }
  std::fprintf(stderr, "  %u of %u answered, %zu bytes each\n", answered.load(), requests,
               bytes.load());
  (*state)->set_decode_budget(core::runtime::decode_budget());
  return answered == requests ? 0 : 6;
}

}  // namespace lumivane::bench

namespace lumivane::bench {

namespace {

// What the headless program's output said of one response line, read as it comes
// without holding the line: its start (everything before a body) and its length.
struct ResponseLine {
  std::string head;
  // Counts the whole line without its newline, including what `head` leaves out.
  std::uint64_t length = 0;
};

constexpr std::size_t kHeadBytes = 4096;

// Takes the first occurrence of the key, and the digits must follow it directly: "status":200
// gives 200, while a space after the colon gives nullopt.
std::optional<std::uint64_t> number_after(const std::string& head, std::string_view key) {
  const std::size_t at = head.find(key);
  if (at == std::string::npos) return std::nullopt;
  std::uint64_t value = 0;
  const char* from = head.data() + at + key.size();
  if (std::from_chars(from, head.data() + head.size(), value).ec != std::errc())
    return std::nullopt;
  return value;
}

// Whether the line is a 200 response whose body came whole: in base64 at the end of the
// line, or saved to its file (removed once measured).
bool answered_whole(const ResponseLine& line, const std::filesystem::path& saved) {
  const auto status = number_after(line.head, "\"status\":");
  const auto length = number_after(line.head, "\"bodyLength\":");
  // An absent status also compares unequal to 200, so a line without one fails here.
  if (status != 200 || !length || *length == 0) {
    std::fprintf(stderr, "  %.200s\n", line.head.c_str());
    return false;
  }
  const std::size_t body = line.head.find("\"body\":\"");
  // The 8 is the length of "body":" and the 2 covers the closing quote and brace, so the body must
  // be the last member. Padded base64 takes 4 characters per 3 bytes, rounded up: a bodyLength of
  // 10 needs 16.
  if (body != std::string::npos) return line.length - (body + 8) - 2 == (*length + 2) / 3 * 4;
  std::error_code ec;
  // On an error file_size returns the largest value instead of throwing, so a missing file counts
  // as not whole.
  const bool whole = std::filesystem::file_size(saved, ec) == *length;
  std::filesystem::remove(saved, ec);
  return whole && line.head.find("\"savedTo\"") != std::string::npos;
}

}  // namespace

int run_headless_surfaces(const std::filesystem::path& work, const std::filesystem::path& program,
                          unsigned repeats, unsigned requests, bool save_to) {
  {
    // This app ends its state and is destroyed before the program starts on the same data folder.
    app::HeadlessApp headless;
    auto state = set_up(headless, work);
    if (!state || !save_sphere(**state, 10)) return 5;
    headless.end_state();
  }
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return 3;
  const std::string data_dir = "LUMIVANE_DATA_DIR=" + (work / "data").string();
  ::putenv(const_cast<char*>(data_dir.c_str()));
  const pid_t pid = ::fork();
  // The child must close its copy of the write end of `in`, or its standard input would never
  // reach the end. If execl fails, the exit code 127 makes the parent return 7.
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // The lines are sent beside the reading, so that neither pipe waits on the other.
  std::jthread sender([&] {
    std::string lines;
    for (unsigned i = 0; i < requests; ++i) {
      lines += "{\"id\":" + std::to_string(i) +
               ",\"uri\":\"/anatomy?source=sphere&surfaces=" + repeated_surface(repeats) + "\"";
      if (save_to) lines += ",\"saveTo\":\"" + (work / std::to_string(i)).string() + "\"";
      lines += "}\n";
    }
    // write may take only part of the text, so the rest is sent again from where it stopped.
    // Closing the pipe afterwards tells the program that no more requests will come.
    for (std::string_view rest = lines; !rest.empty();) {
      const ssize_t n = ::write(in[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(in[1]);
  });
  unsigned answered = 0;
  ResponseLine line;
  std::vector<char> chunk(1 << 16);
  // Reading ends when the last write end of `out` is closed, which is why the parent closed its
  // own copy. Draining the pipe before wait4 keeps the program from blocking on a full one.
  for (ssize_t n; (n = ::read(out[0], chunk.data(), chunk.size())) > 0;) {
    for (std::string_view rest(chunk.data(), static_cast<std::size_t>(n)); !rest.empty();) {
      const std::size_t end = rest.find('\n');
      const std::string_view part = rest.substr(0, end);
      if (line.head.size() < kHeadBytes)
        line.head.append(part.substr(0, kHeadBytes - line.head.size()));
      line.length += part.size();
      // A line without its newline yet carries over in `line` to the next chunk.
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
      if (line.head.starts_with("{\"type\":\"response\"")) {
        // The id leads back to the file name that the sender gave as saveTo for that request.
        const auto id = number_after(line.head, "\"id\":");
        if (id && answered_whole(line, work / std::to_string(*id))) ++answered;
      }
      line = {};
    }
  }
  ::close(out[0]);
  int status = 0;
  struct rusage usage {};
  // wait4 reports the usage of this one child. Linux gives ru_maxrss in KiB, so 262,144 prints as
  // 256 MiB.
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return 7;
  std::fprintf(stderr, "  %u of %u answered whole %s; the program's peak %ld MiB\n", answered,
               requests, save_to ? "in their files" : "on standard output", usage.ru_maxrss / 1024);
  return answered == requests ? 0 : 6;
}

}  // namespace lumivane::bench
