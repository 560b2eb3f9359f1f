/*
 * Parses a signed message as a state machine over a stack of open elements. feed collects tag and
 * length octets in header_; onHeader charges them to the open frames, and startChild decides by
 * the parent's role whether to descend, stream or keep the element. Bytes of streamed and kept
 * elements run through bulk_ without being interpreted. A kept part is parsed by kept once it is
 * complete, and finish has to follow the last feed to detect truncation. The free functions at the
 * end take apart elements already whole in memory.
 */
#include "cms_reader.h"

#include "cms_oids.h"
#include "der.h"
#include "failure.h"

#include <algorithm>

namespace capi_standin {
namespace {

// No part besides the content may grow past this: certificates and signers are small.
constexpr std::size_t kKeptLimit = std::size_t(16) << 20;

[[noreturn]] void badTag(const char* what) {
    fail(CRYPT_E_ASN1_BADTAG, what);
}

// The min keeps the subtraction from wrapping when the buffer is past the limit. The limit is
// 16777216 bytes: with 16777210 held, a piece of 6 still fits and one of 7 throws.
void append(Bytes& to, const std::uint8_t* data, std::size_t length) {
    if (length > kKeptLimit - std::min(to.size(), kKeptLimit)) {
        badTag("a part of the message is too large");
    }
    to.insert(to.end(), data, data + length);
}

std::string objectId(const Bytes& element) {
    const Tlv tlv = singleTlv(element.data(), element.size());
    if (tlv.tag != 0x06) {
        badTag("not an object identifier");
    }
    return oidText(tlv);
}

}  // namespace

void SignedDataReader::feed(const std::uint8_t* data, std::size_t length, ContentEvents& events) {
    const std::uint8_t* at = data;
    const std::uint8_t* const end = data + length;
    while (at < end) {
        if (bulk_ > 0) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(bulk_, end - at));
            // Charged before the bytes are handed on, so an overrun of a container is refused
            // before it reaches the events or the buffer.
            consume(count);
            if (bulkIsContent_) {
                events.contentBytes(at, count);
            } else {
                append(keptBytes_, at, count);
            }
            bulk_ -= count;
            at += count;
            if (bulk_ == 0) {
                // At keptDepth_ no Kept frame is open, so the kept element had a definite length
                // and ends with this byte. Deeper down only a child of an indefinite element has
                // ended, and close calls kept later.
                if (!bulkIsContent_ && keeping_ != Part::None && frames_.size() == keptDepth_) {
                    kept();
                }
                closeFinished(events);
            }
            continue;
        }
        if (done_) {
            badTag("bytes after the message");
        }
        header_.push_back(*at++);
        Header header{};
        if (parseHeader(header)) {
            onHeader(header, events);
        }
    }
}

void SignedDataReader::finish() const {
    if (!done_ || !header_.empty() || bulk_ != 0) {
        badTag("truncated message");
    }
}

// Returns false while octets are missing and is tried again after each new one. For 30 82 01 F4 it
// returns false three times, then gives tag 0x30 and length 500 (0x01F4).
bool SignedDataReader::parseHeader(Header& header) const {
    if (header_.size() < 2) {
        return false;
    }
    header.tag = header_[0];
    if ((header.tag & 0x1F) == 0x1F) {
        badTag("high tag numbers do not occur in a signed message");
    }
    const std::uint8_t first = header_[1];
    header.indefinite = first == 0x80;
    if (first < 0x80) {
        header.length = first;
    } else if (first == 0x80) {
        if ((header.tag & 0x20) == 0) {
            badTag("indefinite length of a primitive element");
        }
        header.length = 0;
    } else {
        const std::size_t count = first & 0x7F;
        // Eight octets fill the 64-bit length exactly; a ninth would shift the first one out.
        if (count > 8) {
            badTag("length too large");
        }
        if (header_.size() < 2 + count) {
            return false;
        }
        header.length = 0;
        for (std::size_t i = 0; i < count; ++i) {
            header.length = (header.length << 8) | header_[2 + i];
        }
        if (header.length > (std::uint64_t(1) << 62)) {
            badTag("length too large");
        }
    }
    if (header.tag == 0x00 && (header.indefinite || header.length != 0)) {
        badTag("malformed end-of-contents");
    }
    return true;
}

void SignedDataReader::onHeader(const Header& header, ContentEvents& events) {
    const std::size_t headerSize = header_.size();
    if (header.tag == 0x00) {
        if (frames_.empty() || !frames_.back().indefinite) {
            badTag("end-of-contents outside an indefinite length");
        }
        // The marker is kept too, because childrenOf expects the closing 00 00 of an indefinite
        // element.
        if (frames_.back().role == Role::Kept) {
            append(keptBytes_, header_.data(), headerSize);
        }
        header_.clear();
        consume(headerSize);
        close(events);
        closeFinished(events);
        return;
    }
    // Refuses a child that overruns its direct container as soon as its header is read. With 10
    // bytes remaining and a 2-byte header, length 8 passes and 9 throws. Under an indefinite
    // parent, consume finds an overrun of an outer container when the bytes arrive.
    if (!frames_.empty() && !frames_.back().indefinite && !header.indefinite &&
        header.length > frames_.back().remaining - std::min<std::uint64_t>(headerSize, frames_.back().remaining)) {
        badTag("element longer than its container");
    }
    // The header belongs to the containers already open, so it is charged before startChild pushes
    // a frame whose remaining counts contents only. header_ is cleared afterwards because
    // startChild and keep copy it.
    consume(headerSize);
    startChild(header, events);
    header_.clear();
    // An element of length zero ends with its header, so its frame closes here. A lone 30 00 opens
    // ContentInfo and is refused at once for having no children.
    closeFinished(events);
}

// The parent's role and the child's position select what may come next; whatever falls out of the
// switch is refused. push can reallocate frames_ and leave parent dangling, so each branch returns
// right after pushing.
void SignedDataReader::startChild(const Header& header, ContentEvents& events) {
    const auto push = [&](Role role) { frames_.push_back(Frame{role, header.indefinite, header.length, 0}); };
    const auto stream = [&] {
        bulk_ = header.length;
        bulkIsContent_ = true;
    };
    if (frames_.empty()) {
        if (header.tag != 0x30) {
            badTag("not a CMS message");
        }
        push(Role::ContentInfo);
        return;
    }
    Frame& parent = frames_.back();
    const std::size_t index = parent.children++;
    switch (parent.role) {
        case Role::Kept:
            append(keptBytes_, header_.data(), header_.size());
            // Only an indefinite child needs a frame, to find its end; a definite one is copied as
            // a block even when constructed.
            if (header.indefinite) {
                push(Role::Kept);
            } else {
                bulk_ = header.length;
                bulkIsContent_ = false;
            }
            return;
        case Role::ContentInfo:
            if (index == 0 && header.tag == 0x06) {
                return keep(Part::ContentType, header);
            }
            if (index == 1 && header.tag == 0xA0) {
                return push(Role::Explicit);
            }
            break;
        case Role::Explicit:
            if (index == 0 && header.tag == 0x30) {
                return push(Role::SignedData);
            }
            break;
        case Role::SignedData:
            // version, digest algorithms, encapsulated content, [0] certificates, [1] CRLs, signers
            if (signedDataStage_ == 0 && header.tag == 0x02) {
                signedDataStage_ = 1;
                return keep(Part::Version, header);
            }
            if (signedDataStage_ == 1 && header.tag == 0x31) {
                signedDataStage_ = 2;
                return keep(Part::DigestAlgorithms, header);
            }
            if (signedDataStage_ == 2 && header.tag == 0x30) {
                signedDataStage_ = 3;
                return push(Role::Encapsulated);
            }
            // A stage is tracked instead of the index because certificates and CRLs are optional.
            // Without either the stage goes from 3 to 6, with CRLs alone through 3, 5, 6; a
            // repeated or late part matches no condition.
            if (signedDataStage_ == 3 && header.tag == 0xA0) {
                signedDataStage_ = 4;
                return keep(Part::Certificates, header);
            }
            if ((signedDataStage_ == 3 || signedDataStage_ == 4) && header.tag == 0xA1) {
                signedDataStage_ = 5;
                return keep(Part::Crls, header);
            }
            if (signedDataStage_ >= 3 && signedDataStage_ <= 5 && header.tag == 0x31) {
                signedDataStage_ = 6;
                return keep(Part::Signers, header);
            }
            break;
        case Role::Encapsulated:
            if (index == 0 && header.tag == 0x06) {
                return keep(Part::ContentTypeInside, header);
            }
            if (index == 1 && header.tag == 0xA0) {
                // Set on the [0] tag alone, so content of zero bytes still counts as carried and
                // yields contentStarted and contentEnded without contentBytes.
                carriesContent_ = true;
                events.contentStarted();
                return push(Role::Content);
            }
            break;
        case Role::Content:
        case Role::ContentOctets:
            // The [0] holds a single OCTET STRING, but a constructed one may hold many pieces,
            // nested ones included. They reach the events as one content.
            if (parent.role == Role::Content && index > 0) {
                break;
            }
            if (header.tag == 0x04) {
                return stream();
            }
            if (header.tag == 0x24) {
                return push(Role::ContentOctets);
            }
            break;
    }
    badTag("unexpected element in a signed message");
}

// Buffering starts with the header, so that kept gets a whole element. An indefinite element gets
// a Kept frame, and frames_ is back at keptDepth_ once that frame is popped.
void SignedDataReader::keep(Part part, const Header& header) {
    keeping_ = part;
    keptDepth_ = frames_.size();
    keptBytes_.assign(header_.begin(), header_.end());
    if (header.indefinite) {
        frames_.push_back(Frame{Role::Kept, true, 0, 0});
        return;
    }
    bulk_ = header.length;
    bulkIsContent_ = false;
    // feed calls kept only after passing bytes, so an empty element such as 31 00 has to be
    // completed here.
    if (bulk_ == 0) {
        kept();
    }
}

// Charges each definite frame, not just the innermost, because its remaining covers everything
// nested in it. Indefinite frames wait for their end-of-contents instead.
void SignedDataReader::consume(std::uint64_t count) {
    for (Frame& frame : frames_) {
        if (!frame.indefinite) {
            if (frame.remaining < count) {
                badTag("element longer than its container");
            }
            frame.remaining -= count;
        }
    }
}

void SignedDataReader::closeFinished(ContentEvents& events) {
    while (bulk_ == 0 && !frames_.empty() && !frames_.back().indefinite && frames_.back().remaining == 0) {
        close(events);
    }
}

// Popping comes before the switch so that frames_.size() equals keptDepth_ for the outermost Kept
// frame only. The checks cover what startChild cannot notice: elements that never came.
void SignedDataReader::close(ContentEvents& events) {
    const Frame frame = frames_.back();
    frames_.pop_back();
    switch (frame.role) {
        case Role::ContentInfo:
            if (frame.children != 2) {
                badTag("ContentInfo without content");
            }
            done_ = true;
            break;
        case Role::Explicit:
            if (frame.children != 1) {
                badTag("malformed explicit content");
            }
            break;
        case Role::SignedData:
            if (signedDataStage_ != 6) {
                badTag("SignedData without signers");
            }
            break;
        case Role::Encapsulated:
            if (frame.children == 0) {
                badTag("encapsulated content without its type");
            }
            break;
        case Role::Content:
            events.contentEnded();
            break;
        case Role::ContentOctets:
            break;
        case Role::Kept:
            if (frames_.size() == keptDepth_) {
                kept();
            }
            break;
    }
}

// Runs as soon as a part is complete, so a message of another type is refused right after its
// first identifier, before any content reaches the events.
void SignedDataReader::kept() {
    const Part part = keeping_;
    keeping_ = Part::None;
    const Bytes bytes = std::move(keptBytes_);
    keptBytes_.clear();
    switch (part) {
        case Part::ContentType:
            if (objectId(bytes) != kOidSignedData) {
                fail(CRYPT_E_INVALID_MSG_TYPE, "not a signed message");
            }
            break;
        case Part::Version:
            if (singleTlv(bytes.data(), bytes.size()).tag != 0x02) {
                badTag("malformed version");
            }
            break;
        case Part::DigestAlgorithms:
            for (const Bytes& algorithm : childrenOf(bytes)) {
                DerReader fields(singleTlv(algorithm.data(), algorithm.size()));
                digestAlgorithms_.push_back(oidText(fields.next(0x06)));
            }
            break;
        case Part::ContentTypeInside:
            // Called for its check alone: the identifier has to be well formed, but its value is
            // not compared.
            objectId(bytes);
            break;
        case Part::Certificates:
            certificates_ = childrenOf(bytes);
            break;
        case Part::Signers:
            signerInfos_ = childrenOf(bytes);
            break;
        // CRLs are buffered to get past them and then dropped.
        case Part::Crls:
        case Part::None:
            break;
    }
}

// Takes the fields in their fixed order; version, key identifier, signature algorithm and unsigned
// attributes are stepped over without being stored.
SignerInfoParts parseSignerInfo(const Bytes& signerInfo) {
    const Tlv whole = singleTlv(signerInfo.data(), signerInfo.size());
    if (whole.tag != 0x30) {
        badTag("not a SignerInfo");
    }
    DerReader fields(whole);
    fields.next(0x02);
    SignerInfoParts parts;
    if (fields.peek(0x30)) {
        DerReader identity(fields.next());
        parts.issuer = identity.next(0x30).bytes();
        parts.serial = identity.next(0x02).value();
        identity.expectEnd();
        parts.byIssuerAndSerial = true;
    } else {
        fields.next(0x80);
    }
    DerReader hash(fields.next(0x30));
    parts.hashOid = oidText(hash.next(0x06));
    if (!hash.atEnd()) {
        parts.hashParameters = hash.next().bytes();
    }
    hash.expectEnd();
    if (fields.peek(0xA0)) {
        Bytes attributes = fields.next().bytes();
        attributes[0] = 0x31;  // signed as the SET it is, not as the [0] that carries it
        parts.hasSignedAttributes = true;
        parts.signedAttributes = std::move(attributes);
    }
    fields.next(0x30);
    parts.signature = fields.next(0x04).value();
    if (fields.peek(0xA1)) {
        fields.next();
    }
    fields.expectEnd();
    return parts;
}

std::optional<Bytes> signedAttributeValue(const SignerInfoParts& signer, const std::string& oid) {
    if (!signer.hasSignedAttributes) {
        return std::nullopt;
    }
    DerReader attributes(singleTlv(signer.signedAttributes.data(), signer.signedAttributes.size()));
    while (!attributes.atEnd()) {
        DerReader attribute(attributes.next(0x30));
        if (oidText(attribute.next(0x06)) != oid) {
            continue;
        }
        DerReader values(attribute.next(0x31));
        // The value comes without its tag and length: for a digest stored as 04 20 and 32 bytes,
        // the 32 bytes are returned.
        return values.next().value();
    }
    return std::nullopt;
}

std::vector<Bytes> childrenOf(const Bytes& element) {
    if (element.size() < 2) {
        badTag("truncated element");
    }
    const std::uint8_t* content = nullptr;
    std::size_t length = 0;
    // In the indefinite form the two header bytes and the closing 00 00 are cut off, so A0 80 30
    // 03 02 01 05 00 00 gives the one child 30 03 02 01 05.
    if (element[1] == 0x80) {
        if (element.size() < 4 || element[element.size() - 1] != 0 || element[element.size() - 2] != 0) {
            badTag("indefinite element without its end");
        }
        content = element.data() + 2;
        length = element.size() - 4;
    } else {
        const Tlv tlv = singleTlv(element.data(), element.size());
        content = tlv.content;
        length = tlv.length;
    }
    std::vector<Bytes> children;
    DerReader reader(content, length);
    while (!reader.atEnd()) {
        children.push_back(reader.next().bytes());
    }
    return children;
}

}  // namespace capi_standin
