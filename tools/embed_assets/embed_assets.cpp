// embed_assets: compresses the page's files with brotli and writes them as a C++ source
// file of byte arrays, so that the program carries its page inside the executable.
//
//   embed_assets OUTPUT.cpp FUNCTION /route=FILE ...
//
// Each route is the path under which the page asks for the file ("/index.html"). The
// output defines `lumivane::app::window::FUNCTION()`, which answers the table of files
// (app/window/embedded_asset.h).

#include <brotli/encode.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool read_file(const std::string& path, std::vector<std::uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& raw) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(raw.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_TEXT,
                             raw.size(), raw.data(), &size, out.data())) {
    return {};
  }
  out.resize(size);
  return out;
}

// The route as a C++ string literal; routes are plain ASCII paths.
bool literal(const std::string& route, std::string& out) {
  out = "\"";
  for (const char c : route) {
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
    out += c;
  }
  out += '"';
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: embed_assets OUTPUT.cpp FUNCTION /route=FILE ...\n", stderr);
    return 2;
  }
  const std::string function = argv[2];
  for (const char c : function) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) {
      std::fprintf(stderr, "embed_assets: bad function name %s\n", argv[2]);
      return 2;
    }
  }
  std::ostringstream code;
  code << "// Written by embed_assets at build time; do not edit.\n"
          "#include \"app/window/embedded_asset.h\"\n\n"
          "namespace lumivane::app::window {\nnamespace {\n\n";
  std::ostringstream table;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto eq = arg.find('=');
    std::string route;
    if (eq == std::string::npos || arg[0] != '/' || !literal(arg.substr(0, eq), route)) {
      std::fprintf(stderr, "embed_assets: bad argument %s\n", argv[i]);
      return 2;
    }
    std::vector<std::uint8_t> raw;
    if (!read_file(arg.substr(eq + 1), raw)) {
      std::fprintf(stderr, "embed_assets: cannot read %s\n", arg.c_str() + eq + 1);
      return 1;
    }
    const std::vector<std::uint8_t> packed = compress(raw);
    if (packed.empty()) {
      std::fprintf(stderr, "embed_assets: cannot compress %s\n", arg.c_str() + eq + 1);
      return 1;
    }
    code << "constexpr unsigned char kAsset" << i << "[] = {";
    for (std::size_t k = 0; k < packed.size(); ++k) {
      code << (k % 20 == 0 ? "\n  " : "") << static_cast<unsigned>(packed[k]) << ',';
    }
    code << "\n};\n\n";
    table << "    {" << route << ", {kAsset" << i << ", sizeof kAsset" << i << "}, " << raw.size()
          << "},\n";
  }
  code << "constexpr EmbeddedAsset kAssets[] = {\n"
       << table.str() << "};\n\n"
       << "}  // namespace\n\n"
       << "std::span<const EmbeddedAsset> " << function
       << "() { return kAssets; }\n\n"
          "}  // namespace lumivane::app::window\n";

  const std::string out_path = argv[1];
  const std::string part = out_path + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << code.str();
    if (!out.flush()) {
      std::fprintf(stderr, "embed_assets: cannot write %s\n", part.c_str());
      return 1;
    }
  }
  if (std::rename(part.c_str(), out_path.c_str()) != 0) {
    std::fprintf(stderr, "embed_assets: cannot write %s\n", out_path.c_str());
    return 1;
  }
  return 0;
}
