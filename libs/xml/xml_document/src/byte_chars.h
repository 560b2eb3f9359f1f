#pragma once

#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/XercesDefs.hpp>

#include <array>
#include <cstddef>
#include <cstring>

// The bounds scan's fast reading of a document whose encoding writes its markup in ASCII bytes.
namespace korvo::plugin::xml::internal {

// The characters that end a name, all ASCII, by byte value: a name's first byte of another value (UTF-8 or a code
// page) goes on with it.
using NameEnds = std::array<bool, 0x100>;

// The same characters straight from the bytes, where the encoding writes every character of the markup as one byte
// of its ASCII code and nothing else as such a byte (UTF-8, and the code pages that extend ASCII): decoding every
// character first cost more than parsing the document. A UTF-8 character counts once, by its first byte, in a
// name's or a namespace's length; the column of a report counts bytes. Lines and columns are counted over the bytes
// passed only when a report asks for them or the buffer is filled again, never a byte at a time.
class ByteChars {
public:
    ByteChars(xercesc::BinInputStream& stream, bool utf8, XMLFileLoc line, XMLFileLoc column)
        : stream_(stream), utf8_(utf8), line_(line), column_(column) {}

    bool next(XMLCh& c) {
        for (;;) {
            if (at_ == size_ && !refill()) {
                return false;
            }
            const XMLByte byte = buffer_[at_++];
            if (utf8_ && (byte & 0xC0) == 0x80) {
                continue;
            }
            c = byte;
            return true;
        }
    }
    // Past the first `target` (an ASCII character), a buffer at a time.
    bool skipPast(XMLCh target) {
        for (;;) {
            if (at_ == size_ && !refill()) {
                return false;
            }
            const auto* found = static_cast<const XMLByte*>(std::memchr(buffer_ + at_, target, size_ - at_));
            if (found != nullptr) {
                at_ = static_cast<XMLSize_t>(found + 1 - buffer_);
                return true;
            }
            at_ = size_;
        }
    }
    // What a loop of next() up to the first `target` (an ASCII character) does, a buffer at a time: each character
    // before it handed to `take`; false at the end. An attribute value read for its characters.
    template <class Take>
    bool takeUntil(XMLCh target, Take take) {
        for (;;) {
            if (at_ == size_ && !refill()) {
                return false;
            }
            const XMLByte* const begin = buffer_ + at_;
            const auto* found = static_cast<const XMLByte*>(std::memchr(begin, target, size_ - at_));
            const XMLByte* const end = found != nullptr ? found : buffer_ + size_;
            for (const XMLByte* at = begin; at < end; ++at) {
                if (!utf8_ || (*at & 0xC0) != 0x80) {
                    take(*at);
                }
            }
            at_ = static_cast<XMLSize_t>(end - buffer_);
            if (found != nullptr) {
                ++at_;
                return true;
            }
        }
    }
    XMLFileLoc line() const {
        count();
        return line_;
    }
    XMLFileLoc column() const {
        count();
        return column_;
    }

    // What a loop of next() over a name does, from its character `c` on: until a character of `ends`, counts each
    // (more than `limit` stops it with `beyond`), hands it to `take` and reads the next; false at the end. A name
    // whose end lies in the buffer within `limit` bytes is found by a look at each byte alone: it cannot hold more
    // characters than bytes. A name's bytes are most of what a document's markup makes this pass read one by one.
    template <class Take>
    bool readWhile(XMLCh& c, const NameEnds& ends, Take take, std::size_t limit, bool& beyond) {
        if (ends[c]) {
            return true;
        }
        XMLSize_t end = at_;
        while (end < size_ && !ends[buffer_[end]]) {
            ++end;
        }
        if (end < size_ && end - at_ < limit) {
            take(c);
            for (XMLSize_t at = at_; at < end; ++at) {
                if (!utf8_ || (buffer_[at] & 0xC0) != 0x80) {
                    take(buffer_[at]);
                }
            }
            c = buffer_[end];
            at_ = end + 1;
            return true;
        }
        // Any other name, character by character.
        std::size_t count = 0;
        for (;;) {
            if (ends[c]) {
                return true;
            }
            if (++count > limit) {
                beyond = true;
                return true;
            }
            take(c);
            if (!next(c)) {
                return false;
            }
        }
    }

private:
    bool refill() {
        count();
        at_ = 0;
        counted_ = 0;
        size_ = stream_.readBytes(buffer_, sizeof buffer_);
        return size_ != 0;
    }

    // Lines and columns over the bytes passed since they were last counted.
    void count() const {
        const XMLByte* const end = buffer_ + at_;
        const XMLByte* lineStart = buffer_ + counted_;
        for (const XMLByte* at = lineStart;
             (at = static_cast<const XMLByte*>(std::memchr(at, '\n', end - at))) != nullptr; lineStart = ++at) {
            ++line_;
            column_ = 1;
        }
        column_ += static_cast<XMLFileLoc>(end - lineStart);
        counted_ = at_;
    }

    xercesc::BinInputStream& stream_;
    bool utf8_;
    mutable XMLFileLoc line_;
    mutable XMLFileLoc column_;
    XMLByte buffer_[64 * 1024];
    XMLSize_t at_ = 0;
    XMLSize_t size_ = 0;
    mutable XMLSize_t counted_ = 0;  // the bytes of the buffer whose lines and columns are counted
};

}  // namespace korvo::plugin::xml::internal
