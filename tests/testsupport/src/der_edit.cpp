/*
 * Rewrites the signature algorithm parameters of a DER certificate and supplies parameter
 * encodings to put there. The certificate is walked by element sizes, and the enclosing sequences
 * are rebuilt because their lengths change.
 */
#include "testsupport/der_edit.h"

#include <cstddef>

namespace korvo::plugin::testsupport {
namespace {

// The size of the header of the DER element at the offset, and of the whole element.
std::size_t headerSize(const std::string& der, std::size_t at) {
    const auto first = static_cast<unsigned char>(der.at(at + 1));
    // Below 0x80 the byte is the length itself; otherwise its low seven bits count the length
    // bytes, so 0x82 makes a header of 4.
    return first < 0x80 ? 2 : 2 + (first & 0x7fu);
}

std::size_t elementSize(const std::string& der, std::size_t at) {
    const auto first = static_cast<unsigned char>(der.at(at + 1));
    std::size_t length = first;
    if (first >= 0x80) {
        length = 0;
        for (std::size_t i = 0; i < (first & 0x7fu); ++i) {
            // Most significant byte first: 0x82 0x01 0x0A gives 266, and 270 with the header.
            length = length << 8 | static_cast<unsigned char>(der.at(at + 2 + i));
        }
    }
    return headerSize(der, at) + length;
}

// Lengths take the shortest form, as DER demands: 127 bytes of content get 30 7F, 128 get 30 81
// 80, and 300 get 30 82 01 2C.
std::string sequence(const std::string& content) {
    std::string length;
    for (std::size_t rest = content.size(); rest > 0; rest >>= 8) {
        length.insert(length.begin(), static_cast<char>(rest & 0xffu));
    }
    if (content.size() >= 0x80) {
        length.insert(length.begin(), static_cast<char>(0x80u | length.size()));
    } else {
        length = std::string(1, static_cast<char>(content.size()));
    }
    return "\x30" + length + content;
}

}  // namespace

// Only the outer algorithm changes; the signed part, with its own copy of the algorithm, and the
// signature value are carried over byte for byte. Empty parameters leave the OID alone in its
// sequence.
std::string withSignatureParameters(const std::string& certificate, const std::string& parameters) {
    const std::size_t tbs = headerSize(certificate, 0);
    const std::size_t algorithm = tbs + elementSize(certificate, tbs);
    const std::size_t oid = algorithm + headerSize(certificate, algorithm);
    const std::size_t signature = algorithm + elementSize(certificate, algorithm);
    return sequence(certificate.substr(tbs, algorithm - tbs) +
                    sequence(certificate.substr(oid, elementSize(certificate, oid)) + parameters) +
                    certificate.substr(signature));
}

const std::vector<SignatureParameters>& signatureParameterCases() {
    // The explicit lengths keep the zero bytes, at which a plain literal would be cut.
    static const std::vector<SignatureParameters> cases = {
        {"null, as issued", std::string("\x05\x00", 2), true},
        {"octet string in the constructed form", std::string("\x24\x03\x04\x01\x61", 5), true},
        {"no parameters", "", true},
        {"constructed end-of-contents", std::string("\x20\x00", 2), false},
        {"constructed end-of-contents holding a null", std::string("\x20\x02\x05\x00", 4), false},
        {"constructed end-of-contents of indefinite length", std::string("\x20\x80\x00\x00", 4), false},
        {"end-of-contents in the high-tag form", std::string("\x1f\x80\x00\x00", 4), false},
    };
    return cases;
}

}  // namespace korvo::plugin::testsupport
