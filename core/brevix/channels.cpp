/*
 * Builds the table that ties a channel number of the service's answer to its key, label, colour,
 * group and smallest accepted size. The list of wire keys comes first, and a key's index in it
 * becomes its channel number; the other fields are derived from the key's text. Inserting or
 * reordering keys therefore changes which map a key is read from.
 */
#include "core/brevix/channels.h"

#include <string_view>
#include <vector>

namespace lumivane::core::brevix {

namespace {

using Colour = std::array<std::uint8_t, 3>;

constexpr std::array<Colour, 6> kColourCycle{{{232, 196, 140},
                                              {104, 172, 232},
                                              {236, 128, 110},
                                              {126, 204, 150},
                                              {190, 150, 232},
                                              {240, 214, 96}}};

struct NamedChannel {
  std::string_view key;
  Colour colour;
};

constexpr std::array<NamedChannel, 24> kNamedChannels{{
    {"skull", {222, 206, 160}},     {"scapulae", {104, 172, 232}},
    {"clavicles", {240, 214, 96}},  {"humeri", {126, 204, 150}},
    {"phalanges", {236, 128, 110}}, {"metacarpals", {190, 150, 232}},
    {"carpals", {104, 172, 232}},   {"radii", {240, 214, 96}},
    {"ulnae", {126, 204, 150}},     {"tibiae", {104, 172, 232}},
    {"femurs", {126, 204, 150}},    {"patellae", {240, 214, 96}},
    {"fibulae", {236, 128, 110}},   {"metatarsals", {190, 150, 232}},
    {"tarsals", {240, 214, 96}},    {"toes", {236, 128, 110}},
    {"sternum", {222, 222, 210}},   {"hips", {190, 150, 232}},
    {"sacrum", {222, 222, 210}},    {"kidneys", {84, 196, 150}},
    {"liver", {236, 132, 72}},      {"spleen", {186, 104, 222}},
    {"lungs", {86, 164, 236}},      {"heart", {232, 74, 82}},
}};

// The 61 keys in the service's order.
std::vector<std::string> channel_wire_keys() {
  std::vector<std::string> keys{"background"};
  for (std::string_view k :
       {"skull", "scapulae", "clavicles", "humeri", "phalanges", "metacarpals", "carpals", "radii",
        "ulnae", "tibiae", "femurs", "patellae", "fibulae", "metatarsals", "tarsals", "toes"})
    keys.emplace_back(k);
  // Ribs land on 17 to 28, after the background and 16 bones. With the sternum on 29, the
  // vertebrae start at 30, which the colour choice in build_channel_table relies on.
  for (int n = 1; n <= 12; ++n) keys.push_back("rib_" + std::to_string(n));
  keys.emplace_back("sternum");
  for (int n = 1; n <= 7; ++n) keys.push_back("vertebra_c" + std::to_string(n));
  for (int n = 1; n <= 12; ++n) keys.push_back("vertebra_t" + std::to_string(n));
  for (int n = 1; n <= 5; ++n) keys.push_back("vertebra_l" + std::to_string(n));
  for (std::string_view k : {"hips", "sacrum", "kidneys", "liver", "spleen", "lungs", "heart"})
    keys.emplace_back(k);
  return keys;
}

// The table's keys are lower-case ASCII.
char upper(char c) {
  return static_cast<char>(c - 'a' + 'A');
}

// "Rib 3", "T12 vertebra", "Lungs".
std::string channel_label(std::string_view key) {
  // For "vertebra_t12", key[9] is the letter after the nine-character prefix and the rest is "12",
  // which gives "T12 vertebra".
  if (key.starts_with("rib_")) return "Rib " + std::string(key.substr(4));
  if (key.starts_with("vertebra_"))
    return upper(key[9]) + std::string(key.substr(10)) + " vertebra";
  return upper(key[0]) + std::string(key.substr(1));
}

std::vector<BrevixChannel> build_channel_table() {
  const std::vector<std::string> keys = channel_wire_keys();
  std::vector<BrevixChannel> table;
  // Starts at 1 to leave the background out, so entry i of the table holds channel i + 1.
  for (std::size_t i = 1; i < keys.size(); ++i) {
    BrevixChannel c;
    c.channel = i;
    c.key = keys[i];
    c.label = channel_label(c.key);
    // A view into c.key: it must not be used once c has been moved into the table.
    const std::string_view key = c.key;
    if (key.starts_with("rib_")) {
      // Rib 7 gives (7 - 1) % 6 = 0 and so shares the colour of rib 1.
      c.colour = kColourCycle[(std::stoul(c.key.substr(4)) - 1) % kColourCycle.size()];
      c.min_pixels = 100;
    } else if (key.starts_with("vertebra_")) {
      // C1 is channel 30 and takes the first colour; T1 is channel 37 and gives 7 % 6 = 1, the
      // second.
      c.colour = kColourCycle[(i - 30) % kColourCycle.size()];
      c.group = BrevixChannel::Group::spine;
      c.min_pixels = 100;
    } else {
      // A key without an entry here would keep the zero default, black.
      for (const NamedChannel& named : kNamedChannels)
        if (named.key == key) c.colour = named.colour;
      if (key == "sacrum") {
        c.group = BrevixChannel::Group::spine;
        c.min_pixels = 100;
      }
      c.organ =
          key == "kidneys" || key == "liver" || key == "spleen" || key == "lungs" || key == "heart";
    }
    table.push_back(std::move(c));
  }
  return table;
}

}  // namespace

std::span<const BrevixChannel> brevix_channel_table() {
  // Initialised once even when threads race for it; the span stays valid because the vector is not
  // changed afterwards.
  static const std::vector<BrevixChannel> table = build_channel_table();
  return table;
}

}  // namespace lumivane::core::brevix
