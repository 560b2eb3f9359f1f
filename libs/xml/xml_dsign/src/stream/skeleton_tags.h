#pragma once

#include <xercesc/util/XercesDefs.hpp>

#include <cstddef>
#include <string>
#include <vector>

XERCES_CPP_NAMESPACE_BEGIN
class Attributes;
XERCES_CPP_NAMESPACE_END

// The start and end tags of a skeleton: a document read as a stream keeps the start tags of its open elements as
// they came, and writes them into a skeleton (text that parses into a DOM) only once something inside needs them.
namespace korvo::plugin::xml::internal {

class SkeletonTags {
public:
    // The skeletons a reading may make: of the signatures alone, and with the carriers of wanted values.
    static constexpr std::size_t skeletonOnly = 0;
    static constexpr std::size_t withElements = 1;

    // Where each skeleton is written; none where it is null.
    std::string* out[2] = {nullptr, nullptr};

    std::size_t depth() const { return depth_; }

    // An element opens: its start tag is kept, written nowhere yet.
    void push(const XMLCh* qname, const xercesc::Attributes& attributes);
    // An element closes: its end tag goes into each skeleton its start tag went into.
    void pop(const XMLCh* qname);
    // The start tag of every open element into that skeleton, each once.
    void writeOpen(std::size_t made);
    // Content of a captured element, into every skeleton made.
    void characters(const XMLCh* text, std::size_t length);
    void processingInstruction(const XMLCh* target, const XMLCh* data);
    void comment(const XMLCh* text, std::size_t length);

private:
    // An open element: its qualified name, then the name and value of each attribute, one after the other in `text`
    // (where each ends in `ends`), as they came. The levels are kept as the reading goes deeper and used again, so
    // that an element costs a copy of its names.
    struct Open {
        std::u16string text;
        std::vector<std::size_t> ends;
        bool written[2] = {false, false};
    };

    std::vector<Open> open_;
    std::size_t depth_ = 0;
};

}  // namespace korvo::plugin::xml::internal
