#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace lumivane::core::archive {

// The bytes of a ZIP archive, read at chosen offsets. The reader asks only for the end
// of the archive, its central directory and one entry's data at a time, so an archive on
// disk is never held in memory whole.
class ZipSource {
 public:
  virtual ~ZipSource() = default;

  // The archive's length in bytes, fixed for the source's life.
  virtual std::uint64_t size() const = 0;

  // Fills `out` with the bytes at [offset, offset + out.size()); the range lies inside
  // [0, size()). Fails with "Storage error: " followed by the system's description.
  // May be called from several threads at once.
  virtual std::expected<void, std::string> read_at(std::uint64_t offset,
                                                   std::span<std::uint8_t> out) const = 0;
};

// An archive already in memory. The bytes must outlive the source.
class MemoryZipSource final : public ZipSource {
 public:
  explicit MemoryZipSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint64_t size() const override { return bytes_.size(); }
  std::expected<void, std::string> read_at(std::uint64_t offset,
                                           std::span<std::uint8_t> out) const override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// An archive in a regular file, read with positioned reads. Its length is taken when it
// is opened; a file that shrinks afterwards fails the read that reaches past its end.
class FileZipSource final : public ZipSource {
 public:
  // Opens the file for reading. Anything but a regular file (a folder, a FIFO, a device)
  // is refused without waiting on it. Fails with "Storage error: " and the description.
  static std::expected<FileZipSource, std::string> open(const std::filesystem::path& path);

  FileZipSource(FileZipSource&& other) noexcept;
  FileZipSource& operator=(FileZipSource&& other) noexcept;
  FileZipSource(const FileZipSource&) = delete;
  FileZipSource& operator=(const FileZipSource&) = delete;
  ~FileZipSource() override;

  std::uint64_t size() const override { return size_; }
  std::expected<void, std::string> read_at(std::uint64_t offset,
                                           std::span<std::uint8_t> out) const override;

 private:
  FileZipSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace lumivane::core::archive
