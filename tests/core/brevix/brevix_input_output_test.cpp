/*
 * Follows a Brevix run from pixels to picture, one stage at a time. Image values are scaled,
 * padded to a square and resized to the grid; the service's reply is unpacked into one byte map
 * per channel; the maps then become a list of found channels and a coloured overlay, and results
 * are kept in a small cache. The geometry made with the input goes along with the maps, since it
 * alone tells which grid cells belong to the image and which to the padding. Cached results are
 * handed out as shared handles, which drawing threads may hold while new results are stored.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "core/brevix/channels.h"
#include "core/brevix/input.h"
#include "core/brevix/output.h"
#include "core/brevix/overlay.h"
#include "core/brevix/result_cache.h"
#include "core/brevix/service.h"
#include "core/net/policy.h"
#include "protocol/text/base64.h"
#include "tests/support/gzip.h"

namespace lumivane::core::brevix {
namespace {

// Every cell starts at 0, which counts for no channel, so a test finds only what it fills in
// itself.
std::vector<std::uint8_t> empty_maps() {
  return std::vector<std::uint8_t>(kMapsBytes, 0);
}

// Sets channel c's cells in [x0, x1) × [y0, y1) of the grid to `value`.
void fill(std::vector<std::uint8_t>& maps, std::size_t c, std::size_t x0, std::size_t y0,
          std::size_t x1, std::size_t y1, std::uint8_t value) {
  // Maps lie channel after channel, each row by row. Column 10, row 10 of channel 2 is at 2 *
  // kGridCells + 10 * 256 + 10, the index the mapping test uses to clear a single cell.
  for (std::size_t y = y0; y < y1; ++y)
    for (std::size_t x = x0; x < x1; ++x) maps[c * kGridCells + y * kGridSide + x] = value;
}

// The fields are rows, columns, side, left and top padding. A square image needs no padding, so
// every grid cell belongs to it.
BrevixGeometry square_geometry(std::uint64_t side) {
  return {side, side, side, 0, 0};
}

TEST(BrevixInput, LetterBoxGeometry) {
  struct Case {
    std::uint64_t rows, columns, side, pad_left, pad_top;
  };
  // The side is the longer dimension, and the padding is half the difference, rounded down: (3000
  // - 2000) / 2 = 500 above, (3001 - 2000) / 2 = 500 on the left, and (100 - 60) / 2 = 20.
  for (const Case& c : {Case{2000, 3000, 3000, 0, 500}, Case{3001, 2000, 3001, 500, 0},
                        Case{100, 60, 100, 20, 0}}) {
    std::vector<float> values(c.rows * c.columns);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 97);
    auto input = normalize_brevix_input(values, c.rows, c.columns, false);
    ASSERT_TRUE(input) << input.error();
    EXPECT_EQ(input->geometry.side, c.side);
    EXPECT_EQ(input->geometry.padLeft, c.pad_left);
    EXPECT_EQ(input->geometry.padTop, c.pad_top);
    ASSERT_EQ(input->values.size(), kGridCells);
    for (float v : input->values) ASSERT_TRUE(v >= 0 && v <= 1);
  }
}

TEST(BrevixInput, InvertedIsNegatedAndNonFiniteCountsAsZero) {
  std::vector<float> values(40 * 30), negated(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The values run from -300 to 699, so the negation is tried on both signs.
    values[i] = static_cast<float>((i * 7919) % 1000) - 300;
    negated[i] = -values[i];
  }
  // The same pixel is NaN in one input and 0 in the other, so the results agree only if NaN is
  // replaced by 0 before scaling. A NaN left in the output would fail too, since it never equals
  // itself.
  values[5] = NAN;
  negated[5] = 0;
  const auto inverted = normalize_brevix_input(values, 40, 30, true);
  const auto plain = normalize_brevix_input(negated, 40, 30, false);
  ASSERT_TRUE(inverted && plain);
  EXPECT_EQ(inverted->values, plain->values);
}

TEST(BrevixInput, ContrastEdges) {
  // Flat but for one bright pixel: both percentiles 0, so the whole input is 0.
  std::vector<float> spike(300 * 300, 5.0f);
  spike[150 * 300 + 150] = 900;
  const auto input = normalize_brevix_input(spike, 300, 300, false);
  ASSERT_TRUE(input);
  for (float v : input->values) ASSERT_EQ(v, 0.0f);

  // An image of one single value has no spread to scale by and is refused, unlike the spike above,
  // which is accepted and comes out black. An image without pixels gets the same sentence.
  EXPECT_EQ(normalize_brevix_input(std::vector<float>(64, 3.0f), 8, 8, false).error(), kNoContrast);
  EXPECT_EQ(normalize_brevix_input({}, 0, 8, false).error(), kNoContrast);
}

// The input is made without the letter-boxed square, and is bit for bit what resizing
// the whole square gives; a 1 × 65535 image, whose square would be 16 GiB, is made too.
TEST(BrevixInput, TheSquareIsNeverMadeAndNothingChanges) {
  // Portrait, landscape and square shapes, with even and odd differences. Sides below 256 are
  // enlarged to the grid and those above it are shrunk, so both kinds of weights are used.
  const struct {
    std::uint64_t rows, columns;
  } shapes[] = {{300, 200}, {200, 301}, {40, 30}, {512, 512}, {3, 700}, {700, 3}};
  for (const auto& shape : shapes) {
    std::vector<float> values(shape.rows * shape.columns);
    for (std::size_t i = 0; i < values.size(); ++i)
      values[i] = static_cast<float>(std::sin(0.37 * static_cast<double>(i)) * 900 + (i % 7));
    const auto made = letterbox_brevix_input(values, shape.rows, shape.columns, false);
    ASSERT_TRUE(made) << shape.rows << " x " << shape.columns;
    const auto& g = made->geometry;
    // The reference is made the plain way: values stretched from lowest to highest, then placed in
    // a square of zeros, so the padding is as dark as the darkest pixel.
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    std::vector<float> square(g.side * g.side, 0.0f);
    for (std::uint64_t y = 0; y < shape.rows; ++y)
      for (std::uint64_t x = 0; x < shape.columns; ++x)
        square[(g.padTop + y) * g.side + g.padLeft + x] =
            static_cast<float>((static_cast<double>(values[y * shape.columns + x]) - *lo) /
                               (static_cast<double>(*hi) - *lo));
    // The comparison is exact, so the order of the arithmetic counts: subtract and divide as
    // double, and round to float once at the end. The same formula worked in float could differ in
    // the last bit.
    EXPECT_EQ(made->values, resize_brevix_input(square, g.side, g.side, kGridSide, kGridSide))
        << shape.rows << " x " << shape.columns;
  }
  std::vector<float> line(65535);
  for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<float>(i % 4096);
  const auto wide = normalize_brevix_input(line, 1, 65535, false);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->geometry.side, 65535u);
  // (65535 - 1) / 2 = 32767 rows of padding lie above the single row of the image.
  EXPECT_EQ(wide->geometry.padTop, 32767u);
  EXPECT_EQ(wide->values.size(), kGridCells);
}

TEST(BrevixInput, WeightsOfAnEnlargementAndAShrink) {
  // Enlarging 2 to 4: the triangle of radius 1, normalised.
  const auto up = brevix_resize_weights(2, 4);
  ASSERT_EQ(up.size(), 4u);
  EXPECT_EQ(up[0].first, 0u);
  ASSERT_EQ(up[0].weights.size(), 1u);  // centre 0.25: only sample 0 lies within reach
  EXPECT_DOUBLE_EQ(up[1].weights[0], 0.75);
  EXPECT_DOUBLE_EQ(up[1].weights[1], 0.25);
  // Shrinking 4 to 1: the triangle stretched to radius 4 over the centres 0.5 to 3.5.
  const auto down = brevix_resize_weights(4, 1);
  ASSERT_EQ(down[0].weights.size(), 4u);
  EXPECT_DOUBLE_EQ(down[0].weights[0], 0.625 / 3);
  EXPECT_DOUBLE_EQ(down[0].weights[1], 0.875 / 3);
}

TEST(BrevixChannels, TableRows) {
  const auto table = brevix_channel_table();
  ASSERT_EQ(table.size(), 60u);
  struct Row {
    std::uint64_t channel;
    const char* key;
    const char* label;
    bool organ, spine;
    std::array<std::uint8_t, 3> colour;
    std::uint64_t min_pixels;
  };
  // The rows include the ends of the numbered runs, where a slip of one in number or colour would
  // show. Colours repeat along them: rib 1, C1 and T12 share one, rib 8 and T1 another, rib 12 and
  // L5 a third.
  for (const Row& r : {Row{1, "skull", "Skull", false, false, {222, 206, 160}, 300},
                       Row{17, "rib_1", "Rib 1", false, false, {232, 196, 140}, 100},
                       Row{24, "rib_8", "Rib 8", false, false, {104, 172, 232}, 100},
                       Row{28, "rib_12", "Rib 12", false, false, {240, 214, 96}, 100},
                       Row{30, "vertebra_c1", "C1 vertebra", false, true, {232, 196, 140}, 100},
                       Row{37, "vertebra_t1", "T1 vertebra", false, true, {104, 172, 232}, 100},
                       Row{48, "vertebra_t12", "T12 vertebra", false, true, {232, 196, 140}, 100},
                       Row{53, "vertebra_l5", "L5 vertebra", false, true, {240, 214, 96}, 100},
                       Row{55, "sacrum", "Sacrum", false, true, {222, 222, 210}, 100},
                       Row{56, "kidneys", "Kidneys", true, false, {84, 196, 150}, 300},
                       Row{60, "heart", "Heart", true, false, {232, 74, 82}, 300}}) {
    // Channels count from 1, because map 0 is the background, so a channel's row is one less than
    // its number.
    const BrevixChannel& c = table[r.channel - 1];
    EXPECT_EQ(c.channel, r.channel);
    EXPECT_EQ(c.key, r.key);
    EXPECT_EQ(c.label, r.label);
    EXPECT_EQ(c.organ, r.organ) << r.key;
    EXPECT_EQ(c.group == BrevixChannel::Group::spine, r.spine) << r.key;
    EXPECT_EQ(c.colour, r.colour) << r.key;
    EXPECT_EQ(c.min_pixels, r.min_pixels) << r.key;
  }
}

TEST(BrevixMapping, CountsThresholdsAndPadding) {
  auto maps = empty_maps();
  fill(maps, 1, 10, 10, 30, 25, 200);  // skull: exactly 300 cells
  fill(maps, 2, 10, 10, 30, 25, 200);  // scapulae: 299 cells
  // Clearing one of the 300 cells leaves 299, which is too few. The ribs do the same around 100
  // cells, and also test the byte value: 128 / 255 is just over one half and counts, while 127 /
  // 255 is just under it and does not.
  maps[2 * kGridCells + 10 * 256 + 10] = 0;
  fill(maps, 17, 100, 100, 110, 110, 128);  // rib_1: 100 cells of 128
  fill(maps, 18, 100, 100, 110, 110, 127);  // rib_2: 127 does not count
  fill(maps, 19, 100, 100, 110, 110, 128);  // rib_3: 99 cells
  maps[19 * kGridCells + 100 * 256 + 100] = 0;
  fill(maps, 0, 0, 0, 256, 256, 255);  // the background is never reported
  // The image covers grid columns 64..191 (side 400, 200 columns, padLeft 100): lungs
  // lie wholly in the padding.
  fill(maps, 59, 0, 0, 60, 256, 255);
  // Padding of 100 in a side of 400 is 100 / 400 * 256 = 64 grid columns, and the image ends at
  // 300 / 400 * 256 = 192. Rib 1, in columns 100 to 109, lies inside.
  const BrevixGeometry portrait{400, 200, 400, 100, 0};
  const auto found = map_brevix_output(maps, portrait);
  ASSERT_EQ(found.size(), 1u);  // the skull and the lungs lie left of the image
  EXPECT_EQ(found[0].channel, 17u);
  // The same maps without padding: now the skull and the lungs count too, and the results come in
  // channel order.
  const auto whole = map_brevix_output(maps, square_geometry(400));
  ASSERT_EQ(whole.size(), 3u);
  EXPECT_EQ(whole[0].channel, 1u);
  EXPECT_EQ(whole[0].pixels, 300u);
  EXPECT_DOUBLE_EQ(whole[0].center[0], 20.0);  // mean column 19.5, plus 0.5
  // Rows 10 to 24 have a mean of 17, plus 0.5 for the middle of the cell. Centres are in grid
  // cells, not image pixels; in this image of side 400 the column would otherwise be 31.25.
  EXPECT_DOUBLE_EQ(whole[0].center[1], 17.5);
  EXPECT_EQ(whole[1].channel, 17u);
  EXPECT_EQ(whole[2].channel, 59u);
}

TEST(BrevixOverlay, SizeAndLonePixels) {
  // The overlay is as large as the image's side, but held between 256 and 1024.
  EXPECT_EQ(brevix_overlay_size(200), 256u);
  EXPECT_EQ(brevix_overlay_size(512), 512u);
  EXPECT_EQ(brevix_overlay_size(3000), 1024u);

  auto maps = empty_maps();
  fill(maps, 1, 40, 40, 41, 41, 255);      // a lone skull cell
  fill(maps, 57, 90, 90, 91, 91, 255);     // a lone liver cell
  fill(maps, 2, 150, 150, 160, 160, 120);  // 0.47: a box, but no shape
  const std::vector<std::uint64_t> channels{1, 57, 2};
  const BrevixOverlay overlay = render_brevix_overlay(maps, square_geometry(256), channels);
  ASSERT_EQ(overlay.size, 256u);
  // Four bytes to a pixel, row by row. With a side of 256 the overlay matches the grid, so cell
  // and pixel positions are the same.
  const auto pixel = [&](std::size_t x, std::size_t y) {
    const std::uint8_t* p = &overlay.rgba[(y * 256 + x) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  // A lone cell has no inside and is drawn strongly: alpha 229, against 66 in the middle of a
  // filled skull area in the cache test below. The colour is the channel's own, not multiplied by
  // alpha.
  EXPECT_EQ(pixel(40, 40), (std::array<int, 4>{222, 206, 160, 229}));
  EXPECT_EQ(pixel(90, 90), (std::array<int, 4>{236, 132, 72, 191}));
  EXPECT_EQ(pixel(155, 155), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(41, 40), (std::array<int, 4>{0, 0, 0, 0}));
  // Nothing was filled in for channel 3, and an empty channel gives no raster at all rather than a
  // blank one.
  EXPECT_FALSE(rasterize_brevix_channel(maps, 3, 256));
}

TEST(BrevixOverlay, BoneOverOrganWhateverTheOrder) {
  auto maps = empty_maps();
  fill(maps, 59, 20, 20, 80, 80, 255);  // lungs
  fill(maps, 29, 40, 40, 60, 60, 255);  // sternum inside them
  const std::vector<std::uint64_t> a{29, 59}, b{59, 29};
  const auto first = render_brevix_overlay(maps, square_geometry(256), a);
  // The two overlays must match byte for byte, so the renderer orders the layers by kind and not
  // by the order of the request.
  EXPECT_EQ(first.rgba, render_brevix_overlay(maps, square_geometry(256), b).rgba);
  // Inside both: the organ's inner fill (0.16) under the bone's (0.26).
  const std::uint8_t* p = &first.rgba[(50 * 256 + 50) * 4];
  // 0.16 * 0.74 + 0.26 = 0.3784, which is 96.49 of 255 and so is stored as 96.
  const double alpha = 0.16 * (1 - 0.26) + 0.26;
  EXPECT_EQ(p[3], static_cast<int>(std::nearbyint(alpha * 255)));
  // The reds are 86 for the lungs and 222 for the sternum. Each is weighted by its share of the
  // cover, and dividing by the total alpha gives about 179.4. The tolerance allows for rounding to
  // a whole byte.
  const double red = (0.16 * 86 * (1 - 0.26) + 0.26 * 222) / alpha;
  EXPECT_NEAR(p[0], red, 0.51);
}

TEST(BrevixCache, KeepsTheEightMostRecentlyUsed) {
  BrevixResultCache cache;
  const auto entry = [](std::string uid, std::uint32_t frame, std::string hash) {
    BrevixCacheEntry e;
    e.result.instanceUid = std::move(uid);
    e.result.frame = frame;
    e.hash = std::move(hash);
    return e;
  };
  const auto held = store_brevix_result(cache, entry("1.2", 1, "a"));
  for (std::uint32_t i = 2; i <= 8; ++i) store_brevix_result(cache, entry("1.2", i, "a"));
  ASSERT_TRUE(find_cached_brevix_result(cache, "1.2", 1));  // now the most recent
  // The ninth entry pushes out the least recently used one. That is frame 2, since the lookup just
  // before moved frame 1 to the front; lookups in the checks therefore change the order as well.
  store_brevix_result(cache, entry("1.2", 9, "a"));
  EXPECT_TRUE(find_cached_brevix_result(cache, "1.2", 1));
  EXPECT_FALSE(find_cached_brevix_result(cache, "1.2", 2));
  // Eight new frames replace all that the cache held, frame 1 included, however recently it was
  // looked up.
  for (std::uint32_t i = 10; i <= 17; ++i) store_brevix_result(cache, entry("1.2", i, "a"));
  EXPECT_FALSE(find_cached_brevix_result(cache, "1.2", 1));
  EXPECT_EQ(held->result.frame, 1u);  // a handle outlives its eviction
  EXPECT_FALSE(find_cached_brevix_result(cache, "1.2", 17) == nullptr);
  EXPECT_FALSE(find_cached_brevix_result(cache, "1.3", 17));

  // An entry is known by its instance UID and frame. Storing the pair again with another hash
  // replaces the old entry, so the size stays at eight.
  store_brevix_result(cache, entry("1.2", 17, "b"));
  EXPECT_EQ(cache.size(), 8u);
  EXPECT_EQ(find_cached_brevix_result(cache, "1.2", 17)->hash, "b");
}

// Overlay requests draw from handles they hold while a run stores new results and
// pushes theirs out: each drawing still sees its entry whole.
TEST(BrevixCache, HandlesStayWholeWhileOthersStore) {
  BrevixResultCache cache;
  auto maps = empty_maps();
  fill(maps, 1, 10, 10, 30, 30, 255);
  const auto make = [&](std::uint32_t frame) {
    BrevixCacheEntry e;
    e.result.instanceUid = "1.2";
    e.result.frame = frame;
    e.result.geometry = square_geometry(256);
    e.maps = maps;
    return e;
  };
  store_brevix_result(cache, make(0));
  std::atomic<bool> done{false};
  std::atomic<int> drawn{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      const std::vector<std::uint64_t> skull{1};
      while (!done.load()) {
        const auto entry = find_cached_brevix_result(cache, "1.2", 0);
        // Finding nothing is normal here: frame 0 is pushed out once enough other frames have been
        // stored, and the reader tries again until it is back.
        if (!entry) continue;
        const auto overlay = render_brevix_overlay(entry->maps, entry->result.geometry, skull);
        // The pixel lies well inside the filled square, where bone has an opacity of 0.26, and
        // 0.26 * 255 = 66.3 is stored as 66.
        EXPECT_EQ(overlay.rgba[(20 * 256 + 20) * 4 + 3], 66);
        ++drawn;
      }
    });
  }
  for (std::uint32_t frame = 1; frame <= 40; ++frame) {
    store_brevix_result(cache, make(frame));
    // Puts frame 0 back after every ten others. As 40 is a multiple of ten, the last store of all
    // is frame 0, which the wait below depends on: without it the readers might never reach six
    // drawings.
    if (frame % 10 == 0) store_brevix_result(cache, make(0));
  }
  while (drawn.load() < 6) std::this_thread::yield();
  done = true;
  // The readers use the cache, the flag and the counter by reference, so they must have finished
  // before these go out of scope.
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(cache.size(), BrevixResultCache::kCapacity);
}

std::string gzip_base64(std::size_t bytes) {
  const std::vector<std::uint8_t> raw(bytes, 7);
  return text::encode_base64(lumivane::testing::gzip(raw));
}

TEST(BrevixShape, ExactSizeOnlyAndLenientBase64) {
  const std::string good = gzip_base64(kMapsBytes);
  auto maps = check_brevix_output_shape(good);
  ASSERT_TRUE(maps);
  EXPECT_EQ(maps->size(), kMapsBytes);
  std::string unpadded = good;
  while (unpadded.back() == '=') unpadded.pop_back();
  EXPECT_TRUE(check_brevix_output_shape(unpadded));
  // One byte short, one byte over, a gzip stream cut in half, text that decodes but is no gzip,
  // and a trailing newline. Leniency covers missing padding, not stray characters, and each case
  // gets the same sentence.
  for (const std::string& bad :
       {gzip_base64(kMapsBytes - 1), gzip_base64(kMapsBytes + 1), good.substr(0, good.size() / 2),
        std::string("AAAA"), good + "\n"}) {
    ASSERT_FALSE(check_brevix_output_shape(bad));
    EXPECT_EQ(check_brevix_output_shape(bad).error().message, kBrevixBadShape);
  }
  // Bits left over in the last character are taken.
  EXPECT_EQ(text::decode_base64_lenient("QR"), (std::vector<std::uint8_t>{0x41}));
  // Q stands for 16 and R for 17, six bits each. The first eight bits are 01000001 in both texts,
  // and the four left over are 0001 in QR and 0000 here.
  EXPECT_EQ(text::decode_base64_lenient("QQ=="), (std::vector<std::uint8_t>{0x41}));
  // A single character holds six bits, too few for a byte. Padding may be left out altogether, but
  // if present it has to be complete and at the end.
  EXPECT_FALSE(text::decode_base64_lenient("Q"));
  EXPECT_FALSE(text::decode_base64_lenient("QQ="));
  EXPECT_FALSE(text::decode_base64_lenient("Q=Q="));
}

// The reply's cap leaves room for the maps when nothing of them compresses.
TEST(BrevixService, TheReplyCapHoldsIncompressibleMaps) {
  std::vector<std::uint8_t> maps(kMapsBytes);
  std::uint32_t state = 12345;
  for (auto& b : maps) {
    // Unsigned arithmetic wraps at 32 bits, so the sequence is the same on every run. The top byte
    // is used because the low bits of such a generator repeat after short periods and would
    // compress.
    state = state * 1103515245 + 12345;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  const std::vector<std::uint8_t> packed = lumivane::testing::gzip(maps);
  EXPECT_LE(packed.size(), kBrevixPackedMaps);
  // Base64 turns every three bytes into four characters, so the cap has to allow for a third more
  // than the packed size, plus the JSON around it.
  const std::string reply =
      R"({"probabilities":")" + text::encode_base64(packed) + R"(","model":"m","seconds":1})";
  EXPECT_LT(reply.size(), kMaxBrevixReply);
  EXPECT_LT(kMaxBrevixReply, std::size_t{8} << 20);
}

TEST(BrevixService, ConfigAndProgressTexts) {
  // Spaces around both values go, and so do all slashes at the end of the address, because the
  // request path is added with its own slash. An address of nothing but slashes counts as not set,
  // while a missing token is simply empty.
  const auto config = read_brevix_config(
      {{"BREVIX_URL", "  https://brevix.example/api/// "}, {"BREVIX_TOKEN", " t0k "}});
  ASSERT_TRUE(config);
  EXPECT_EQ(config->base_url, "https://brevix.example/api");
  EXPECT_EQ(config->token, "t0k");
  EXPECT_FALSE(read_brevix_config({{"BREVIX_URL", "  ///  "}}));
  EXPECT_FALSE(read_brevix_config({}));
  EXPECT_EQ(read_brevix_config({{"BREVIX_URL", "http://127.0.0.1:9"}})->token, "");
  // A short wait shows no count of seconds; at 7 s it does.
  EXPECT_EQ(brevix_progress_text(2), "Running Brevix\u2026");
  EXPECT_EQ(brevix_progress_text(7), "Running Brevix\u2026 7 s");
}

// The reply table, through a transport that answers what the case gives.
TEST(BrevixService, Replies) {
  const std::string maps = gzip_base64(kMapsBytes);
  struct Case {
    int status;
    std::string body;
    std::string expected;  // "ok" or the failure's sentence
  };
  const std::string long_error(5000, 'e');
  // An error sentence in the body wins even with status 200 and bad data beside it, and is passed
  // on in full, here 5000 characters. A body that is not JSON or lacks a required key, such as
  // model, gives the general sentence.
  for (const Case& c : std::vector<Case>{
           {200, R"({"probabilities":")" + maps + R"(","model":"m","seconds":3})", "ok"},
           {200, R"({"probabilities":"AA AA","model":"m","seconds":3,"error":"Bad."})", "Bad."},
           {200, R"({"probabilities":"AAAA","seconds":3})", std::string(kBrevixFailed)},
           {500, R"({"error":")" + long_error + R"("})", long_error},
           {500, "<html>oops</html>", std::string(kBrevixFailed)},
           {200, R"({"probabilities":"","model":"m","seconds":1})", std::string(kBrevixFailed)},
       }) {
    std::vector<net::Header> sent;
    // Stands in for the network: it checks the address and body size of the request, keeps the
    // headers for the checks below and answers with the case's status and body.
    const BrevixTransport transport =
        [&](const std::string& url, const std::vector<net::Header>& headers,
            std::vector<std::uint8_t> body) -> std::expected<BrevixHttpReply, Failure> {
      EXPECT_EQ(url, "https://b.example/segment");
      EXPECT_EQ(body.size(), kBrevixBodyBytes);
      sent = headers;
      return BrevixHttpReply{c.status, std::vector<std::uint8_t>(c.body.begin(), c.body.end())};
    };
    auto reply = request_brevix_segmentation(std::vector<std::uint8_t>(kBrevixBodyBytes), transport,
                                             BrevixConfig{"https://b.example", ""});
    EXPECT_EQ(reply ? "ok" : reply.error().message, c.expected) << c.body.substr(0, 80);
    if (reply) {
      EXPECT_EQ(reply->seconds, 3.0);
    }
    ASSERT_EQ(sent.size(), 1u);  // no token, no Authorization
    EXPECT_EQ(sent[0].name, "Content-Type");
  }
  const BrevixTransport unused =
      [](const std::string&, const std::vector<net::Header>&,
         std::vector<std::uint8_t>) -> std::expected<BrevixHttpReply, Failure> {
    return BrevixHttpReply{};
  };
  EXPECT_EQ(
      request_brevix_segmentation({1, 2}, unused, BrevixConfig{"https://b", ""}).error().message,
      kBrevixWrongInput);
  // The empty body has the wrong size too, so this sentence shows that the missing configuration
  // is noticed first.
  EXPECT_EQ(request_brevix_segmentation({}, unused, std::nullopt).error().message,
            kBrevixNotEnabled);
}

// Local mode turned on between the run's start and its request: the request is refused
// before any connection, and the run reads that as a service it could not reach.
TEST(BrevixService, LocalModeLeavesTheServiceUnreached) {
  const std::atomic<bool> cancel{false};
  const bool was = net::set_local_mode(true);
  const auto reply = request_brevix_segmentation(std::vector<std::uint8_t>(kBrevixBodyBytes),
                                                 brevix_transport(cancel),
                                                 BrevixConfig{"https://brevix.invalid", "t0k"});
  // The mode outlives this test, so the old value is put back before any assertion can return
  // early and leave later tests in local mode.
  net::set_local_mode(was);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, kBrevixUnreachable);
}

}  // namespace
}  // namespace lumivane::core::brevix
