#pragma once

#include "text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace capi_standin {

// One DER element inside a buffer: identifier octet(s), length and content. Views only; the buffer owns the bytes.
struct Tlv {
    std::uint8_t tag = 0;  // the first identifier octet (class, constructed bit, low tag number)
    const std::uint8_t* start = nullptr;
    const std::uint8_t* content = nullptr;
    std::size_t length = 0;  // of the content
    std::size_t total = 0;   // of the whole element

    Bytes bytes() const { return Bytes(start, start + total); }
    Bytes value() const { return Bytes(content, content + length); }
    bool constructed() const { return (tag & 0x20) != 0; }
};

// Reads consecutive DER elements (definite lengths only); malformed bytes throw CRYPT_E_ASN1_BADTAG.
class DerReader {
public:
    DerReader(const std::uint8_t* data, std::size_t length) : at_(data), end_(data + length) {}
    explicit DerReader(const Tlv& parent) : DerReader(parent.content, parent.length) {}

    bool atEnd() const { return at_ == end_; }
    // The next element, which must be there.
    Tlv next();
    // The next element with that tag.
    Tlv next(std::uint8_t tag);
    // Whether the next element has that tag.
    bool peek(std::uint8_t tag) const { return at_ != end_ && *at_ == tag; }
    void expectEnd() const;

private:
    const std::uint8_t* at_;
    const std::uint8_t* end_;
};

// The whole of `data` as exactly one element.
Tlv singleTlv(const std::uint8_t* data, std::size_t length);
// The length of the element starting at `data` as its header gives it (for inputs passed without a length);
// CRYPT_E_ASN1_BADTAG when the header is malformed or claims more than `limit`.
std::size_t claimedLength(const std::uint8_t* data, std::size_t limit);

// Dotted text of OBJECT IDENTIFIER content; CRYPT_E_ASN1_BADTAG when malformed.
std::string oidText(const std::uint8_t* content, std::size_t length);
inline std::string oidText(const Tlv& oid) {
    return oidText(oid.content, oid.length);
}
// OBJECT IDENTIFIER content of dotted text; CRYPT_E_BAD_ENCODE when it is not one.
Bytes oidContent(const std::string& text);

// The identifier and length octets of an element of that tag and content length.
Bytes derHeader(std::uint8_t tag, std::size_t length);
// An element of that tag around the content.
Bytes derElement(std::uint8_t tag, const Bytes& content);
Bytes derElement(std::uint8_t tag, const std::uint8_t* content, std::size_t length);
Bytes concat(const std::vector<Bytes>& parts);
// A DER SET OF: its elements sorted by their encodings.
Bytes derSetOf(std::vector<Bytes> elements);
// The consecutive complete elements that fill `length` bytes (at least one); CRYPT_E_ASN1_BADTAG otherwise.
std::vector<Tlv> elementsOf(const std::uint8_t* data, std::size_t length);

// The parts of a SubjectPublicKeyInfo.
struct PublicKeyInfo {
    std::string oid;
    Bytes parameters;  // the parameters' DER; empty when absent
    Bytes key;         // the BIT STRING content after its unused-bits octet
    std::uint8_t unusedBits = 0;
};

PublicKeyInfo parsePublicKeyInfo(const Tlv& info);
Bytes encodePublicKeyInfo(const PublicKeyInfo& info);

}  // namespace capi_standin
