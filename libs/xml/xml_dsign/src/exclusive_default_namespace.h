#pragma once

#include "plain_xmlns_attributes.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class TXFMBase;

namespace korvo::plugin::xml::internal {

// Exclusive canonical XML as xml-security-c 2.0 writes it renders the empty default namespace (xmlns="") where the
// recommendation does not: on a child of an element that already undeclared the default, or twice on one element
// (libxml2 and the signers of other systems compute the form without them, so a digest over it would differ). This
// filter takes the library's bytes as they come and keeps an xmlns="" only where the recommendation renders it: on an
// unprefixed element whose nearest unprefixed output ancestor has a non-empty default namespace, once. Everything else
// passes unchanged; inclusive forms never need it.
class ExclusiveDefaultNamespace {
public:
    // With `plain`, each start tag first gets back the plain attributes named "xmlns..." the library left out.
    explicit ExclusiveDefaultNamespace(PlainXmlnsAttributes* plain = nullptr) : plain_(plain) {}

    // Appends the filtered form of the next canonical bytes to `out`; a start tag is held until it is complete.
    void filter(const char* bytes, std::size_t size, std::string& out);

private:
    enum class State { text, open, startTag, endTag, instruction };

    void startTag(std::string& out);

    PlainXmlnsAttributes* plain_;
    State state_ = State::text;
    bool quoted_ = false;
    char last_ = 0;
    std::string tag_;
    // Per open element: the default namespace in effect for an unprefixed one, nothing for a prefixed one.
    std::vector<std::optional<std::string>> defaults_;
};

// Reads the bytes of a transform stage. The library's own exclusive canonicaliser computes the digests of
// References and the SignedInfo of signatures: its output goes through the filter above, so that what is hashed is
// the form the recommendation defines and other systems compute. Other stages pass unchanged.
class CanonicalStageReader {
public:
    explicit CanonicalStageReader(TXFMBase& stage);
    CanonicalStageReader(const CanonicalStageReader&) = delete;
    CanonicalStageReader& operator=(const CanonicalStageReader&) = delete;

    // Up to `size` bytes; 0 at the end. Errors of the stage propagate.
    std::size_t read(char* buffer, std::size_t size);

private:
    TXFMBase& stage_;
    bool filtered_;
    std::optional<PlainXmlnsAttributes> plain_;
    ExclusiveDefaultNamespace filter_;
    std::string pending_;
    std::size_t offset_ = 0;
};

}  // namespace korvo::plugin::xml::internal
