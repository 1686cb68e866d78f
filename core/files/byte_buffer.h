#pragma once

// An owned run of bytes made without filling it: for buffers of many megabytes that are
// written in full straight away (a file read, a volume's body), where a std::vector
// would first write zeros to every byte.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace lumivane::core::files {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  // `size` bytes whose values are unspecified until written. Throws std::bad_alloc.
  explicit ByteBuffer(std::size_t size)
      : bytes_(size == 0 ? nullptr : new std::uint8_t[size]), size_(size) {}
  ByteBuffer(ByteBuffer&& other) noexcept
      : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  static ByteBuffer copy_of(std::span<const std::uint8_t> bytes) {
    ByteBuffer copy(bytes.size());
    std::copy(bytes.begin(), bytes.end(), copy.data());
    return copy;
  }

  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::uint8_t* begin() { return data(); }
  std::uint8_t* end() { return data() + size_; }
  const std::uint8_t* begin() const { return data(); }
  const std::uint8_t* end() const { return data() + size_; }
  std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return bytes_[i]; }
  operator std::span<const std::uint8_t>() const { return {data(), size_}; }

  // Forgets the bytes from `size` on (the memory stays with the buffer); `size` at most
  // the size.
  void shrink(std::size_t size) { size_ = size; }

  friend bool operator==(const ByteBuffer& a, const ByteBuffer& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
};

}  // namespace lumivane::core::files
