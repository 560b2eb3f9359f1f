#include "wincrypt/buffer.h"

#include <algorithm>
#include <cstring>

namespace korvo::plugin::wincrypt {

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

}  // namespace korvo::plugin::wincrypt
