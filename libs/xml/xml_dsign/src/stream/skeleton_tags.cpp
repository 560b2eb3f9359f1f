/*
 * Keeps a stack of the start tags of open elements and copies them into up to two skeletons on
 * demand. writeOpen brings a skeleton up to the current depth, and pop closes only what was opened
 * there, so the tags stay balanced. The content methods do not look at the stack: the caller
 * decides which content belongs and calls writeOpen first.
 */
#include "stream/skeleton_tags.h"

#include "canonical/canonical_text.h"

#include <xercesc/sax2/Attributes.hpp>

#include <string_view>

namespace korvo::plugin::xml::internal {

void SkeletonTags::push(const XMLCh* qname, const xercesc::Attributes& attributes) {
    // A level is added only when this depth is reached for the first time; otherwise the buffers
    // of an earlier element are overwritten.
    if (open_.size() == depth_) {
        open_.emplace_back();
    }
    Open& open = open_[depth_++];
    open.text.assign(qname);
    // For an element a with id="x7", text becomes "aidx7" and ends becomes 1, 3, 5: the name's
    // end, then a pair for each attribute.
    open.ends.assign(1, open.text.size());
    for (XMLSize_t i = 0; i < attributes.getLength(); ++i) {
        open.text.append(attributes.getQName(i));
        open.ends.push_back(open.text.size());
        open.text.append(attributes.getValue(i));
        open.ends.push_back(open.text.size());
    }
    // A reused level may still be marked from an earlier sibling; without this reset writeOpen
    // would skip the new start tag.
    open.written[skeletonOnly] = false;
    open.written[withElements] = false;
}

void SkeletonTags::pop(const XMLCh* qname) {
    const Open& open = open_[depth_ - 1];
    for (const std::size_t made : {skeletonOnly, withElements}) {
        if (open.written[made]) {
            *out[made] += "</";
            appendUtf8(*out[made], qname);
            *out[made] += '>';
        }
    }
    --depth_;
}

void SkeletonTags::writeOpen(std::size_t made) {
    if (out[made] == nullptr) {
        return;
    }
    std::string& to = *out[made];
    for (std::size_t level = 0; level < depth_; ++level) {
        Open& open = open_[level];
        // Levels written by an earlier call are still open in the skeleton, so a second signature
        // under the same parent adds only the tags below it.
        if (open.written[made]) {
            continue;
        }
        const std::u16string_view text(open.text);
        to += '<';
        appendUtf8(to, text.substr(0, open.ends.front()));
        // With ends 1, 3, 5, the step i = 2 takes characters 1 to 2 as the name and 3 to 4 as the
        // value.
        for (std::size_t i = 2; i < open.ends.size(); i += 2) {
            appendAttribute(to, text.substr(open.ends[i - 2], open.ends[i - 1] - open.ends[i - 2]),
                            text.substr(open.ends[i - 1], open.ends[i] - open.ends[i - 1]));
        }
        to += '>';
        open.written[made] = true;
    }
}

void SkeletonTags::characters(const XMLCh* text, std::size_t length) {
    for (std::string* to : out) {
        if (to != nullptr) {
            // The parser hands over text with its references resolved, so a literal "<" must be
            // escaped again for the skeleton to parse.
            appendEscaped(*to, text, length, false);
        }
    }
}

void SkeletonTags::processingInstruction(const XMLCh* target, const XMLCh* data) {
    for (std::string* to : out) {
        if (to != nullptr) {
            *to += "<?";
            appendUtf8(*to, target);
            *to += ' ';
            appendUtf8(*to, data);
            *to += "?>";
        }
    }
}

void SkeletonTags::comment(const XMLCh* text, std::size_t length) {
    for (std::string* to : out) {
        if (to != nullptr) {
            *to += "<!--";
            appendUtf8(*to, std::u16string_view(text, length));
            *to += "-->";
        }
    }
}

}  // namespace korvo::plugin::xml::internal
