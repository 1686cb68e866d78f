#pragma once

// A folder of DICOM files as one series in slice order, and the folder as the source of
// its frames, counting the files read (each read is one decoding when the frame cache
// keeps nothing).

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/dicom/parse.h"
#include "core/files/byte_buffer.h"
#include "core/pixels/frame_cache.h"
#include "protocol/dicom/library_listing.h"
#include "protocol/dicom/slice_order.h"

namespace lumivane::testing {

class SeriesFiles final : public core::pixels::ImageSource {
 public:
  // Every file of `folder`; a file that does not parse is left out.
  explicit SeriesFiles(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::vector<std::uint8_t> bytes = bytes_of(entry.path());
      auto parsed = core::dicom::parse_dicom_file(bytes, entry.path().filename().string());
      if (!parsed) continue;
      paths_[parsed->instance.sopUID] = entry.path();
      series_.instances.push_back(parsed->instance);
    }
    ::lumivane::dicom::sort_instances_by_slice_order(series_.instances, true);
    series_.id = "series-1";
    if (!series_.instances.empty()) series_.modality = series_.instances.front().modality;
    series_.frameCount = series_.instances.size();
  }

  const ::lumivane::dicom::SeriesSummary& series() const { return series_; }
  int reads() const { return reads_.load(); }

  std::optional<::lumivane::dicom::Instance> find_instance(std::string_view uid) const override {
    for (const auto& instance : series_.instances) {
      if (instance.sopUID == uid) return instance;
    }
    return std::nullopt;
  }
  std::optional<std::filesystem::path> resolve_instance_path(std::string_view uid) const override {
    const auto found = paths_.find(std::string(uid));
    if (found == paths_.end()) return std::nullopt;
    return found->second;
  }
  std::expected<core::files::ByteBuffer, std::string> read_file(
      const std::filesystem::path& path) const override {
    ++reads_;
    return core::files::ByteBuffer::copy_of(bytes_of(path));
  }

 private:
  static std::vector<std::uint8_t> bytes_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  ::lumivane::dicom::SeriesSummary series_;
  std::map<std::string, std::filesystem::path> paths_;
  mutable std::atomic<int> reads_{0};
};

}  // namespace lumivane::testing
