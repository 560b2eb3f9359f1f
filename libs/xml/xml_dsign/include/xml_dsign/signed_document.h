#pragma once

#include <cstddef>
#include <sstream>
#include <string>

namespace korvo::plugin::xml {

// The bytes of a document that signDocument signed, and which of its ds:Signature elements the signing made: its
// place among them in document order, from 0. A later step on the signature (the XAdES-T time stamp) works on that
// one, never on another signature the document already held.
class SignedDocument : public std::stringstream {
public:
    // Reads `bytes`, taken over rather than copied where the standard library lets a string stream read a buffer of
    // the caller's (a signed document is as large as its input, and a copy costs its whole size again in fresh
    // memory); str() and reading are those of a stream made with the bytes.
    SignedDocument(std::size_t signature, std::string bytes);
    // The stream reads the object's own buffer: it never moves.
    SignedDocument(const SignedDocument&) = delete;
    SignedDocument& operator=(const SignedDocument&) = delete;
    ~SignedDocument() override;

    std::size_t signature() const { return signature_; }
    // Whether the bytes are read where they were handed over, without a copy.
    bool readInPlace() const { return !bytes_.empty(); }

private:
    std::size_t signature_;
    std::string bytes_;
};

}  // namespace korvo::plugin::xml
