#include "stream/streamed_canonicalizer.h"

#include "xml_document/document_reader.h"

#include <xercesc/sax2/Attributes.hpp>

#include <algorithm>

namespace korvo::plugin::xml::internal {

StreamedCanonicalizer::StreamedCanonicalizer(CanonicalHandler& handler) : handler_(handler) {}

std::optional<std::u16string_view> StreamedCanonicalizer::rendered(std::u16string_view prefix) const {
    for (auto binding = bindings_.rbegin(); binding != bindings_.rend(); ++binding) {
        if (binding->prefix == prefix) {
            return std::u16string_view(binding->uri);
        }
    }
    // Outside every rendered default namespace the output stands in none.
    return prefix.empty() ? std::optional<std::u16string_view>(std::u16string_view()) : std::nullopt;
}

void StreamedCanonicalizer::use(std::u16string_view prefix, std::u16string_view uri) {
    if (prefix == u"xml") {
        return;
    }
    for (const CanonicalTag::Declaration& made : tag_.declarations) {
        if (made.prefix == prefix) {
            return;
        }
    }
    if (rendered(prefix) != uri) {
        tag_.declarations.push_back({prefix, uri});
    }
}

void StreamedCanonicalizer::startElement(const XMLCh* uri, const XMLCh* qname, const xercesc::Attributes& attributes) {
    tag_.qname = textOf(qname);
    tag_.prefix = prefixOf(tag_.qname);
    tag_.uri = textOf(uri);
    tag_.declarations.clear();
    tag_.attributes.clear();
    tag_.root = depth_ == 0;
    use(tag_.prefix, tag_.uri);
    const XMLSize_t count = attributes.getLength();
    for (XMLSize_t i = 0; i < count; ++i) {
        const std::u16string_view name = textOf(attributes.getQName(i));
        if (declaresNamespace(name)) {
            continue;
        }
        const std::u16string_view attributeUri = textOf(attributes.getURI(i));
        const std::u16string_view attributePrefix = prefixOf(name);
        if (!attributePrefix.empty()) {
            use(attributePrefix, attributeUri);
        }
        tag_.attributes.push_back(
            {name, attributeUri, textOf(attributes.getLocalName(i)), textOf(attributes.getValue(i))});
    }
    std::sort(tag_.declarations.begin(), tag_.declarations.end(),
              [](const CanonicalTag::Declaration& a, const CanonicalTag::Declaration& b) {
                  return codePointLess(a.prefix, b.prefix);
              });
    std::sort(tag_.attributes.begin(), tag_.attributes.end(),
              [](const CanonicalTag::Attribute& a, const CanonicalTag::Attribute& b) {
                  return a.uri != b.uri ? codePointLess(a.uri, b.uri) : codePointLess(a.localName, b.localName);
              });
    handler_.startTag(tag_);
    levels_.push_back(bindings_.size());
    for (const CanonicalTag::Declaration& made : tag_.declarations) {
        bindings_.push_back({std::u16string(made.prefix), std::u16string(made.uri)});
    }
    ++depth_;
    started_ = true;
}

void StreamedCanonicalizer::endElement(const XMLCh* qname) {
    --depth_;
    bindings_.resize(levels_.back());
    levels_.pop_back();
    handler_.endTag(textOf(qname), depth_ == 0);
}

void StreamedCanonicalizer::characters(const XMLCh* text, std::size_t length) {
    // Outside the document element there is only white space, which the canonical form leaves out.
    if (depth_ > 0 && length > 0) {
        handler_.text(text, length);
    }
}

void StreamedCanonicalizer::processingInstruction(const XMLCh* target, const XMLCh* data) {
    const Position position = depth_ > 0 ? Position::inside : started_ ? Position::afterRoot : Position::beforeRoot;
    handler_.instruction(target, data, position);
}

}  // namespace korvo::plugin::xml::internal
