#pragma once

#include <cstddef>
#include <sstream>

namespace korvo::plugin::xml {

// The bytes of a document that signDocument signed, and which of its ds:Signature elements the signing made: its
// place among them in document order, from 0. A later step on the signature (the XAdES-T time stamp) works on that
// one, never on another signature the document already held.
class SignedDocument : public std::stringstream {
public:
    explicit SignedDocument(std::size_t signature) : signature_(signature) {}
    std::size_t signature() const { return signature_; }

private:
    std::size_t signature_;
};

}  // namespace korvo::plugin::xml
