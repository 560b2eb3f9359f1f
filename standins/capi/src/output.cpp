/*
 * Writes variable-length results into caller memory under one size protocol. Raw bytes and text
 * are copied as they are; a structure is first built in a zeroed image where items are named by
 * offset, since the image can move as it grows. Pointers are recorded as offset pairs and become
 * addresses only when the image is copied to its final place.
 */
#include "output.h"

#include "boundary.h"

namespace capi_standin {
namespace {

// Rounds up to a multiple of 8: 13 becomes 20, and clearing the low three bits gives 16; 16 stays
// 16.
std::size_t aligned(std::size_t offset) {
    return (offset + 7) & ~static_cast<std::size_t>(7);
}

// The size a `size` rule reports for this size query, if one takes it.
std::optional<std::uint64_t> forcedSize() {
    const CallSite* call = currentCall();
    if (call == nullptr) {
        return std::nullopt;
    }
    return Faults::instance().forcedSize(call->function, *call->selector);
}

// Handles the size query and the small buffer; true when the caller's buffer takes `length` bytes.
bool ready(std::size_t length, void* out, DWORD* size) {
    if (size == nullptr) {
        fail(E_INVALIDARG, "no size pointer");
    }
    // DWORD holds 32 bits, so a longer length would be cut by the casts below.
    if (length > 0xFFFFFFFFu) {
        fail(NTE_FAIL, "result too large");
    }
    if (out == nullptr) {
        const auto forced = forcedSize();
        *size = static_cast<DWORD>(forced ? *forced : length);
        return false;
    }
    // The needed size is stored before the failure leaves the function, so the caller can retry
    // with it.
    if (*size < length) {
        *size = static_cast<DWORD>(length);
        fail(ERROR_MORE_DATA);
    }
    *size = static_cast<DWORD>(length);
    return true;
}

}  // namespace

void deliver(const void* data, std::size_t length, void* out, DWORD* size) {
    if (ready(length, out, size) && length > 0) {
        std::memcpy(out, data, length);
    }
}

void deliverText(const std::string& text, void* out, DWORD* size) {
    deliver(text.c_str(), text.size() + 1, out, size);
}

FlatBuilder::FlatBuilder(std::size_t structureSize) : image_(structureSize, 0) {}

std::size_t FlatBuilder::reserve(std::size_t length) {
    const std::size_t offset = aligned(image_.size());
    image_.resize(offset + length, 0);
    return offset;
}

std::size_t FlatBuilder::add(const void* data, std::size_t length) {
    const std::size_t offset = reserve(length);
    if (length > 0) {
        std::memcpy(image_.data() + offset, data, length);
    }
    return offset;
}

std::size_t FlatBuilder::addText(const std::string& text) {
    return add(text.c_str(), text.size() + 1);
}

std::size_t FlatBuilder::addWide(const std::wstring& text) {
    return add(text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

void FlatBuilder::blob(std::size_t offset, const void* data, std::size_t length) {
    set<DWORD>(offset, static_cast<DWORD>(length));
    if (length > 0) {
        pointTo(offset + 8, add(data, length));
    }
}

void FlatBuilder::bitBlob(std::size_t offset, const Bytes& bytes, DWORD unusedBits) {
    blob(offset, bytes);
    set<DWORD>(offset + 16, unusedBits);
}

// The added 1 keeps a zero byte after the last item even when the image ends on a boundary: 16
// gives 24, not 16.
std::size_t FlatBuilder::size() const {
    return aligned(image_.size() + 1);
}

void FlatBuilder::deliver(void* out, DWORD* size) const {
    const std::size_t total = this->size();
    if (!ready(total, out, size)) {
        return;
    }
    fill(static_cast<std::uint8_t*>(out), total);
}

FlatBuffer FlatBuilder::materialize() const {
    FlatBuffer buffer(size());
    fill(static_cast<std::uint8_t*>(buffer.data()), buffer.size());
    return buffer;
}

void FlatBuilder::fill(std::uint8_t* base, std::size_t total) const {
    std::memcpy(base, image_.data(), image_.size());
    std::memset(base + image_.size(), 0, total - image_.size());
    // The pointers go in after the image copy, which would overwrite them, and hold addresses
    // inside `base`, so the result is valid only at that place.
    for (const auto& [offset, target] : pointers_) {
        const auto address = reinterpret_cast<std::uintptr_t>(base + target);
        std::memcpy(base + offset, &address, sizeof address);
    }
}

}  // namespace capi_standin
