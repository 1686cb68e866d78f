/*
 * Runs pack installs against a loopback HTTPS server that can cut, shorten, stall or mislabel its
 * answers. A test queues a body and its faults with serve(), lists the file in catalog_ with
 * add_pack() or by hand, and calls run(), which gives a PackJob the store, the catalogue, the
 * client and the stop flag. The handler records each Range header while the job writes to the
 * store folder and reports progress into updates_. The tests then compare four things: the
 * outcome, the files on disk, the recorded ranges and the updates. Handlers, jobs and cancelling
 * threads overlap, so each side guards its records with its own mutex.
 */
#include "core/local/pack_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "core/net/clients.h"
#include "tests/core/local/local_fixture.h"
#include "tests/core/net/test_servers.h"

namespace lumivane::core::local {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::file_entry;
using testing::StoreDir;

// A download host on the loopback interface, over TLS with the test authority, that
// misbehaves on request: each request for /f/<name> takes the next fault queued for
// that file (the last one repeats) and its Range header is recorded.
class FaultServer {
 public:
  // A fault changes one answer, not the stored body, so a later request for the same file can
  // still be answered honestly. That lets a queue such as cut, honest describe a failure and the
  // recovery from it.
  enum class Fault {
    honest,        // 200, or 206 from the asked offset
    ignore_range,  // 200 with the whole file, whatever was asked
    wrong_range,   // 206 that says it starts at 0, with the whole file
    cut,           // half of what is due, then the connection closes
    short_by_one,  // a complete answer without the file's last byte
    extra_byte,    // the whole file and one byte more
    not_found,     // 404
    slow,          // honest, after 300 ms
    stall,         // the first 100 bytes, then nothing until the server ends
  };

  FaultServer() {
    // The library would cut bodies to the asked range itself; these answers are ours.
    server_.routes().set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
      // The handler is given a const request, so the parsed ranges can only be cleared through a
      // cast. The Range header itself stays, and answer() still reads it; Unhandled then passes
      // the request on to the route below.
      const_cast<httplib::Request&>(req).ranges.clear();
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server_.routes().Get(R"(/f/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      answer(req.matches[1], req.get_header_value("Range"), res);
    });
    server_.start();
  }
  // The body runs before any member is destroyed, so a handler stalled in its 10 ms polling loop
  // sees the flag and returns while server_ still exists.
  ~FaultServer() { released_ = true; }

  // Serving a name again replaces its whole record. The recorded ranges start empty, and as their
  // number selects the fault, the queue starts again from its first entry.
  void serve(const std::string& name, std::string body, std::vector<Fault> faults) {
    std::lock_guard lock(mutex_);
    files_[name] = {std::move(body), std::move(faults), {}};
  }
  // Returns a copy, because handlers may add to the list while a test reads it. A name that was
  // never served gives an empty list.
  std::vector<std::string> ranges(const std::string& name) {
    std::lock_guard lock(mutex_);
    return files_[name].ranges;
  }
  int port() const { return server_.port(); }

 private:
  struct File {
    std::string body;
    std::vector<Fault> faults;
    std::vector<std::string> ranges;
  };

  void answer(const std::string& name, const std::string& range, httplib::Response& res) {
    std::string body;
    Fault fault = Fault::not_found;
    {
      std::lock_guard lock(mutex_);
      File& f = files_[name];
      // The number of requests already recorded is the index, held at the last fault. With {cut,
      // honest}, requests 1, 2 and 3 take cut, honest and honest. The range must therefore be
      // recorded after this line, or the first request would skip a fault. A file with no faults
      // stays at not_found.
      if (!f.faults.empty()) fault = f.faults[std::min(f.ranges.size(), f.faults.size() - 1)];
      f.ranges.push_back(range);
      body = f.body;
    }
    const std::size_t size = body.size();
    // stoul stops at the first character that is not a digit, so "bytes=2500-" gives 2500. A
    // request without the header starts at 0.
    std::size_t offset = range.starts_with("bytes=") ? std::stoul(range.substr(6)) : 0;
    if (fault == Fault::slow) std::this_thread::sleep_for(300ms);
    if (fault == Fault::ignore_range || fault == Fault::extra_byte || offset > size) offset = 0;
    if (fault == Fault::not_found) {
      res.status = 404;
      return;
    }
    std::string due = body.substr(offset);
    // The last byte is dropped from what is due, not from the stored body. The content length
    // matches the shortened answer, so the transfer itself looks complete and only the file's size
    // shows that a byte is absent.
    if (fault == Fault::short_by_one) due.pop_back();
    if (fault == Fault::extra_byte) due += '!';
    if (offset > 0 || fault == Fault::wrong_range) {
      res.status = 206;
      const std::size_t start = fault == Fault::wrong_range ? 0 : offset;
      if (fault == Fault::wrong_range) due = body;
      // The end and the total come from the stored body even when the answer is shorter. From
      // offset 2500 of 5000 bytes the header reads "bytes 2500-4999/5000".
      res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                          std::to_string(size - 1) + "/" + std::to_string(size));
    }
    if (fault == Fault::cut || fault == Fault::stall) {
      // The provider below announces the full length due but sends only this many bytes. A cut
      // answer for 5000 bytes sends 2500 and closes, which the client can tell from a finished
      // transfer.
      const std::size_t sent = fault == Fault::cut ? due.size() / 2 : 100;
      res.set_content_provider(
          due.size(), "application/octet-stream",
          [this, due, sent, fault](std::size_t at, std::size_t, httplib::DataSink& sink) {
            // The first call sends the piece; the next one comes with `at` past 0 and returns
            // false, which ends the connection. A stalled answer waits in that second call before
            // it does so.
            if (at == 0) return sink.write(due.data(), sent);
            while (fault == Fault::stall && !released_) std::this_thread::sleep_for(10ms);
            return false;
          });
      return;
    }
    res.set_content(due, "application/octet-stream");
  }

  testing::LoopbackServer server_{testing::TestCa::get()};
  std::mutex mutex_;
  std::map<std::string, File> files_;
  std::atomic<bool> released_{false};
};

// Stand-ins for the download hosts, as in the client's own download tests.
constexpr std::array<std::string_view, 1> kDownload{"files.test.example"};
constexpr std::array<std::string_view, 0> kRedirect{};
// The same lists go to the client's redirect policy and to each job, so files.test.example is the
// one host a test can download from.
const core::net::DownloadHosts kHosts{kDownload, kRedirect};

// The i / 251 term keeps the pattern from repeating every 256 bytes. With seed 'a' (97), byte 0 is
// 97 but byte 256 is 97 + 1792 + 1, which is 98 after the cast. Bytes joined at a wrong offset
// therefore change the content, even when they are off by 256.
std::string file_body(std::size_t size, char seed) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(seed + i * 7 + i / 251);
  return body;
}

class PackJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::TestCa::get().ok())
        << "the openssl tool could not make the test authority";
    auto built = core::net::http_client_builder_for(core::net::NetPurpose::ModelDownload)
                     .redirects(core::net::download_redirect_policy(kHosts))
                     .ca_bundle(testing::TestCa::get().ca_file())
                     .connect_to("::127.0.0.1:" + std::to_string(server_.port()))
                     .build();
    // A fatal failure in SetUp makes googletest skip the test body, so run() does not dereference
    // an empty client_.
    ASSERT_TRUE(built) << built.error();
    client_.emplace(std::move(*built));
    // Tests hold references to the records they add.
    catalog_.packs.reserve(32);
    // Growing past the reserved room would move the elements and leave those references dangling.
    // The largest test here adds seven packs and seven parts; one that adds more than 32 must
    // raise both numbers.
    catalog_.parts.reserve(32);
  }

  // A pack of one part, installed as `install`, with these files.
  const Pack& add_pack(const std::string& id, std::vector<FileEntry> files,
                       InstallKind install = InstallKind::none) {
    // The part and the pack share one id, and the pack names its part by that id, so ids must
    // differ within a test.
    catalog_.parts.push_back(testing::part(id, install, std::move(files)));
    catalog_.packs.push_back(testing::pack(id, {id}));
    return catalog_.packs.back();
  }

  // By default the free space is unknown, and downloads go ahead all the same; the refusal test
  // passes a number instead. The 10 ms back-off keeps retries short, and the cancel test raises it
  // to have time to interrupt the pause.
  Outcome run(
      const Pack& pack, std::chrono::milliseconds backoff = 10ms,
      FreeSpace free = [](const fs::path&) { return std::nullopt; }) {
    const PackJob job{dir_.store(),
                      catalog_,
                      pack,
                      dir_.store().modelsDir,
                      stop_,
                      *client_,
                      [this](const ProgressUpdate& u) {
                        // Two jobs can run at once on separate threads, as in the shared file
                        // test, and both report here.
                        std::lock_guard lock(mutex_);
                        updates_.push_back(u);
                      },
                      kHosts,
                      std::move(free),
                      backoff};
    return run_pack_install(job);
  }

  std::vector<ProgressUpdate> updates() {
    std::lock_guard lock(mutex_);
    return updates_;
  }
  fs::path final_path(const FileEntry& f) const { return *downloaded_file_path(dir_.store(), f); }
  // The first file of the pack's first part.
  const FileEntry& pack_file(const Pack& pack) const {
    // Needs a pack whose first part is in catalog_ with at least one file; nothing is checked
    // before the dereferences.
    return find_part(catalog_, pack.parts.front())->files.begin()->second.front();
  }

  StoreDir dir_;
  FaultServer server_;
  // Optional because it can only be built in SetUp, once server_ has a port. Declared after
  // server_, it is destroyed before it.
  std::optional<core::net::HttpClient> client_;
  Catalog catalog_;
  // Shared by every run() of a test and not reset, so a job started after a cancel would see the
  // flag already set.
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<ProgressUpdate> updates_;
};

using Fault = FaultServer::Fault;

TEST_F(PackJobTest, ResumesAfterACut) {
  const std::string body = file_body(5000, 'a');
  // The first answer breaks off after 2500 of 5000 bytes. The job keeps them in the partial file
  // and asks for "bytes=2500-", and the honest 206 supplies the other 2500.
  server_.serve("a.bin", body, {Fault::cut, Fault::honest});
  const Pack& pack = add_pack("a", {file_entry("a.bin", body)});

  ::testing::internal::CaptureStderr();
  const Outcome r = run(pack);
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.failure.message;
  EXPECT_EQ(lumivane::testing::read_text(final_path(pack_file(pack))), body);
  EXPECT_FALSE(fs::exists(partial_file_path(final_path(pack_file(pack)))));
  EXPECT_EQ(server_.ranges("a.bin"), (std::vector<std::string>{"", "bytes=2500-"}));
  EXPECT_NE(diagnostics.find("download of a.bin interrupted (the connection failed); resuming, "
                             "attempt 1 of 3\n"),
            std::string::npos)
      << diagnostics;

  // The kept bytes were hashed again before the rest was asked for.
  const auto u = updates();
  const auto verifying = std::find_if(u.begin(), u.end(), [](const ProgressUpdate& p) {
    return p.kind == ProgressUpdate::Kind::Verifying;
  });
  ASSERT_NE(verifying, u.end());
  EXPECT_EQ(verifying->detail, "a.bin");
  EXPECT_EQ(u.back().kind, ProgressUpdate::Kind::Verifying);
  // The search runs from the end because a Verifying update follows the last Downloading one. Its
  // count covers the kept 2500 bytes as well as the 2500 just fetched, so it reaches 5000.
  const auto last_bytes = std::find_if(u.rbegin(), u.rend(), [](const ProgressUpdate& p) {
    return p.kind == ProgressUpdate::Kind::Downloading;
  });
  EXPECT_EQ(last_bytes->done, 5000u);
  EXPECT_EQ(last_bytes->total, 5000u);
}

TEST_F(PackJobTest, FaultsOfOneFile) {
  const std::string body = file_body(5000, 'b');
  using K = core::FailureKind;
  // Expected when each answer lacks the last byte. The first leaves 4999 bytes; each "bytes=4999-"
  // is then due one byte, which is dropped, so nothing arrives. After the first request and three
  // resumptions the job gives up and keeps the 4999 bytes.
  const std::string stopped_early =
      "The download stopped (the connection closed early). Check the connection and press Resume.";
  const struct Case {
    const char* what;
    // What a partial file is worth depends on the answer. The 1000 'x' bytes are wrong, so success
    // proves that a 200 replaces them instead of being appended. A file of 5002 bytes is too long
    // to resume, so the request carries no range. A 404 leaves the 10 bytes in place.
    std::optional<std::string> partial;  // on disk before the job
    // An empty list makes the server answer 404, so the already complete case can only succeed
    // without a request.
    std::vector<Fault> faults;
    core::Failure failure;  // an empty sentence for success
    std::vector<std::string> ranges;
    std::optional<std::size_t> partial_after;  // size of the ".part" file left
  } cases[] = {
      {"200 to a range request",
       std::string(1000, 'x'),
       {Fault::ignore_range},
       {},
       {"bytes=1000-"},
       std::nullopt},
      {"a wrong Content-Range",
       body.substr(0, 1000),
       {Fault::wrong_range, Fault::honest},
       {},
       {"bytes=1000-", ""},
       std::nullopt},
      {"one byte short",
       std::nullopt,
       {Fault::short_by_one},
       {K::unreachable, stopped_early},
       {"", "bytes=4999-", "bytes=4999-", "bytes=4999-"},
       4999},
      {"one byte extra",
       std::nullopt,
       {Fault::extra_byte},
       {K::invalid_data, "The download did not match its checksum, so it was deleted. Try again."},
       {""},
       std::nullopt},
      {"not found",
       body.substr(0, 10),
       {Fault::not_found},
       {K::refused, "The server answered HTTP 404. Try again later."},
       {"bytes=10-"},
       10},
      {"already complete as a partial file", body, {}, {}, {}, std::nullopt},
      {"a partial file longer than the file", body + "zz", {Fault::honest}, {}, {""}, std::nullopt},
  };
  // A separate file name for each case keeps one case's partial file and recorded ranges out of
  // the next.
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "case" + std::to_string(n++) + ".bin";
    server_.serve(name, body, c.faults);
    const Pack& pack = add_pack(name, {file_entry(name, body)});
    const FileEntry& f = pack_file(pack);
    if (c.partial) dir_.put_partial(f, *c.partial);

    ::testing::internal::CaptureStderr();
    const Outcome r = run(pack);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.ok(), c.failure.message.empty()) << c.what;
    if (!r.ok()) EXPECT_EQ(r.failure, c.failure) << c.what;
    EXPECT_EQ(server_.ranges(name), c.ranges) << c.what;
    // The final name appears only after success; a failed download leaves at most the partial
    // file.
    EXPECT_EQ(fs::exists(final_path(f)), c.failure.message.empty()) << c.what;
    if (r.ok()) {
      EXPECT_EQ(lumivane::testing::read_text(final_path(f)), body) << c.what;
    }
    const fs::path partial = partial_file_path(final_path(f));
    EXPECT_EQ(fs::exists(partial), c.partial_after.has_value()) << c.what;
    if (c.partial_after) {
      EXPECT_EQ(fs::file_size(partial), *c.partial_after) << c.what;
    }
  }
}

TEST_F(PackJobTest, RefusesBeforeFetchingAnything) {
  const std::string body = file_body(100, 'c');
  FileEntry unrecorded = file_entry("u.bin", body);
  unrecorded.sha256.reset();
  const Pack& no_digest = add_pack("no-digest", {unrecorded});
  const Pack& plain =
      add_pack("plain", {file_entry("p.bin", body, "http://files.test.example/f/")});
  const Pack& elsewhere =
      add_pack("elsewhere", {file_entry("e.bin", body, "https://elsewhere.example/f/")});
  const Pack& windows = catalog_.packs.emplace_back(testing::pack("windows", {"win"}));
  catalog_.parts.push_back(
      testing::part("win", InstallKind::none, {file_entry("w.bin", body)}, "windows-x86_64"));
  FileEntry huge = file_entry("huge.bin", "");
  // The recorded size alone drives the space check, so no such body is needed. Of 1,500,000,000
  // free bytes, 500,000,000 would remain, and that is too little for the margin.
  huge.bytes = 1'000'000'000;
  const Pack& big = add_pack("big", {huge});
  using K = core::FailureKind;

  const struct {
    const Pack& pack;
    core::Failure failure;
  } cases[] = {
      {no_digest,
       {K::refused,
        "no-digest pack cannot be downloaded by this version: the catalogue does not yet record "
        "the address and checksum of u.bin."}},
      {plain, {K::refused, "The download address was refused: downloads use HTTPS only."}},
      {elsewhere,
       {K::refused,
        "The download address was refused: elsewhere.example is not an allowed download host."}},
      {windows, {K::refused, "windows pack is not available for this computer (linux-x86_64)."}},
      // There would be room for the file itself, but not for the margin beside it.
      {big, {K::storage, "Not enough free space: 1.0 GB needed, 1.5 GB free on this disk."}},
  };
  for (const auto& c : cases) {
    // All cases get the same free space, ample for the 100-byte bodies, so only the big pack can
    // be refused for lack of it.
    const Outcome r = run(c.pack, 10ms, [](const fs::path&) { return 1'500'000'000ull; });
    EXPECT_EQ(r.failure, c.failure) << c.failure.message;
  }
  for (const char* name : {"u.bin", "p.bin", "e.bin", "w.bin", "huge.bin"}) {
    // The handler records a request even for a name that was never served, so an empty list means
    // none reached it.
    EXPECT_TRUE(server_.ranges(name).empty()) << name;
  }
}

TEST_F(PackJobTest, ASharedFileIsDownloadedOnce) {
  const std::string shared = file_body(3000, 'd');
  // The 300 ms delay makes it likely that the second job asks for the file while the first is
  // still fetching it. Without coordination between the jobs, two requests would be recorded.
  server_.serve("shared.bin", shared, {Fault::slow});
  server_.serve("one.bin", "one", {Fault::honest});
  server_.serve("two.bin", "two", {Fault::honest});
  const FileEntry shared_file = file_entry("shared.bin", shared);
  catalog_.parts = {testing::part("server", InstallKind::none, {shared_file}),
                    testing::part("one", InstallKind::none, {file_entry("one.bin", "one")}),
                    testing::part("two", InstallKind::none, {file_entry("two.bin", "two")})};
  catalog_.packs = {testing::pack("one", {"server", "one"}),
                    testing::pack("two", {"server", "two"})};

  Outcome first, second;
  std::thread a([&] { first = run(catalog_.packs[0]); });
  std::thread b([&] { second = run(catalog_.packs[1]); });
  a.join();
  b.join();
  EXPECT_TRUE(first.ok()) << first.failure.message;
  EXPECT_TRUE(second.ok()) << second.failure.message;
  EXPECT_EQ(server_.ranges("shared.bin").size(), 1u);
  EXPECT_EQ(lumivane::testing::read_text(final_path(shared_file)), shared);
}

TEST_F(PackJobTest, CancelDuringABackOffEndsAtOnce) {
  const std::string body = file_body(4000, 'e');
  server_.serve("e.bin", body, {Fault::cut});
  const Pack& pack = add_pack("e", {file_entry("e.bin", body)});

  // Written by the cancelling thread and read only after join(), so it needs no lock.
  std::chrono::steady_clock::time_point cancelled;
  std::thread cancel([&] {
    while (server_.ranges("e.bin").empty()) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(300ms);  // the cut attempt has failed; the pause runs
    cancelled = std::chrono::steady_clock::now();
    stop_ = true;
  });
  ::testing::internal::CaptureStderr();
  // The 10 s pause is far longer than the 1 s allowed below, so a job that slept through it would
  // fail the test.
  const Outcome r = run(pack, 10s);
  const auto ended = std::chrono::steady_clock::now();
  ::testing::internal::GetCapturedStderr();
  cancel.join();
  EXPECT_EQ(r.kind, Outcome::Kind::stopped);
  EXPECT_LT(ended - cancelled, 1s);  // about 50 ms; loose for a busy machine
  EXPECT_EQ(server_.ranges("e.bin").size(), 1u);
  EXPECT_TRUE(fs::exists(partial_file_path(final_path(pack_file(pack)))));
}

TEST_F(PackJobTest, CancelDuringATransferKeepsThePartialFile) {
  const std::string body = file_body(4000, 'f');
  server_.serve("f.bin", body, {Fault::stall});
  const Pack& pack = add_pack("f", {file_entry("f.bin", body)});
  std::thread cancel([&] {
    while (server_.ranges("f.bin").empty()) std::this_thread::sleep_for(5ms);
    // Gives the 100 bytes time to reach the partial file, whose exact size is checked below. The
    // server then stays silent, so the job must notice the flag with no data arriving.
    std::this_thread::sleep_for(200ms);
    stop_ = true;
  });
  const Outcome r = run(pack);
  cancel.join();
  EXPECT_EQ(r.kind, Outcome::Kind::stopped);
  EXPECT_EQ(r.failure, core::Failure::stopped());
  EXPECT_EQ(fs::file_size(partial_file_path(final_path(pack_file(pack)))), 100u);
}

TEST_F(PackJobTest, DownloadsInstallsAndVerifies) {
  const std::string archive = testing::make_archive(
      false, {{"llama/llama-server", testing::ArchiveEntry::Type::file, "#!/bin/true\n", 0755}});
  server_.serve("llama.tar.gz", archive, {Fault::honest});
  const Pack& pack = add_pack("llama", {file_entry("llama.tar.gz", archive)}, InstallKind::unpack);
  const Part& part = catalog_.parts.back();

  const Outcome r = run(pack);
  ASSERT_TRUE(r.ok()) << r.failure.message;
  EXPECT_EQ(pack_state(dir_.store(), pack, catalog_).state, PackInstallState::installed);
  EXPECT_EQ(lumivane::testing::read_text(part_dir(dir_.store(), "llama") / "llama/llama-server"),
            "#!/bin/true\n");
  const auto u = updates();
  ASSERT_FALSE(u.empty());
  // An unpacked part ends with Installing, where a plain file ends with Verifying.
  EXPECT_EQ(u.back().kind, ProgressUpdate::Kind::Installing);
  EXPECT_EQ(u.back().detail, "llama part");

  // A second job finds everything in place: no request, no update.
  updates_.clear();
  EXPECT_TRUE(run(pack).ok());
  EXPECT_EQ(server_.ranges("llama.tar.gz").size(), 1u);
  EXPECT_TRUE(updates().empty());

  // The verification pass finds the file that changed on disk.
  std::vector<std::string> verified;
  auto clean = verify_pack_files(dir_.store(), catalog_, pack, stop_,
                                 [&](const std::string& name) { verified.push_back(name); });
  ASSERT_TRUE(clean);
  EXPECT_TRUE(clean->mismatched.empty());
  EXPECT_EQ(verified, std::vector<std::string>{"llama.tar.gz"});
  std::string changed = archive;
  // Flipping one bit keeps the size, so only the checksum can reveal the change.
  changed[changed.size() / 2] ^= 0x20;
  lumivane::testing::write_file(final_path(pack_file(pack)), changed);
  auto found = verify_pack_files(dir_.store(), catalog_, pack, stop_, {});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->mismatched, std::vector<std::string>{"llama.tar.gz"});
  // A mismatch removes the downloaded file and also the marker of the part unpacked from it, so
  // neither is left to pass for intact.
  EXPECT_FALSE(fs::exists(final_path(pack_file(pack))));
  EXPECT_FALSE(fs::exists(part_marker_path(dir_.store(), part.id)));
}

}  // namespace
}  // namespace lumivane::core::local
