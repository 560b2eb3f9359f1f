#pragma once

#include <xercesc/sax/InputSource.hpp>

#include <string>

namespace korvo::plugin::xml::internal {

// A document's source read in the encoding that XML 1.0's Appendix F guesses from its first four bytes, as libxml2
// guesses it. The parser's own probe wants "<?xml" and a space in UTF-16 without a byte order mark and in EBCDIC,
// and reads on in UTF-8 where a tab or a line end follows, so that the document fails to parse: there the guess is
// given to the parser as the source's encoding, which it then keeps whatever the declaration names. So the
// declaration is read first, in the guessed encoding: UTF-16 is read in the byte order of its first four bytes where
// the declaration names an encoding the parser would take up there after a space (else it is left to the parser,
// which refuses it); EBCDIC in the code page its declaration names (read in IBM037, whose markup characters every
// EBCDIC page shares), IBM037 without one. Any other start is left to the parser's probe, which reads it as
// Appendix F does.
class GuessedSource : public xercesc::InputSource {
public:
    explicit GuessedSource(const xercesc::InputSource& source);

    xercesc::BinInputStream* makeStream() const override;

    // Whether an encoding was guessed; else the source is read as it is.
    bool guessed() const { return getEncoding() != nullptr; }

private:
    GuessedSource(const xercesc::InputSource& source, const std::u16string& encoding);

    // The encoding the XML declaration names, read in that encoding; empty without one.
    static std::u16string declaredIn(const xercesc::InputSource& source, const std::u16string& encoding);

    const xercesc::InputSource& source_;
};

}  // namespace korvo::plugin::xml::internal
