#include "stream/streamed_signing.h"

#include "dom/dom_signing.h"
#include "dom/reference_chain.h"
#include "stream/streamed_document.h"
#include "stream/written_form.h"

#include "xml_dsign/constants.h"
#include "xml_dsign/signed_document.h"

#include "process/exception.h"
#include "process/xml_error.h"
#include "shared/converter.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

namespace korvo::plugin::xml::internal {
namespace {

// UTF-8 markup in Windows-1251: the markup is ASCII, so only runs of other characters change, each to the code
// page's byte or to one reference to its code point.
std::string inCodePage(const std::string& utf8) {
    const OutputEncoding output(XmlDocument::Encoding::Windows1251);
    const auto ascii = [&utf8](std::size_t at) { return static_cast<unsigned char>(utf8[at]) < 0x80; };
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        if (ascii(at)) {
            out += utf8[at++];
            continue;
        }
        std::size_t end = at;
        while (end < utf8.size() && !ascii(end)) {
            ++end;
        }
        const std::wstring wide = converter::utf8_to_utf16(boost::string_view(utf8.data() + at, end - at));
        output.append(out, std::u16string(wide.begin(), wide.end()), OutputEncoding::Kind::text);
        at = end;
    }
    return out;
}

// The signature element as the serialiser writes it as the last child of the stand-in's receiving element, in the
// document's encoding: the bytes from its start tag to the end tag of the receiver, which is followed only by the
// end tags of the `levels` - 1 elements around it. The stand-in carries start tags of the document, whose values
// may hold a character beyond the 16-bit plane, which the serialiser will not write in Windows-1251; so for that
// code page the signature is written in UTF-8 and carried over.
std::string signatureBytes(const XmlDocument& standIn, XmlDocument::Encoding encoding, std::size_t levels) {
    const bool codePage = encoding == XmlDocument::Encoding::Windows1251;
    const XmlDocument::Encoding written = codePage ? XmlDocument::Encoding::Utf8 : encoding;
    const std::string whole = standIn.content<std::string>(written, false);
    const OutputEncoding output(written);
    // Nothing inside a signature starts with these bytes: its other elements' names go on after "Signature".
    const std::string signatureTag = "<" + converter::utf16_to_utf8(constant::xmldsig_prefix) + ":Signature";
    std::string start;
    output.markup(start, (signatureTag + " ").c_str());
    std::string bare;
    output.markup(bare, (signatureTag + ">").c_str());
    std::string end;
    output.markup(end, "</");
    std::size_t last = whole.size();
    for (std::size_t level = 0; level < levels && last != std::string::npos; ++level) {
        last = last == 0 ? std::string::npos : whole.rfind(end, last - 1);
    }
    std::size_t begin = std::string::npos;
    if (last != std::string::npos) {
        const std::size_t attributed = whole.rfind(start, last);
        const std::size_t plain = whole.rfind(bare, last);
        begin = attributed == std::string::npos ? plain
                : plain == std::string::npos    ? attributed
                                                : std::max(attributed, plain);
    }
    if (begin == std::string::npos) {
        KORVO_THROW(exception::XmlException(make_error_code(XmlError::DomSerializationError)));
    }
    std::string signature = whole.substr(begin, last - begin);
    return codePage ? inCodePage(signature) : signature;
}

// The written form with the signature where the receiving element ends, after `before` other signatures. Made in
// the written form's own room, reserved for it while reading, and handed over without a copy: a stream that grows
// copies the document at every doubling, and every copy takes the document's size again in fresh pages.
std::unique_ptr<std::stringstream> assembled(StreamedDocument& document, std::size_t insertAt, std::size_t before,
                                             const std::string& signature) {
    document.written.insert(insertAt, signature).append(document.tail);
    return std::make_unique<SignedDocument>(before, std::move(document.written));
}

std::unique_ptr<std::stringstream> signWhole(std::istream& data,
                                             const boost::shared_ptr<crypto::ICertificate>& certificate,
                                             const SignatureContext& context,
                                             const std::function<void()>& checkSigner) {
    StreamedDocument document = StreamedDocument::read(data);
    checkSigner();
    XmlDocument standIn = document.standIn();
    signStandIn(standIn, boost::none, standIn.root(), {document.canonical}, certificate, context);
    std::string().swap(document.canonical);
    return assembled(document, document.written.size(), document.signatures,
                     signatureBytes(standIn, document.encoding, 1));
}

// The request's XPath as the parsed road reads it (xpath::parse of the same wide text), followed as the stream goes.
std::optional<StreamedPath> pathOf(const std::string& xpath) {
    try {
        return StreamedPath::of(*xpath::parse(converter::utf8_to_utf16(xpath)));
    } catch (const exception::XmlException&) {
        return std::nullopt;
    }
}

// How the stream finds the element and the receiver of the context; none when it cannot.
std::optional<ElementToSign> planOf(const SignatureContext& context) {
    ElementToSign plan;
    const std::wstring idName = idAttributeName(context);
    plan.idName.assign(idName.begin(), idName.end());
    if (!context.elementToSignXPath.empty()) {
        plan.element = pathOf(context.elementToSignXPath);
        if (!plan.element) {
            return std::nullopt;
        }
    } else if (!context.referenceURI.empty()) {
        const std::wstring id = converter::utf8_to_utf16(context.referenceURI);
        plan.id.assign(id.begin(), id.end());
    } else {
        return std::nullopt;
    }
    if (!context.signToElementXPath.empty()) {
        plan.receiver = pathOf(context.signToElementXPath);
        if (!plan.receiver) {
            return std::nullopt;
        }
    }
    return plan;
}

std::unique_ptr<std::stringstream> signElement(std::istream& data,
                                               const boost::shared_ptr<crypto::ICertificate>& certificate,
                                               const SignatureContext& context, ElementToSign plan,
                                               const std::function<void()>& checkSigner) {
    const std::istream::pos_type start = data.tellg();
    if (start == std::istream::pos_type(-1)) {
        return nullptr;
    }
    StreamedDocument document = StreamedDocument::read(data, std::move(plan));
    const SignedElement& element = *document.element;
    if (!element.streamCanTell || !element.found || element.carriers != 1 || !element.insertAt ||
        element.receiverInside || element.smevRefused) {
        data.clear();
        data.seekg(start);
        return nullptr;
    }
    checkSigner();
    // The signed element stands in the receiver, which stands among what a canonical form of the signature takes
    // in from its ancestors, so that the signature is computed as it will be read where it is written.
    std::string closing;
    for (std::size_t level = 0; level < element.receiverLevels; ++level) {
        closing += "</s>";
    }
    XmlDocument standIn{
        boost::string_view(element.receiverTags + element.startTag + "</" + element.name + ">" + closing)};
    XmlElement receiver = standIn.root();
    for (std::size_t level = 1; level < element.receiverLevels; ++level) {
        receiver = receiver.children().front();
    }
    const boost::optional<XmlElement> toSign =
        context.elementToSignXPath.empty() ? boost::none : boost::make_optional(receiver.children().front());
    signStandIn(standIn, toSign, receiver, {element.smev}, certificate, context);
    const std::string signature = signatureBytes(standIn, document.encoding, element.receiverLevels);
    return assembled(document, *element.insertAt, element.signaturesBefore, signature);
}

}  // namespace

std::unique_ptr<std::stringstream> signStreamed(std::istream& data,
                                                const boost::shared_ptr<crypto::ICertificate>& certificate,
                                                const SignatureContext& context,
                                                const std::function<void()>& checkSigner) {
    if (context.canonicalization.empty()) {
        return nullptr;  // the document signed is the input itself, not its canonical form
    }
    const StreamedChain chain = streamedChain(context.transforms);
    if (context.elementToSignXPath.empty() && context.referenceURI.empty() && context.signToElementXPath.empty() &&
        chain == StreamedChain::wholeDocument) {
        return signWhole(data, certificate, context, checkSigner);
    }
    if (!context.xades && chain == StreamedChain::elementSmev) {
        if (auto plan = planOf(context)) {
            return signElement(data, certificate, context, std::move(*plan), checkSigner);
        }
    }
    return nullptr;
}

}  // namespace korvo::plugin::xml::internal
