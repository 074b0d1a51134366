#pragma once
// A 128-bit hash of a run of bytes, taken as they stream past: it tells whether the bytes read
// from a file now are the ones read before. It guards against programs that save a file, not
// against someone forging bytes, so a fast non-cryptographic hash (XXH3) serves: it keeps up
// with memory, where SHA-256 would cost an upload's sending thread several times its own work.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace vantoria {

class ContentHash {
 public:
  ContentHash();
  ContentHash(const ContentHash& other);
  ContentHash& operator=(const ContentHash& other);
  ContentHash(ContentHash&&) noexcept;
  ContentHash& operator=(ContentHash&&) noexcept;
  ~ContentHash();

  void add(std::span<const char> bytes);
  // 32 lower-case hex digits of the bytes added so far; more may be added afterwards.
  [[nodiscard]] std::string digest() const;
  // The same hash as two numbers, high half first: 16 bytes where many are kept.
  using Value = std::array<std::uint64_t, 2>;
  [[nodiscard]] Value value() const;
  [[nodiscard]] static std::string hex(const Value& value);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Adds `length` bytes of the open file from `offset` to `hash`. The bytes read, fewer when the
// file ends first; the system's error text when a read fails.
[[nodiscard]] std::expected<std::uint64_t, std::string> add_file_range(ContentHash& hash, int fd,
                                                                       std::uint64_t offset,
                                                                       std::uint64_t length);

}  // namespace vantoria
