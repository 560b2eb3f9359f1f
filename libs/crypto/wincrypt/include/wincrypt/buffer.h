#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace korvo::plugin::wincrypt {

// Bytes that a library call wrote. Structure results point into their own bytes, so the bytes stay at one address
// for the buffer's whole life: a buffer moves but is never copied (a copy would leave those pointers dangling).
class Buffer {
public:
    Buffer() = default;
    // `size` zero bytes; the storage is never null, so a library call never takes it for a size query.
    explicit Buffer(std::size_t size);
    explicit Buffer(const std::string& bytes);
    Buffer(Buffer&&) noexcept = default;
    Buffer& operator=(Buffer&&) noexcept = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    std::uint8_t* data() noexcept { return bytes_.get(); }
    const std::uint8_t* data() const noexcept { return bytes_.get(); }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    // Shortens the result; the storage and its address stay.
    void truncate(std::size_t size) noexcept;
    // The structure at the start of the bytes; null when the bytes are too short to hold one.
    template <typename T>
    const T* as() const noexcept {
        return size_ >= sizeof(T) ? reinterpret_cast<const T*>(bytes_.get()) : nullptr;
    }
    // A copy of the bytes, for results that are plain bytes or text.
    std::string str() const;

    // Whether `count` items at `items` lie within the result, suitably aligned. A structure result points into its
    // own bytes; a count or pointer that leaves them is a malformed result, read no further.
    template <typename T>
    bool holds(const T* items, std::size_t count) const noexcept {
        return count <= size_ / sizeof(T) && holdsBytes(items, count * sizeof(T), alignof(T));
    }
    // Whether the zero-terminated text at `text` ends within the result.
    bool holdsText(const char* text) const noexcept;
    bool holdsText(const wchar_t* text) const noexcept;

private:
    bool holdsBytes(const void* data, std::size_t length, std::size_t alignment) const noexcept;
    template <typename Char>
    bool holdsTextOf(const Char* text) const noexcept;

    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
};

}  // namespace korvo::plugin::wincrypt
