#pragma once

#include "text.h"

#include <wincrypt_abi/capi_abi.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace capi_standin {

// The size protocol of every variable-length output: NULL `out` asks for the size (a `size` rule may answer
// it), a buffer that is too small gets ERROR_MORE_DATA with the size, else the bytes and their count.
void deliver(const void* data, std::size_t length, void* out, DWORD* size);
inline void deliver(const Bytes& bytes, void* out, DWORD* size) {
    deliver(bytes.data(), bytes.size(), out, size);
}
// Text with its terminating NUL counted.
void deliverText(const std::string& text, void* out, DWORD* size);

// A flat image kept by the stand-in itself (a certificate context's CERT_INFO), its pointers absolute.
class FlatBuffer {
public:
    FlatBuffer() = default;
    explicit FlatBuffer(std::size_t size) : storage_(new std::uint64_t[(size + 7) / 8]()), size_(size) {}
    void* data() const { return storage_.get(); }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<std::uint64_t[]> storage_;
    std::size_t size_ = 0;
};

// A flat structure result: the structure at offset 0 of the caller's buffer, the items it points to after it
// (each 8-byte aligned, texts NUL-terminated) and at least one zero byte after the last item, because the back
// end keeps some results with their last byte cut off.
class FlatBuilder {
public:
    explicit FlatBuilder(std::size_t structureSize);

    // Room for `length` zero bytes after what is there; its offset.
    std::size_t reserve(std::size_t length);
    std::size_t add(const void* data, std::size_t length);
    std::size_t addText(const std::string& text);
    std::size_t addWide(const std::wstring& text);

    template <typename T>
    void set(std::size_t offset, T value) {
        std::memcpy(image_.data() + offset, &value, sizeof value);
    }
    // A pointer at `offset` to the item at `target`.
    void pointTo(std::size_t offset, std::size_t target) { pointers_.emplace_back(offset, target); }
    // A blob (length @0, data pointer @8) at `offset` over a copy of the bytes; no bytes give a null pointer.
    void blob(std::size_t offset, const void* data, std::size_t length);
    void blob(std::size_t offset, const Bytes& bytes) { blob(offset, bytes.data(), bytes.size()); }
    // A bit blob (blob, then the unused-bit count @16).
    void bitBlob(std::size_t offset, const Bytes& bytes, DWORD unusedBits);
    void text(std::size_t offset, const std::string& text) { pointTo(offset, addText(text)); }
    void wide(std::size_t offset, const std::wstring& text) { pointTo(offset, addWide(text)); }

    std::size_t size() const;
    // Delivers the result under the size protocol, its pointers made absolute for the caller's buffer.
    void deliver(void* out, DWORD* size) const;
    FlatBuffer materialize() const;

private:
    void fill(std::uint8_t* base, std::size_t total) const;

    std::vector<std::uint8_t> image_;
    std::vector<std::pair<std::size_t, std::size_t>> pointers_;
};

}  // namespace capi_standin
