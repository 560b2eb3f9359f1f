/*
 * Owns a zero-filled block of bytes, sized on creation and only ever shortened, and tells whether
 * a pointer taken from a structure in the block still points inside it.
 */
#include "wincrypt/buffer.h"

#include <algorithm>
#include <cstring>

namespace korvo::plugin::wincrypt {

// One byte is allocated even for size 0, so an empty buffer has an address too.
Buffer::Buffer(std::size_t size) : bytes_(new std::uint8_t[std::max<std::size_t>(size, 1)]()), size_(size) {}

Buffer::Buffer(const std::string& bytes) : Buffer(bytes.size()) {
    std::memcpy(bytes_.get(), bytes.data(), bytes.size());
}

void Buffer::truncate(std::size_t size) noexcept {
    size_ = std::min(size, size_);
}

std::string Buffer::str() const {
    return size_ == 0 ? std::string() : std::string(reinterpret_cast<const char*>(bytes_.get()), size_);
}

bool Buffer::holdsBytes(const void* data, std::size_t length, std::size_t alignment) const noexcept {
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes_.get());
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    if (data == nullptr || at < begin || at % alignment != 0) {
        return false;
    }
    // Comparing with what is left avoids overflow in offset + length: with size_ 16 and offset 12,
    // length 4 passes and 5 fails.
    const std::size_t offset = at - begin;
    return offset <= size_ && length <= size_ - offset;
}

template <typename Char>
bool Buffer::holdsTextOf(const Char* text) const noexcept {
    if (!holdsBytes(text, 0, alignof(Char))) {
        return false;
    }
    // Whole characters up to the end of the block; a text without its terminator among them is
    // refused.
    const std::size_t room =
        (size_ - (reinterpret_cast<std::uintptr_t>(text) - reinterpret_cast<std::uintptr_t>(bytes_.get()))) /
        sizeof(Char);
    return std::find(text, text + room, Char(0)) != text + room;
}

bool Buffer::holdsText(const char* text) const noexcept {
    return holdsTextOf(text);
}

bool Buffer::holdsText(const wchar_t* text) const noexcept {
    return holdsTextOf(text);
}

}  // namespace korvo::plugin::wincrypt
