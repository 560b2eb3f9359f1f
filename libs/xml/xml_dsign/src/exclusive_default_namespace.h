#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TXFMBase;

namespace korvo::plugin::xml::internal {

// Exclusive canonical XML as xml-security-c 2.0 writes it renders the empty default namespace (xmlns="") where the
// recommendation does not: on a child of an element that already undeclared the default, or twice on one element
// (libxml2 and the signers of other systems compute the form without them, so a digest over it would differ). This
// filter takes the library's bytes as they come and keeps an xmlns="" only where the recommendation renders it: on an
// unprefixed element whose nearest unprefixed output ancestor has a non-empty default namespace, once. Everything else
// passes unchanged: comments, processing instructions and CDATA sections verbatim, whatever they hold; inclusive forms
// never need it. The work per byte is constant, however deep the elements nest.
class ExclusiveDefaultNamespace {
public:
    // Appends the filtered form of the next canonical bytes to `out`; a start tag is held until it is complete.
    void filter(const char* bytes, std::size_t size, std::string& out);

private:
    enum class State { text, open, startTag, endTag, verbatim };

    void startTag(std::string& out);

    State state_ = State::text;
    bool quoted_ = false;
    // Of a comment, instruction or CDATA section: what ends it (empty until its first byte tells), and its last bytes.
    std::string_view end_;
    std::string recent_;
    std::string tag_;
    // The default namespaces declared by open unprefixed elements, outermost first, after the empty one of the root.
    std::vector<std::string> defaults_{std::string()};
    struct Level {
        std::size_t reference;  // in `defaults_`: the one in effect for an unprefixed child
        bool declared;          // this element added it there
    };
    std::vector<Level> open_;
};

// Reads the bytes of a transform stage. The library's own exclusive canonicaliser computes the digests of
// References and the SignedInfo of signatures: its output goes through the filter above, so that what is hashed is
// the form the recommendation defines and other systems compute. Other stages pass unchanged.
class CanonicalStageReader {
public:
    explicit CanonicalStageReader(TXFMBase& stage);

    // Up to `size` bytes; 0 at the end. Errors of the stage propagate.
    std::size_t read(char* buffer, std::size_t size);

private:
    TXFMBase& stage_;
    bool filtered_;
    ExclusiveDefaultNamespace filter_;
    std::string pending_;
    std::size_t offset_ = 0;
};

}  // namespace korvo::plugin::xml::internal
