/*
 * Checks the conversion of floats to binary16, the building of a volume from a series of slices,
 * and the byte layout of the response that carries it. The volume tests fill an in-memory library
 * with small DICOM files, list matching records in a series, build through a frame cache, and
 * compare the voxels with values worked out from the stored samples. Encoding takes the volume by
 * move, so whatever a test needs from it is read beforehand. Two libraries derived from the
 * in-memory one change how a file is read: one holds readers at a gate, the other throws.
 */
#include "core/volume/series_volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/files/little_endian.h"
#include "core/volume/binary16.h"
#include "tests/core/pixels/pixel_fixtures.h"

namespace lumivane::core::volume {
namespace {

using namespace core::pixels::test;

// Results are compared as bit patterns, because as floats 0 and -0 would compare equal. Near 1 a
// half steps by 2^-10, so 1 + 2^-11 lies midway between 0x3C00 and 0x3C01 and goes to the even
// one, while 1 + 3 × 2^-11 lies midway between 0x3C01 and 0x3C02 and goes up.
TEST(Binary16, RoundsToNearestEven) {
  struct Case {
    float value;
    std::uint16_t bits;
  };
  const float unit = std::ldexp(1.0f, -24);  // the smallest subnormal half
  const std::vector<Case> cases = {
      {0.0f, 0x0000},
      {-0.0f, 0x8000},
      {1.0f, 0x3C00},
      {-2.0f, 0xC000},
      {0.1f, 0x2E66},
      {65504.0f, 0x7BFF},  // the largest half
      {65519.0f, 0x7BFF},
      {65520.0f, 0x7C00},  // rounds past it: infinity
      {-1e10f, 0xFC00},
      {INFINITY, 0x7C00},
      {-INFINITY, 0xFC00},
      {1.0f + std::ldexp(1.0f, -11), 0x3C00},      // a tie goes to the even neighbour
      {1.0f + 3 * std::ldexp(1.0f, -11), 0x3C02},  // this one up
      {1.0f + std::ldexp(1.0f, -11) + std::ldexp(1.0f, -20), 0x3C01},
      {std::ldexp(1.0f, -14), 0x0400},                          // the smallest normal
      {std::ldexp(1.0f, -14) - std::ldexp(1.0f, -25), 0x0400},  // 1023.5 units: to even
      {unit, 0x0001},
      {-unit, 0x8001},
      {unit / 2, 0x0000},  // a tie between 0 and 1: zero
      {unit * 0.75f, 0x0001},
      {unit * 1.5f, 0x0002},  // a tie between 1 and 2
      {unit * 2.5f, 0x0002},
      {1e-30f, 0x0000},
      {-std::numeric_limits<float>::denorm_min(), 0x8000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(float_to_binary16(c.value), c.bits) << c.value;
  }
  // The last of these has only its lowest mantissa bit set. Cutting the mantissa down to ten bits
  // would leave zero there, which is the pattern of infinity, so the conversion has to keep some
  // bit set.
  for (float nan : {std::numeric_limits<float>::quiet_NaN(),
                    -std::numeric_limits<float>::quiet_NaN(), std::bit_cast<float>(0x7F800001u)}) {
    const std::uint16_t bits = float_to_binary16(nan);
    EXPECT_EQ(bits & 0x7C00, 0x7C00);
    // Any nonzero mantissa will do; neither the payload nor the sign of a NaN is fixed by this
    // test.
    EXPECT_NE(bits & 0x03FF, 0);
  }
}

// A CT slice of 2 rows × 3 columns at height z, stored values base .. base + 5, with
// slope 2 and intercept -10.
std::vector<std::uint8_t> slice_file(std::int16_t base, std::uint16_t rows = 2) {
  std::vector<std::uint16_t> values;
  // The cast keeps the two's complement bits of a negative value, and the file declares its
  // samples signed, so they read back as they were. With base 30 and two rows the samples are 30
  // to 35.
  for (int i = 0; i < rows * 3; ++i) values.push_back(static_cast<std::uint16_t>(base + i));
  Elements e = grey_image(rows, 3, 16, 16, 1, words(values));
  e[tag(0x0028, 0x1053)] = {"DS", "2"};
  e[tag(0x0028, 0x1052)] = {"DS", "-10"};
  return core::dicom::test::part10(e);
}

lumivane::dicom::Instance slice_record(const std::string& uid, double z) {
  lumivane::dicom::Instance instance;
  instance.sopUID = uid;
  instance.modality = "CT";
  instance.rows = 2;
  instance.columns = 3;
  instance.frames = 1;
  instance.orientation = {1, 0, 0, 0, 1, 0};
  instance.position = {-5, 7, z};
  // Spacing between rows comes first, then between columns, so the volume's X spacing is the
  // second number, 0.9. The two differ so that a swap shows up in the geometry test.
  instance.spacing = {0.7, 0.9};
  return instance;
}

// A series of `phases` × `slices` images, phase after phase, 1.5 mm apart.
lumivane::dicom::SeriesSummary make_series(MemoryLibrary& library, int phases, int slices) {
  lumivane::dicom::SeriesSummary series;
  series.id = "series";
  for (int p = 0; p < phases; ++p) {
    for (int s = 0; s < slices; ++s) {
      const std::string uid = "1.2." + std::to_string(p) + "." + std::to_string(s);
      // The height starts again at 10 in each phase, so phases cover the same positions and differ
      // only in uid and stored values.
      const lumivane::dicom::Instance instance = slice_record(uid, 10 + 1.5 * s);
      // Bases are 10 apart and a slice spans 6 values, so no two slices of a phase share a value:
      // phase 1, slice 2 stores 120 to 125. A voxel taken from the wrong slice therefore can't
      // match by chance.
      library.add(instance, slice_file(static_cast<std::int16_t>(100 * p + 10 * s)));
      series.instances.push_back(instance);
    }
  }
  series.frameCount = series.instances.size();
  // A series of one phase carries no grouping at all, which lets the tests cover both ways of
  // describing a series.
  if (phases > 1) {
    lumivane::dicom::TemporalGrouping grouping;
    grouping.slices = static_cast<std::uint64_t>(slices);
    grouping.phases = static_cast<std::uint64_t>(phases);
    series.temporal = grouping;
  }
  return series;
}

// Decodes a half without using the code under test. For 0x3C00 the exponent is 15 and the mantissa
// 0, giving 1024 × 2^-10 = 1. Exponent 31 gets no special treatment, so pass only finite halves:
// 0x7C00 would come out as 65536.
float half_to_float(std::uint16_t h) {
  const int exponent = (h >> 10) & 0x1F;
  const int mantissa = h & 0x3FF;
  const float magnitude = exponent == 0 ? std::ldexp(float(mantissa), -24)
                                        : std::ldexp(float(mantissa | 0x400), exponent - 25);
  return (h & 0x8000) ? -magnitude : magnitude;
}

TEST(BuildSeriesVolume, FillsVoxelsAndGeometryFromTheSlices) {
  MemoryLibrary library;
  core::pixels::FrameCache cache;
  const lumivane::dicom::SeriesSummary series = make_series(library, 1, 4);
  auto volume = build_series_volume(cache, library, series, 0);
  ASSERT_TRUE(volume) << volume.error();
  EXPECT_EQ(volume->width, 3u);
  EXPECT_EQ(volume->height, 2u);
  EXPECT_EQ(volume->depth, 4u);
  EXPECT_EQ(volume->spacingX, 0.9);
  EXPECT_EQ(volume->spacingY, 0.7);
  // No field of the records states this distance; it follows from the heights 10, 11.5, 13 and
  // 14.5. Being the result of arithmetic, it is compared with a small tolerance, unlike the
  // spacings copied from the records.
  EXPECT_DOUBLE_EQ(volume->spacingZ, 1.5);
  EXPECT_EQ(volume->originX, -5);
  EXPECT_EQ(volume->originY, 7);
  EXPECT_EQ(volume->originZ, 10);
  EXPECT_EQ(volume->rowX, 1);
  EXPECT_EQ(volume->columnY, 1);
  // The normal is the cross product of the row and column directions: (1, 0, 0) × (0, 1, 0) = (0,
  // 0, 1).
  EXPECT_EQ(volume->normalZ, 1);
  // Slice s holds stored values 10s .. 10s + 5: modality 2v − 10.
  EXPECT_EQ(volume->minValue, -10.0f);
  // The largest stored value is the last one of slice 3, 10 × 3 + 5 = 35, which becomes 60.
  EXPECT_EQ(volume->maxValue, 2.0f * 35 - 10);
  ASSERT_EQ(volume->voxel_bytes(), 2u * 3 * 2 * 4);
  for (std::size_t s = 0; s < 4; ++s) {
    for (std::size_t i = 0; i < 6; ++i) {
      // Slices lie back to back, two bytes to a voxel. Slice 2, voxel 3 is at byte 2 × 15 = 30; it
      // stores 23 and must read as 36.
      const std::uint16_t h = core::files::get_u16(volume->voxels() + 2 * (6 * s + i));
      // Exact equality holds because the values are whole numbers from -10 to 60, and a binary16
      // represents whole numbers up to 2,048 without rounding.
      EXPECT_EQ(half_to_float(h), 2.0f * float(10 * s + i) - 10) << s << " " << i;
    }
  }
  EXPECT_EQ(encode_volume_response(std::move(*volume)).size(), 160u + 2u * 3 * 2 * 4);
  // The slices stay cached for the next request.
  EXPECT_EQ(cache.frame_count(), 4u);
}

TEST(BuildSeriesVolume, BuildsEachPhaseOfASeriesWithPhases) {
  MemoryLibrary library;
  core::pixels::FrameCache cache;
  const lumivane::dicom::SeriesSummary series = make_series(library, 5, 3);
  // Phases count from 0, so 4 is the last of five and 5, tried below, is the first one outside.
  auto last = build_series_volume(cache, library, series, 4);
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(last->depth, 3u);
  // This is 790; taking phase 3 by mistake would give 590.
  EXPECT_EQ(last->minValue, 2.0f * 400 - 10);  // phase 4 stores from 400
  auto beyond = build_series_volume(cache, library, series, 5);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), "That phase is outside this series.");
}

TEST(BuildSeriesVolume, FailsWithTheFirstReasonThatApplies) {
  struct Case {
    const char* what;
    // Damages a sound series of three slices, through its files in the library, its records, or
    // both.
    std::function<void(MemoryLibrary&, lumivane::dicom::SeriesSummary&)> spoil;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a volume reason",
       [](MemoryLibrary&, lumivane::dicom::SeriesSummary& s) {
         s.volumeReason = "At least 3 slices are needed for reconstruction.";
       },
       "At least 3 slices are needed for reconstruction."},
      {"too many voxels",
       [](MemoryLibrary&, lumivane::dicom::SeriesSummary& s) {
         // A 512 × 512 slice takes 1 MiB at four bytes a voxel, so 513 slices are one past the
         // limit. At the two bytes of a binary16 they would need only 256.5 MiB, so the refusal
         // doesn't rest on the size of the default form.
         s.instances.resize(513, s.instances[0]);
         for (auto& i : s.instances) i.rows = i.columns = 512;
         s.frameCount = 513;
       },
       "This volume exceeds the 512 MiB reconstruction limit."},
      {"a colour slice",
       [](MemoryLibrary& library, lumivane::dicom::SeriesSummary& s) {
         // 18 bytes are 2 × 3 pixels of three samples. The record in the series still describes a
         // grey CT slice, so the refusal has to come from what the file holds.
         Elements e = grey_image(2, 3, 8, 8, 0, std::string(18, '\x40'));
         e[tag(0x0028, 0x0002)] = {"US", u16(3)};
         e[tag(0x0028, 0x0004)] = {"CS", "RGB"};
         e[tag(0x0028, 0x0006)] = {"US", u16(0)};
         library.add(s.instances[1], core::dicom::test::part10(e));
       },
       "Reconstruction requires single-frame CT or MR images."},
      {"a slice of another size",
       [](MemoryLibrary& library, lumivane::dicom::SeriesSummary& s) {
         // The file has three rows while its record still says two.
         library.add(s.instances[2], slice_file(0, 3));
       },
       "Reconstruction requires single-frame CT or MR images."},
      {"a slice without its file",
       [](MemoryLibrary& library, lumivane::dicom::SeriesSummary& s) {
         library.add(s.instances[0], std::nullopt);
       },
       "That image is not in the library."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryLibrary library;
    core::pixels::FrameCache cache;
    lumivane::dicom::SeriesSummary series = make_series(library, 1, 3);
    c.spoil(library, series);
    // Taken after the damage is done, so that the comparison below counts only reads made by the
    // build.
    const int reads_before = library.reads;
    auto volume = build_series_volume(cache, library, series, 0);
    ASSERT_FALSE(volume);
    EXPECT_EQ(volume.error(), c.text);
    if (c.text.starts_with("At least") || c.text.starts_with("This volume")) {
      EXPECT_EQ(library.reads, reads_before);  // refused before any slice was decoded
    }
  }
}

// The body is the built volume's own buffer, the header written in front of the voxels:
// a request never holds its voxels twice.
TEST(BuildSeriesVolume, HandsItsVoxelsToTheBodyWithoutACopy) {
  MemoryLibrary library;
  core::pixels::FrameCache cache;
  auto volume = build_series_volume(cache, library, make_series(library, 1, 4), 0);
  ASSERT_TRUE(volume) << volume.error();
  // Both this copy and the pointer below must be taken before the move, which hands the buffer to
  // the body.
  const std::vector<std::uint8_t> voxels(volume->voxels(),
                                         volume->voxels() + volume->voxel_bytes());
  const std::uint8_t* buffer = volume->voxels();
  const core::files::ByteBuffer body = encode_volume_response(std::move(*volume));
  // Equal addresses show that the voxels stayed where they were built, with 160 bytes already
  // reserved in front of them for the header. A fresh buffer would pass the content checks but not
  // this one.
  EXPECT_EQ(body.data() + 160, buffer);
  ASSERT_EQ(body.size(), 160 + voxels.size());
  EXPECT_EQ(std::string(body.begin(), body.begin() + 4), "LVV1");
  EXPECT_EQ(core::files::get_u32(&body[12]), 4u);
  EXPECT_TRUE(std::equal(voxels.begin(), voxels.end(), body.begin() + 160));
}

// The exact form holds each modality value as the page computes it for the slice's own
// frame, in the form the phase's values need; the header says which.
TEST(BuildSeriesVolume, ExactFormKeepsEveryValue) {
  struct Case {
    const char* name;
    std::uint16_t allocated, stored, representation;
    const char* slope;
    const char* intercept;
    std::vector<std::int64_t> samples;  // one slice's 6; slice s starts at sample s
    VoxelForm form;
  };
  // The forms follow from the range of modality values. The 12-bit CT spans -1024 to 3071 and fits
  // signed 16 bits; 65535 needs unsigned ones; 1234567 fits neither. Slope 10 gives both -10240
  // and 70010, which no single 16-bit form holds, and halves aren't whole numbers.
  const std::vector<Case> cases = {
      // Past 2,048 a binary16 rounds these; past 65,504 it gives infinity.
      {"12-bit CT", 16, 12, 0, "1", "-1024", {0, 1024, 3073, 3075, 4095, 4093}, VoxelForm::Int16},
      {"signed CT, stored as it is shown",
       16,
       16,
       1,
       "1",
       "0",
       {-1000, 0, 2049, 3071, -32767, 32767},
       VoxelForm::Int16},
      {"16-bit MR", 16, 16, 0, "1", "0", {0, 40001, 65535, 32769, 1, 2}, VoxelForm::Uint16},
      {"32-bit MR", 32, 32, 0, "1", "0", {0, 70001, 1234567, 3, 65505, 2}, VoxelForm::Float32},
      {"CT of slope 10", 16, 16, 1, "10", "0", {-1024, 7001, 0, 3, 100, 6550}, VoxelForm::Float32},
      {"fractions", 16, 16, 0, "0.5", "0", {1, 3, 5, 7, 9, 11}, VoxelForm::Float32},
      {"-32768, which the texture reads as -32767",
       16,
       16,
       1,
       "1",
       "0",
       {-32768, 0, 1, 2, 3, 4},
       VoxelForm::Float32},
  };
  for (const Case& c : cases) {
    MemoryLibrary library;
    core::pixels::FrameCache cache;
    lumivane::dicom::SeriesSummary series;
    series.id = "series";
    for (int k = 0; k < 3; ++k) {
      std::string pixels;
      for (int i = 0; i < 6; ++i) {
        // Rotating the samples gives each slice the same set in another order, so the extremes are
        // those of one slice while a mixed-up slice still shows. Slice 2, voxel 5 takes sample 7 %
        // 6 = 1.
        const std::int64_t v = c.samples[(i + k) % 6];
        pixels += c.allocated == 32 ? u32(static_cast<std::uint32_t>(v))
                                    : u16(static_cast<std::uint16_t>(v));
      }
      Elements e = grey_image(2, 3, c.allocated, c.stored, c.representation, pixels);
      e[tag(0x0028, 0x1053)] = {"DS", c.slope};
      e[tag(0x0028, 0x1052)] = {"DS", c.intercept};
      const lumivane::dicom::Instance instance = slice_record("1.2." + std::to_string(k), 10 + k);
      library.add(instance, core::dicom::test::part10(e));
      series.instances.push_back(instance);
    }
    series.frameCount = 3;
    auto volume = build_series_volume(cache, library, series, 0, VolumeValues::Exact);
    ASSERT_TRUE(volume) << c.name << ": " << volume.error();
    EXPECT_EQ(volume->form, c.form) << c.name;
    // Slope and intercept are rounded to float first, the sum is done in double, and the result is
    // rounded to float once. The expected values must follow the same steps, or fractions could
    // differ in the last bit.
    const double slope = static_cast<float>(std::stod(c.slope));
    const double intercept = static_cast<float>(std::stod(c.intercept));
    const auto value_of = [&](std::int64_t stored) {
      return static_cast<float>(double(stored) * slope + intercept);
    };
    const auto [lo, hi] = std::minmax_element(c.samples.begin(), c.samples.end());
    // A negative slope would turn the order around, making the largest stored value the smallest
    // modality value.
    EXPECT_EQ(volume->minValue, value_of(slope > 0 ? *lo : *hi)) << c.name;
    EXPECT_EQ(volume->maxValue, value_of(slope > 0 ? *hi : *lo)) << c.name;
    const core::files::ByteBuffer body = encode_volume_response(std::move(*volume));
    const std::size_t bytes = c.form == VoxelForm::Float32 ? 4 : 2;
    // 18 is three slices of six voxels, so the body is 196 bytes in a 16-bit form and 232 as
    // floats.
    ASSERT_EQ(body.size(), 160 + bytes * 18) << c.name;
    EXPECT_EQ(core::files::get_u32(&body[144]), static_cast<std::uint32_t>(c.form)) << c.name;
    for (std::size_t k = 0; k < 3; ++k) {
      for (std::size_t i = 0; i < 6; ++i) {
        const std::uint8_t* at = &body[160 + bytes * (6 * k + i)];
        const float expected = value_of(c.samples[(i + k) % 6]);
        const float shown = c.form == VoxelForm::Float32 ? core::files::get_f32(at)
                            : c.form == VoxelForm::Int16
                                ? float(static_cast<std::int16_t>(core::files::get_u16(at)))
                                : float(core::files::get_u16(at));
        EXPECT_EQ(shown, expected) << c.name << ", slice " << k << ", voxel " << i;
      }
    }
  }
}

// A library whose file reads wait at a gate until the test lets them through, counting
// the reads begun and the most in progress at once.
class GatedLibrary : public MemoryLibrary {
 public:
  std::expected<core::files::ByteBuffer, std::string> read_file(
      const std::filesystem::path& path) const override {
    {
      // The lock covers only the wait at the gate. It is released before the real read, so readers
      // that were let through don't block one another or the test.
      std::unique_lock lock(mutex_);
      ++started_;
      most_inside_ = std::max(most_inside_, ++inside_);
      // Readers and the test wait on the same condition variable for different things, so everyone
      // is woken and checks their own condition; waking just one could pick the wrong waiter.
      changed_.notify_all();
      changed_.wait(lock, [&] { return passes_ > 0; });
      // Each read uses up one pass. Passes are counted, so one granted before its reader arrives
      // isn't lost.
      --passes_;
      --inside_;
    }
    return MemoryLibrary::read_file(path);
  }

  void let_through(int count) {
    std::lock_guard lock(mutex_);
    passes_ += count;
    changed_.notify_all();
  }
  void wait_until_started(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_ >= count; });
  }
  // Whether `count` reads have begun within `patience`.
  bool started_within(int count, std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return started_ >= count; });
  }
  int most_inside() {
    std::lock_guard lock(mutex_);
    return most_inside_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable int started_ = 0;
  mutable int inside_ = 0;
  mutable int most_inside_ = 0;
  mutable int passes_ = 0;
};

// Two builds hold their voxels at once; a third waits for one of them to finish before
// it reads (or allocates) anything.
TEST(BuildSeriesVolume, AThirdConcurrentBuildWaitsForASlot) {
  // The steps below are written for exactly two slots and have to be reworked if that number
  // changes.
  static_assert(kConcurrentBuilds == 2);
  GatedLibrary library;
  core::pixels::FrameCache cache;
  std::vector<lumivane::dicom::SeriesSummary> series;
  for (int b = 0; b < 3; ++b) {
    lumivane::dicom::SeriesSummary s;
    // One slice per series means one read per build, so the count of reads begun tells how many
    // builds got in. The uids differ, so the shared cache can't serve one build with another's
    // slice.
    s.instances = {slice_record("1.3." + std::to_string(b), 10)};
    s.frameCount = 1;
    library.add(s.instances[0], slice_file(static_cast<std::int16_t>(b)));
    series.push_back(std::move(s));
  }
  std::expected<SeriesVolume, std::string> results[3] = {
      std::unexpected("not built"), std::unexpected("not built"), std::unexpected("not built")};
  // Declared after everything the threads refer to, so it is destroyed first and the threads are
  // joined while those objects still exist.
  std::vector<std::jthread> builds;
  auto start = [&](int b) {
    // The index is captured by value because the parameter is gone once start returns, possibly
    // before the thread runs.
    builds.emplace_back([&, b] { results[b] = build_series_volume(cache, library, series[b], 0); });
  };
  start(0);
  start(1);
  library.wait_until_started(2);  // both hold a slot, and wait inside their read
  start(2);
  // The third build is given time to begin its read, which it must not while the two
  // hold their slots; a slow machine only makes this check weaker, never fail.
  EXPECT_FALSE(library.started_within(3, std::chrono::milliseconds(200)));
  library.let_through(1);         // one of the two finishes...
  library.wait_until_started(3);  // ...and the third takes its slot
  library.let_through(2);
  // Destroying the threads joins them, so the results below are complete when read. All three
  // passes must have been granted by now, or this would wait forever.
  builds.clear();
  for (const auto& result : results) EXPECT_TRUE(result) << result.error();
  // Two shows that builds do overlap, and that the third never stood at the gate together with
  // both others.
  EXPECT_EQ(library.most_inside(), 2);
}

// An allocation that fails in a slice task fails the build with one sentence; nothing
// escapes it (a task's exception is rethrown by the loop once every task has stopped).
TEST(BuildSeriesVolume, FailsWhenMemoryRunsOut) {
  class Exhausted : public MemoryLibrary {
   public:
    std::expected<core::files::ByteBuffer, std::string> read_file(
        const std::filesystem::path&) const override {
      throw std::bad_alloc();
    }
  };
  Exhausted library;
  core::pixels::FrameCache cache;
  // Adding files to the library doesn't read them, so the throwing read is first met inside the
  // build. With 16 slices more than one task can fail.
  const lumivane::dicom::SeriesSummary series = make_series(library, 1, 16);
  auto volume = build_series_volume(cache, library, series, 0);
  ASSERT_FALSE(volume);
  EXPECT_EQ(volume.error(), "There is not enough memory to build this volume.");
  // A failed read must leave no frame behind for a later request to find.
  EXPECT_EQ(cache.frame_count(), 0u);
}

TEST(VolumeHeader, HoldsEveryFieldAtItsOffset) {
  SeriesVolume v;
  v.width = 512;
  v.height = 512;
  v.depth = 20;
  v.minValue = -1024;
  v.maxValue = 3071;
  // The order here is the order in the header: field i sits at byte 24 + 8 × i, so the last one,
  // the normal's Z, starts at 136 and ends where the form begins, at 144.
  const double fields[] = {0.9, 0.7, 1.25, -5, 7, 10, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  double* targets[] = {&v.spacingX, &v.spacingY, &v.spacingZ, &v.originX, &v.originY,
                       &v.originZ,  &v.rowX,     &v.rowY,     &v.rowZ,    &v.columnX,
                       &v.columnY,  &v.columnZ,  &v.normalX,  &v.normalY, &v.normalZ};
  for (std::size_t i = 0; i < 15; ++i) *targets[i] = fields[i];
  // The buffer has to include room for the header, since encoding writes it in front of the voxels
  // instead of allocating.
  v.body = core::files::ByteBuffer(160 + 2u * 512 * 512 * 20);
  // A nonzero fill makes it visible if the header runs over into the voxels, or if the last voxel
  // is lost.
  std::fill(v.voxels(), v.voxels() + v.voxel_bytes(), 0xAB);

  const core::files::ByteBuffer body = encode_volume_response(std::move(v));
  ASSERT_EQ(body.size(), 160u + 10'485'760u);
  EXPECT_EQ(std::string(body.begin(), body.begin() + 4), "LVV1");
  EXPECT_EQ(core::files::get_u32(&body[4]), 512u);
  EXPECT_EQ(core::files::get_u32(&body[8]), 512u);
  EXPECT_EQ(core::files::get_u32(&body[12]), 20u);
  EXPECT_EQ(core::files::get_f32(&body[16]), -1024.0f);
  EXPECT_EQ(core::files::get_f32(&body[20]), 3071.0f);
  for (std::size_t i = 0; i < 15; ++i) {
    EXPECT_EQ(core::files::get_f64(&body[24 + 8 * i]), fields[i]) << "field " << i;
  }
  // The form left at its default is written as 0, and the rest of the header up to the voxels must
  // be zero too.
  for (std::size_t i = 144; i < 160; ++i) EXPECT_EQ(body[i], 0);
  EXPECT_EQ(body[160], 0xAB);
  EXPECT_EQ(body[body.size() - 1], 0xAB);
}

}  // namespace
}  // namespace lumivane::core::volume
