/*
 * Exercises the encrypted share file from sealing to import: bytes are sealed in memory, opened
 * whole or by ranged reads, exchanged with a Python peer, and imported from disk into a library.
 * The layout is pinned by literal byte offsets, so a change to a header field breaks several tests
 * at once. The damage cases also fix the order in which an opener reports problems: the file's
 * structure first, then the key's text, then decryption. Files that fail must leave the library
 * folder as it was.
 */
#include "core/workspace/share_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/archive/zip_writer.h"
#include "core/dicom/parse.h"
#include "core/library/study_library.h"
#include "core/workspace/share_transfer.h"
#include "protocol/workspace/archive_manifest.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace lumivane::core::workspace {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kMiB8 = 8'388'608;
// The error texts are compared word for word, so rewording a message in the library means changing
// it here too. The first three concern the file's structure, kBadKey the text of the key, and
// kCannotDecrypt whatever only decryption can notice.
const std::string kNotShare = "This is not an encrypted Lumivane workspace file.";
const std::string kIncomplete = "This workspace is incomplete.";
const std::string kPart = "A workspace part is incomplete.";
const std::string kBadKey = "This workspace key is incomplete. Ask its creator for the full key.";
const std::string kCannotDecrypt =
    "This workspace could not be decrypted. Use the original complete file and key.";

// The bytes repeat every 256 positions, since 31 is odd, and 8 MiB is a multiple of 256. Full
// chunks of one pattern therefore hold identical plain bytes.
Bytes pattern(std::uint64_t size, std::uint8_t seed = 1) {
  Bytes b(size);
  for (std::uint64_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return b;
}

// Each byte is widened before its shift, as a plain byte would be promoted to int and a high one
// shifted by 24 could reach the sign bit.
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
         std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// The stream is a temporary, so it is flushed and closed when the statement ends and the next
// reader sees the whole file.
void write(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

TEST(ShareFile, SizesAreThoseOfTheFormat) {
  // A file is 129 fixed bytes, 4 bytes of stored length per chunk, 28 bytes that seal the header,
  // then the chunks, each 28 bytes longer than its plain bytes. One plain byte gives 129 + 4 + 28
  // + 29 = 190. One byte over 8 MiB adds a second chunk: 4 more bytes of length and 29 of chunk.
  const struct {
    std::uint64_t plain;
    std::uint64_t file;
    std::vector<std::uint32_t> stored;
  } cases[] = {
      {1, 190, {29}}, {kMiB8, 8'388'797, {8'388'636}}, {kMiB8 + 1, 8'388'830, {8'388'636, 29}}};
  for (const auto& c : cases) {
    const Bytes plain = pattern(c.plain);
    auto sealed = encrypt_share_file(plain);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(sealed->file.size(), c.file);
    EXPECT_EQ(sealed->key.size(), 43u);
    // The chunk count sits at offset 125, with the list of stored lengths right behind it at 129.
    EXPECT_EQ(be32(sealed->file, 125), c.stored.size());
    for (std::size_t i = 0; i < c.stored.size(); ++i)
      EXPECT_EQ(be32(sealed->file, 129 + 4 * i), c.stored[i]);
    EXPECT_EQ(*open_share_file(sealed->file, sealed->key), plain);
  }
  EXPECT_EQ(encrypt_share_file({}).error(), "There is no workspace to encrypt.");
}

TEST(ShareFile, AReadPastTheArchivesEndIsRefused) {
  // Two chunks, the second short: a read in it past the end must not run off its copy.
  const Bytes plain = pattern(kMiB8 + 100);
  auto sealed = encrypt_share_file(plain);
  ASSERT_TRUE(sealed) << sealed.error();
  const core::archive::MemoryZipSource source(sealed->file);
  auto opened = OpenedShare::open(source, sealed->key);
  ASSERT_TRUE(opened) << opened.error();
  Bytes out(64);
  // The read covers offsets 36 to 99 of the 100 bytes in the second chunk and so ends exactly at
  // the archive's end. Starting at 37 needs one byte too many, and 200 starts past the end; both
  // are refused rather than shortened.
  EXPECT_TRUE((*opened)->read_at(kMiB8 + 36, out));
  EXPECT_EQ(out, Bytes(plain.end() - 64, plain.end()));
  EXPECT_FALSE((*opened)->read_at(kMiB8 + 37, out));
  EXPECT_FALSE((*opened)->read_at(kMiB8 + 200, out));
}

TEST(ShareFile, TooLargeIsRefusedBeforeAnyRandomByteAndARandomFailureFailsClosed) {
  const std::size_t size = kMaxSharePlainBytes + 1;
  // Untouched pages of an anonymous mapping cost nothing.
  void* big = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(big, MAP_FAILED);
  // Counts the draws to show that the size check comes first: no key or nonce may be drawn for an
  // input that will be refused.
  int draws = 0;
  const RandomSource counting = [&](std::span<std::uint8_t> out) {
    ++draws;
    return system_random_source(out);
  };
  EXPECT_EQ(encrypt_share_file({static_cast<const std::uint8_t*>(big), size}, counting).error(),
            "Workspace archive exceeds the library size limit.");
  EXPECT_EQ(draws, 0);
  ::munmap(big, size);

  // Exactly one draw fails in each round, by its index, and the others succeed. An error for index
  // 4 also shows that sealing even ten bytes takes at least five draws, and that the result of
  // each of these is checked.
  for (int fail_at : {0, 1, 2, 3, 4}) {
    int calls = 0;
    const RandomSource failing = [&](std::span<std::uint8_t> out) {
      return calls++ != fail_at && system_random_source(out);
    };
    EXPECT_EQ(encrypt_share_file(pattern(10), failing).error(),
              "The workspace could not be encrypted.")
        << fail_at;
  }
}

TEST(ShareFile, KeyTexts) {
  const ShareKey key = *parse_share_key(std::string(42, 'A') + "A");
  EXPECT_EQ(key, ShareKey{});
  ShareKey sample;
  // Distinct byte values, so that a byte lost or moved in the round trip through text would show.
  for (std::size_t i = 0; i < sample.size(); ++i) sample[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const std::string good = share_key_text(sample);
  // A key is 43 characters of 6 bits, 258 bits for 32 bytes, so the last character has two spare
  // low bits that must be zero. "E" is 4, binary 000100, and passes; "B" is 1 and does not.
  // Whitespace around the key is dropped, even a no-break space, but padding and the "+" and "/"
  // of ordinary base64 are refused.
  const struct {
    std::string text;
    bool ok;
  } cases[] = {{good, true},
               {" \n\t" + good + "\r\n\u00a0", true},
               {good.substr(0, 42), false},
               {good + "A", false},
               {good.substr(0, 42) + "=", false},
               {good.substr(0, 42) + "+", false},
               {good.substr(0, 42) + "/", false},
               {std::string(42, 'A') + "B", false},  // stray low bits
               {std::string(42, 'A') + "E", true},
               {"", false}};
  for (const auto& c : cases) {
    auto parsed = parse_share_key(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
    if (!parsed) {
      EXPECT_EQ(parsed.error(), kBadKey);
    }
  }
  EXPECT_EQ(share_key_text(*parse_share_key(good)), good);
}

TEST(ShareFile, EveryDamageIsReportedInItsOrder) {
  const Bytes plain = pattern(2 * kMiB8, 3);
  const auto a = *encrypt_share_file(plain);
  const auto b = *encrypt_share_file(plain);
  // Sealing the same bytes twice must give another file and another key, which the wrong-key and
  // foreign-chunk cases below depend on.
  EXPECT_NE(a.file, b.file);
  EXPECT_NE(a.key, b.key);
  // With two chunks the length list ends at 137, the header's seal at 165, and the second chunk
  // starts at 165 + 8388608 + 28 = 8388801. Within a chunk, 12 bytes of nonce come before the
  // ciphertext and the tag comes last.
  const std::size_t header_end = 129 + 8, first = header_end + 28, second = first + kMiB8 + 28;
  auto flipped = [&](std::size_t at) {
    Bytes f = a.file;
    f[at] ^= 1;
    return f;
  };
  // Writes big-endian, the counterpart of be32, and like `flipped` works on a copy so that the
  // cases stay independent.
  auto set32 = [&](std::size_t at, std::uint32_t v) {
    Bytes f = a.file;
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    return f;
  };
  // Both chunks hold the same plain bytes, so a swap that went unnoticed would even yield the
  // right archive. Only a chunk bound to its position makes this case fail.
  Bytes swapped = a.file;
  std::memcpy(swapped.data() + first, a.file.data() + second, kMiB8 + 28);
  std::memcpy(swapped.data() + second, a.file.data() + first, kMiB8 + 28);
  Bytes foreign = a.file;
  std::memcpy(foreign.data() + second, b.file.data() + second, kMiB8 + 28);
  Bytes other_id = a.file;
  // Picks whichever letter differs from the present one, so the id really changes but keeps a
  // valid form. The upper-case id, by contrast, is already refused by its form.
  other_id[12] = other_id[12] == 'a' ? 'b' : 'a';
  Bytes upper_id = a.file;
  upper_id[12] = 'A';
  Bytes longer = a.file;
  longer.push_back(0);
  const Bytes shorter(a.file.begin(), a.file.end() - 1);
  // Cutting at 128 leaves less than the fixed 129 bytes, so the file is not recognised at all;
  // cutting at 160 keeps the length list but ends inside the header's seal, so it counts as
  // incomplete. Offset 133 is the second chunk's stored length. The case with both a short file
  // and a bad key expects the file's error, which shows that the structure is checked before the
  // key.
  const struct {
    std::string name;
    Bytes file;
    std::string key;
    std::string want;
  } cases[] = {
      {"magic", flipped(0), a.key, kNotShare},
      {"short", Bytes(a.file.begin(), a.file.begin() + 128), a.key, kNotShare},
      {"version 0", set32(8, 0), a.key,
       "This encrypted workspace was made by a newer version of Lumivane."},
      {"version 2", set32(8, 2), a.key,
       "This encrypted workspace was made by a newer version of Lumivane."},
      {"upper-case id", upper_id, a.key, kNotShare},
      {"chunk size", set32(121, 1), a.key, kNotShare},
      {"count", set32(125, 3), a.key, kNotShare},
      {"length", flipped(120), a.key, kNotShare},
      {"header cut", Bytes(a.file.begin(), a.file.begin() + 160), a.key, kIncomplete},
      {"stored length", set32(133, 30), a.key, kPart},
      {"one byte more", longer, a.key, kIncomplete},
      {"one byte less", shorter, a.key, kIncomplete},
      {"incomplete key", a.file, a.key.substr(1), kBadKey},
      {"damaged file and bad key", shorter, "x", kIncomplete},
      {"wrong key", a.file, b.key, kCannotDecrypt},
      {"changed id", other_id, a.key, kCannotDecrypt},
      {"header nonce", flipped(header_end), a.key, kCannotDecrypt},
      {"header tag", flipped(header_end + 20), a.key, kCannotDecrypt},
      {"chunk nonce", flipped(first), a.key, kCannotDecrypt},
      {"ciphertext", flipped(first + 12 + 1000), a.key, kCannotDecrypt},
      {"chunk tag", flipped(second - 1), a.key, kCannotDecrypt},
      {"swapped chunks", swapped, a.key, kCannotDecrypt},
      {"a chunk of another file", foreign, a.key, kCannotDecrypt},
  };
  for (const auto& c : cases) {
    auto opened = open_share_file(c.file, c.key);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error(), c.want) << c.name;
  }
}

TEST(ShareFile, AnIndependentReaderAndWriterAgree) {
  lumivane::testing::TempDir dir;
  const std::string script = std::string(LUMIVANE_TEST_SOURCE_DIR) + "/share_file_peer.py";
  // Just over one chunk, so the peer has to agree on a full chunk, a short last one and how they
  // are ordered.
  const Bytes plain = pattern(kMiB8 + 12345, 9);
  const auto sealed = *encrypt_share_file(plain);
  write(dir.path() / "ours.enc", sealed.file);
  ASSERT_TRUE(
      lumivane::testing::run_program({"python3", script, "open", (dir.path() / "ours.enc").string(),
                                      sealed.key, (dir.path() / "plain").string()}));
  EXPECT_EQ(lumivane::testing::read_bytes(dir.path() / "plain"), plain);

  // The peer's file, and its key from its standard output.
  write(dir.path() / "in", plain);
  // The write end has to be closed in this process once the peer has started; otherwise the read
  // loop would never see the end of the output.
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  auto pid =
      lumivane::testing::start_program({"python3", script, "seal", (dir.path() / "in").string(),
                                        (dir.path() / "theirs.enc").string()},
                                       {.stdout_fd = out[1]});
  ::close(out[1]);
  ASSERT_TRUE(pid);
  std::string key;
  char buffer[256];
  // Reads to the end before waiting for the peer, which could otherwise block on a full pipe while
  // this process waits for it to exit.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) key.append(buffer, n);
  ::close(out[0]);
  ASSERT_EQ(lumivane::testing::wait_program(*pid), 0);
  auto opened = open_share_file(lumivane::testing::read_bytes(dir.path() / "theirs.enc"), key);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, plain);
}

// Every path below `folder` with its size, to tell that nothing was written.
std::vector<std::pair<std::string, std::uintmax_t>> listing(const std::filesystem::path& folder) {
  std::vector<std::pair<std::string, std::uintmax_t>> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    out.emplace_back(e.path().string(), e.is_regular_file() ? e.file_size() : 0);
  }
  // Directory iteration has no fixed order, so two listings compare equal only once sorted.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ShareFile, AShareOnDiskImportsAcrossItsChunksAndADamagedOneWritesNothing) {
  lumivane::testing::TempDir dir;
  // An archive of three chunks: the manifest, 20 MiB that the restore passes over (their
  // CRC-32 checked), then the image, in the last chunk.
  const Bytes image = lumivane::testing::read_bytes(std::filesystem::path(LUMIVANE_PYDICOM_DATA) /
                                                    "test_files" / "CT_small.dcm");
  // The manifest has to name the image by its hash and SOP instance UID, so both are taken from
  // the parsed file.
  auto parsed = core::dicom::parse_dicom_file(image, "CT_small.dcm");
  ASSERT_TRUE(parsed) << parsed.error();
  ::lumivane::workspace::Manifest manifest{std::string(::lumivane::workspace::kManifestApplication),
                                           std::string(::lumivane::workspace::kManifestFormat),
                                           ::lumivane::workspace::kManifestVersion,
                                           {},
                                           {{"dicom/" + parsed->instance.hash + ".dcm",
                                             parsed->instance.hash, parsed->instance.sopUID}}};
  const std::string json = *::lumivane::workspace::write_manifest_json(manifest);
  // At 20 MiB the padding alone fills two and a half chunks, which puts the image into the third.
  // The generator starts from a fixed state, so runs repeat, and takes the top byte, since the low
  // bits of such a generator cycle quickly; compression would gain little on the result.
  Bytes padding(20 << 20);
  std::uint32_t state = 7;
  for (auto& b : padding)
    b = static_cast<std::uint8_t>((state = state * 1664525 + 1013904223) >> 24);
  core::archive::MemoryZipOutput zip_bytes;
  core::archive::ZipWriter zip(zip_bytes);
  ASSERT_TRUE(zip.add_entry(::lumivane::workspace::kManifestEntry,
                            {reinterpret_cast<const std::uint8_t*>(json.data()), json.size()}));
  ASSERT_TRUE(zip.add_entry("padding.bin", padding));
  ASSERT_TRUE(zip.add_entry(manifest.files[0].name, image));
  ASSERT_TRUE(zip.finish());
  const auto sealed = *encrypt_share_file(zip_bytes.bytes());
  // Guards the premise of the test: with fewer chunks, the image would no longer lie behind chunks
  // that had already been read.
  ASSERT_EQ(be32(sealed.file, 125), 3u);

  auto library = core::library::open_library(dir.path() / "data");
  ASSERT_TRUE(library) << library.error();
  std::mutex writes;
  const auto file = dir.path() / "shared.enc";
  // Taken after the library is opened, so the files that opening creates are part of the baseline.
  // The share file lies outside this folder, and rewriting it does not disturb the comparison.
  const auto before = listing(dir.path() / "data");
  Bytes tampered = sealed.file;
  // The last 16 bytes are the chunk's tag, so this byte lies in the ciphertext of the last chunk.
  // The chunks before it are intact, and still nothing may be stored.
  tampered[tampered.size() - 100] ^= 1;
  const struct {
    std::string name;
    Bytes file;
    std::string want;
  } damaged[] = {
      {"truncated", Bytes(sealed.file.begin(), sealed.file.end() - 1), kIncomplete},
      {"tampered last chunk", tampered, kCannotDecrypt},
  };
  for (const auto& c : damaged) {
    write(file, c.file);
    auto imported = import_share_file(**library, file, sealed.key, writes);
    ASSERT_FALSE(imported) << c.name;
    EXPECT_EQ(imported.error(), c.want) << c.name;
    EXPECT_TRUE(core::library::snapshot_studies(**library).empty()) << c.name;
    EXPECT_EQ(listing(dir.path() / "data"), before) << c.name;
  }

  // The good file comes last, into the same library, since the damaged cases need it empty. Its
  // success also shows that the failed imports left nothing in the way.
  write(file, sealed.file);
  auto imported = import_share_file(**library, file, sealed.key, writes);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->added, 1u);
  const auto stored = core::library::read_instance_file(**library, parsed->instance.sopUID);
  ASSERT_TRUE(stored) << stored.error();
  // Compares the stored bytes with the original image, beyond the count of added instances, to
  // prove that the data came through the last chunk unchanged.
  EXPECT_EQ(Bytes(stored->begin(), stored->end()), image);
}

}  // namespace
}  // namespace lumivane::core::workspace
