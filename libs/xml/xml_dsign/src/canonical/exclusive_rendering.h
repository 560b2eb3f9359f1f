#pragma once

#include "canonical/canonical_text.h"

#include <xercesc/util/XercesDefs.hpp>

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace korvo::plugin::xml::internal {

// Decides what Exclusive XML Canonicalization 1.0 writes from a document's nodes as they come, whether from a walk
// over a DOM or from a parser reading a stream: for each start tag the namespace declarations it renders (those its
// element and attributes visibly use, the default namespace among them, whose binding differs from the one the output
// around them renders; the "xml" prefix never; the prefixes of an inclusive list as inclusive canonical XML renders
// them), the order of those and of the attributes, and where the nodes outside the document element stand. The handler
// writes what it decides.
//
// With every prefix listed it decides the namespace declarations of Canonical XML (1.0 and 1.1 alike): those whose
// value differs from the one in scope at the nearest output ancestor, or all in scope at the first output element.
//
// It remembers only what its output ancestors rendered, by prefix, so its work grows with the document alone, however
// deep it nests and however many namespaces are in scope.
class ExclusiveRendering {
public:
    // One element as its node says it: the namespace declarations it makes and its other attributes, those the output
    // holds, in any order. The views hold for the call.
    struct Element {
        std::u16string_view qname;
        std::u16string_view prefix;
        std::u16string_view uri;  // empty: none
        std::vector<CanonicalTag::Declaration> declarations;
        std::vector<CanonicalTag::Attribute> attributes;
        bool written = true;  // false: left out of the output, while its content may be in it

        void clear(std::u16string_view qnameNow, std::u16string_view prefixNow, std::u16string_view uriNow);
    };

    // `inclusivePrefixes` are handled as inclusive canonical XML does ("" the default namespace); with `everyPrefix`
    // all are. `startsInside`: the first node fed stands inside the document element, so none fed is outside it.
    explicit ExclusiveRendering(CanonicalHandler& handler, std::vector<std::u16string> inclusivePrefixes = {},
                                bool startsInside = false, bool everyPrefix = false);
    ExclusiveRendering(const ExclusiveRendering&) = delete;
    ExclusiveRendering& operator=(const ExclusiveRendering&) = delete;

    // Declarations made above the first node fed, outermost first: what of them is in scope counts for listed
    // prefixes at the first output element.
    void declaredAbove(const std::vector<CanonicalTag::Declaration>& declarations);

    void startElement(const Element& element);
    void endElement(std::u16string_view qname);
    void text(const XMLCh* text, std::size_t length);
    void comment(const XMLCh* text, std::size_t length);
    void instruction(const XMLCh* target, const XMLCh* data);

    // Whether the document element has ended (what follows it is outside).
    bool afterRoot() const { return open_.empty() && started_; }
    std::size_t depth() const { return open_.size(); }

private:
    // An element entered and not yet left.
    struct Level {
        bool written;
        std::size_t rendered;  // entries of `renderedUndo_` when it was entered
        std::size_t declared;  // entries of `declaredUndo_` when it was entered
    };
    // The values a prefix has, innermost last. A value that leaves scope keeps its string for the next one, so that
    // a declaration repeated on sibling after sibling takes no memory of its own each time.
    class Values {
    public:
        void push(std::u16string_view value) {
            if (size_ == values_.size()) {
                values_.emplace_back(value);
            } else {
                values_[size_].assign(value.data(), value.size());
            }
            ++size_;
        }
        void pop() { --size_; }
        bool empty() const { return size_ == 0; }
        std::size_t size() const { return size_; }
        const std::u16string& back() const { return values_[size_ - 1]; }
        const std::u16string& operator[](std::size_t at) const { return values_[at]; }

    private:
        std::vector<std::u16string> values_;
        std::size_t size_ = 0;
    };
    using Bindings = std::unordered_map<std::u16string_view, Values>;
    // A declaration of a listed prefix, with the depth of its element.
    struct Declared {
        std::u16string_view prefix;
        std::size_t depth;
    };

    static const std::u16string* innermost(const Bindings& bindings, std::u16string_view prefix);
    std::optional<std::u16string_view> listed(std::u16string_view prefix);
    Position position() const;
    void declareListed(const std::vector<CanonicalTag::Declaration>& declarations, bool undone);
    void renderListed();
    void renderUsed(std::u16string_view prefix, std::u16string_view uri);
    void render(std::u16string_view prefix, std::u16string_view uri);

    CanonicalHandler& handler_;
    const std::vector<std::u16string> inclusivePrefixes_;
    std::unordered_set<std::u16string_view> listed_;  // of `inclusivePrefixes_`
    const bool everyPrefix_;
    std::unordered_set<std::u16string> declaredPrefixes_;  // with `everyPrefix_`, the keys of `declared_`
    const bool startsInside_;
    bool started_ = false;
    std::vector<Level> open_;
    std::vector<std::size_t> writtenDepths_;  // of the output elements open
    // The values rendered at output elements, by prefix; the keys live in `prefixes_`.
    Bindings rendered_;
    std::deque<std::u16string> prefixes_;
    std::vector<Values*> renderedUndo_;
    // The values declared for listed prefixes, in scope.
    Bindings declared_;
    std::vector<Declared> declaredUndo_;
    std::vector<std::u16string_view> used_;  // the prefixes of the start tag being decided
    CanonicalTag tag_;
};

}  // namespace korvo::plugin::xml::internal
