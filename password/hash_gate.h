// The limit on concurrent Argon2 computations, and the work memory they use.
//
// At most HashConcurrencyLimit() slots are held at once; Acquire blocks until
// one is free, callers being served roughly in arrival order. Each slot comes
// with one pre-faulted work buffer of kWorkBufferBytes, made on first need
// and reused for the rest of the process (never unmapped), so there are never
// more buffers than the limit.
#ifndef KORVO_PASSWORD_HASH_GATE_H_
#define KORVO_PASSWORD_HASH_GATE_H_

#include <cstddef>
#include <cstdint>

namespace password::internal {

// One buffer holds the memory of a hash with the fixed settings (65536 KiB).
inline constexpr std::size_t kWorkBufferBytes = std::size_t{64} << 20;

// The right to run one computation, with its work buffer. Movable; released
// by the destructor.
class HashSlot {
 public:
  // Blocks until a slot is free. The slot's buffer() is nullptr when a new
  // buffer was needed and could not be mapped (the slot is then not held).
  [[nodiscard]] static HashSlot Acquire();

  HashSlot(HashSlot&& other) noexcept;
  HashSlot& operator=(HashSlot&& other) noexcept;
  HashSlot(const HashSlot&) = delete;
  HashSlot& operator=(const HashSlot&) = delete;
  ~HashSlot();

  // kWorkBufferBytes of writable, already faulted memory, or nullptr.
  std::uint8_t* buffer() const { return buffer_; }

 private:
  explicit HashSlot(std::uint8_t* buffer) : buffer_(buffer) {}
  std::uint8_t* buffer_ = nullptr;
};

// How many computations may run at once: chosen once from the usable cores
// (four threads per hash) and the available memory (a quarter of it at most),
// never less than 1.
[[nodiscard]] std::size_t HashConcurrencyLimit();

// How many work buffers exist so far (at most HashConcurrencyLimit()).
[[nodiscard]] std::size_t WorkBuffersMade();

}  // namespace password::internal

#endif  // KORVO_PASSWORD_HASH_GATE_H_
