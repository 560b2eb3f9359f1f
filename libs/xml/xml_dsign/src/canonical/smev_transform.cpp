#include "xml_dsign/smev_transform.h"

#include "canonical/canonical_stage_reader.h"
#include "canonical/check_work.h"
#include "canonical/exclusive_canonicalizer.h"

#include "crypto_core/crypto_constants.h"

#include <xercesc/dom/DOM.hpp>
#include <xsec/dsig/DSIGConstants.hpp>
#include <xsec/framework/XSECEnv.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/transformers/TXFMChain.hpp>

#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvo::plugin::xml {
namespace {

// Every byte `read` gives, until it gives none.
template <class Read>
std::vector<char> readAll(Read read) {
    std::vector<char> bytes;
    constexpr std::size_t block = 64 * 1024;
    for (;;) {
        const std::size_t used = bytes.size();
        bytes.resize(used + block);
        const std::size_t count = read(bytes.data() + used, block);
        bytes.resize(used + count);
        if (count == 0) {
            return bytes;
        }
    }
}

// Every byte of the stage; a canonical form of the library's as ours writes it (see CanonicalStageReader).
std::vector<char> stageOctets(TXFMBase& stage) {
    internal::CanonicalStageReader reader(stage);
    return readAll([&reader](char* buffer, std::size_t size) { return reader.read(buffer, size); });
}

// The node set of a DOM input as XMLDSig hands it to a transform that reads octets: its Canonical XML 1.0 without
// comments. Read in the tree instead, a blank run beside a comment or a CDATA section would be a text node of its own,
// which the SMEV form drops, where the octets join it to the text beside it; and the element would lose the xml:*
// attributes it takes from its ancestors. A node list (what the enveloped-signature transform leaves) never comes
// here: a check refuses that chain, and signing does not write it.
std::vector<char> nodeSetOctets(TXFMBase& input) {
    internal::CanonicalizerSetup setup;
    setup.form = internal::CanonicalizerSetup::Form::inclusive10;
    switch (input.getNodeType()) {
        case TXFMBase::DOM_NODE_DOCUMENT:
            setup.start = input.getDocument();
            break;
        case TXFMBase::DOM_NODE_DOCUMENT_FRAGMENT:
        case TXFMBase::DOM_NODE_DOCUMENT_NODE:
            setup.start = input.getFragmentNode();
            break;
        default:
            throw XSECException(XSECException::XPathError);
    }
    internal::ExclusiveCanonicalizer canonical(std::move(setup));
    // Counted as a check's work here: the SMEV stage made of them is not counted again.
    return readAll([&canonical](char* buffer, std::size_t size) {
        const std::size_t count = canonical.read(buffer, size);
        internal::CheckWork::charge(count);
        return count;
    });
}

}  // namespace

DSIGTransformSMEV::DSIGTransformSMEV(const XSECEnv* environment) : DSIGTransform(environment) {}

DSIGTransformSMEV::~DSIGTransformSMEV() = default;

void DSIGTransformSMEV::appendTransformer(TXFMChain* input) {
    if (mp_txfmNode == nullptr) {
        throw XSECException(XSECException::TransformError, "the SMEV transform has no element");
    }
    TXFMSMEV* stage = nullptr;
    try {
        stage = new TXFMSMEV(mp_txfmNode->getOwnerDocument());
    } catch (const std::bad_alloc&) {
        throw XSECException(XSECException::MemoryAllocationFail);
    }
    input->appendTxfm(stage);
}

xercesc::DOMElement* DSIGTransformSMEV::createBlankTransform(xercesc::DOMDocument*) {
    std::u16string name = u"Transform";
    const XMLCh* prefix = mp_env->getDSIGNSPrefix();
    if (prefix != nullptr && *prefix != 0) {
        name = std::u16string(prefix) + u":" + name;
    }
    xercesc::DOMElement* element =
        mp_env->getParentDocument()->createElementNS(DSIGConstants::s_unicodeStrURIDSIG, name.c_str());
    const std::string_view uri(crypto::constant::uri_smev_transform);
    element->setAttribute(u"Algorithm", std::u16string(uri.begin(), uri.end()).c_str());
    mp_txfmNode = element;
    return element;
}

void DSIGTransformSMEV::load() {}

TXFMSMEV::TXFMSMEV(xercesc::DOMDocument* document) : TXFMBase(document), document_(document) {}

TXFMSMEV::~TXFMSMEV() = default;

void TXFMSMEV::setInput(TXFMBase* newInput) {
    input = newInput;
    keepComments = false;
    parsed_.emplace(input->getOutputType() == TXFMBase::BYTE_STREAM ? stageOctets(*input) : nodeSetOctets(*input));
    canonicalizer_ = std::make_unique<XSECCanonSMEV>(*parsed_);
}

TXFMBase::ioType TXFMSMEV::getInputType() const {
    return TXFMBase::BYTE_STREAM;
}

TXFMBase::ioType TXFMSMEV::getOutputType() const {
    return TXFMBase::BYTE_STREAM;
}

TXFMBase::nodeType TXFMSMEV::getNodeType() const {
    return TXFMBase::DOM_NODE_DOCUMENT_NODE;
}

void TXFMSMEV::activateComments() {}

unsigned int TXFMSMEV::readBytes(XMLByte* const buffer, const unsigned int size) {
    return canonicalizer_ ? static_cast<unsigned int>(canonicalizer_->outputBuffer(buffer, size)) : 0;
}

xercesc::DOMDocument* TXFMSMEV::getDocument() const {
    return document_;
}

xercesc::DOMNode* TXFMSMEV::getFragmentNode() const {
    return nullptr;
}

const XMLCh* TXFMSMEV::getFragmentId() const {
    return nullptr;
}

}  // namespace korvo::plugin::xml
