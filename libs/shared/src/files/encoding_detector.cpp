#include "shared/encoding_detector.h"

#include <cstddef>
#include <cstdint>

namespace korvo::plugin {

namespace {

using Bytes = const unsigned char*;

enum class Utf8Scan { ascii, utf8, other };

// Number of continuation bytes a lead byte asks for; -1 for a byte that cannot start a sequence.
int continuationBytes(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 1;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 2;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 3;
    }
    return -1;
}

// Well-formed enough to be UTF-8: lead bytes with their continuation bytes, a sequence cut by the end allowed.
Utf8Scan scanUtf8(Bytes data, std::size_t n) {
    bool asciiOnly = true;
    std::size_t i = 0;
    while (i < n) {
        const unsigned char byte = data[i];
        if (byte == 0) {
            return Utf8Scan::other;
        }
        ++i;
        if (byte < 0x80) {
            continue;
        }
        const int expected = continuationBytes(byte);
        if (expected < 0) {
            return Utf8Scan::other;
        }
        if (i == n) {
            break;  // a lead byte at the very end leaves the ASCII flag alone
        }
        asciiOnly = false;
        for (int k = 0; k < expected && i < n; ++k, ++i) {
            if (data[i] < 0x80 || data[i] > 0xBF) {
                return Utf8Scan::other;
            }
        }
    }
    return asciiOnly ? Utf8Scan::ascii : Utf8Scan::utf8;
}

bool isLineBreak(unsigned char byte) {
    return byte == '\r' || byte == '\n';
}

// UTF-16 line breaks: 6 for little-endian ones only, 8 for big-endian ones only, 0 for none or both kinds.
int scanLineBreaks(Bytes data, std::size_t n) {
    bool little = false;
    bool big = false;
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        little = little || (isLineBreak(data[i]) && data[i + 1] == 0);
        big = big || (data[i] == 0 && isLineBreak(data[i + 1]));
        if (little && big) {
            return 0;
        }
    }
    return little ? EncodingDetector::utf16le : big ? EncodingDetector::utf16be : 0;
}

struct ZeroCounts {
    std::size_t even = 0;
    std::size_t odd = 0;
};

// Zero bytes at even and odd offsets, counted in 16-byte blocks that the compiler vectorises.
ZeroCounts countZeros(Bytes data, std::size_t n) {
    constexpr std::size_t block = 16;
    ZeroCounts counts;
    std::size_t i = 0;
    for (; i + block <= n; i += block) {
        unsigned even = 0;
        unsigned odd = 0;
        for (std::size_t k = 0; k < block; k += 2) {
            even += data[i + k] == 0 ? 1u : 0u;
            odd += data[i + k + 1] == 0 ? 1u : 0u;
        }
        counts.even += even;
        counts.odd += odd;
    }
    for (; i < n; ++i) {
        (i % 2 == 0 ? counts.even : counts.odd) += data[i] == 0 ? 1 : 0;
    }
    return counts;
}

}  // namespace

int EncodingDetector::detect(boost::string_view bytes) {
    const auto* data = reinterpret_cast<Bytes>(bytes.data());
    const std::size_t n = bytes.size();
    if (n == 0) {
        return ascii;
    }
    switch (scanUtf8(data, n)) {
        case Utf8Scan::ascii:
            return ascii;
        case Utf8Scan::utf8:
            return utf8;
        case Utf8Scan::other:
            break;
    }
    if (const int byLineBreaks = scanLineBreaks(data, n)) {
        return byLineBreaks;
    }
    const ZeroCounts zeros = countZeros(data, n);
    const double even = 2.0 * static_cast<double>(zeros.even) / static_cast<double>(n);
    const double odd = 2.0 * static_cast<double>(zeros.odd) / static_cast<double>(n);
    if (even < 0.1 && odd > 0.7) {
        return utf16le;
    }
    if (even >= 0.1 && odd < 0.1 && even > 0.7) {
        return utf16be;
    }
    return zeros.even + zeros.odd > 0 ? binary : singleByte;
}

}  // namespace korvo::plugin
