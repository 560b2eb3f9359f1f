#pragma once

#include "records.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace softtoken {

// The length convention of PKCS#11 for every variable-length output: a NULL buffer asks for the length only, a
// short one gets CKR_BUFFER_TOO_SMALL with the length needed, and nothing is written past the caller's buffer.
template <typename T>
CK_RV fillOutput(const T* items, std::size_t size, T* out, CK_ULONG* count) {
    if (count == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    if (out == nullptr) {
        *count = size;
        return CKR_OK;
    }
    if (*count < size) {
        *count = size;
        return CKR_BUFFER_TOO_SMALL;
    }
    std::copy(items, items + size, out);
    *count = size;
    return CKR_OK;
}

template <typename T>
CK_RV fillOutput(const std::vector<T>& items, T* out, CK_ULONG* count) {
    return fillOutput(items.data(), items.size(), out, count);
}

// A fixed-width text field: the bytes, then blanks (never NUL) up to the width.
inline void padded(unsigned char* field, std::size_t width, const Bytes& text) {
    std::memset(field, ' ', width);
    std::copy_n(text.begin(), std::min(width, text.size()), field);
}

inline void padded(unsigned char* field, std::size_t width, const char* text) {
    padded(field, width, Bytes(text, text + std::strlen(text)));
}

}  // namespace softtoken
