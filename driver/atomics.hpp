// Race-free access to what a link's worker shares with the API side and the
// application: the handshake words, the notification pointers and the bytes
// of the caller-owned frames. The words are plain fields of the C struct, so
// std::atomic_ref gives them atomic loads and stores without changing layout.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace corvane {

template <typename T>
T load_shared(const T &word) {
    return std::atomic_ref<T>(const_cast<T &>(word)).load();
}

template <typename T>
void store_shared(T &word, T value) {
    std::atomic_ref<T>(word).store(value);
}

// Frame bytes need no ordering, only freedom from data races: a torn block
// is resent by the next cycle's comparison.
inline std::uint8_t load_frame_byte(const std::uint8_t *frame, std::size_t index) {
    return std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t &>(frame[index]))
        .load(std::memory_order_relaxed);
}

inline void store_frame_byte(std::uint8_t *frame, std::size_t index, std::uint8_t value) {
    std::atomic_ref<std::uint8_t>(frame[index]).store(value, std::memory_order_relaxed);
}

}  // namespace corvane
