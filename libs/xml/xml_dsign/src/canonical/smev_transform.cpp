#include "xml_dsign/smev_transform.h"

#include "canonical/canonical_stage_reader.h"

#include "crypto_core/crypto_constants.h"

#include <xercesc/dom/DOM.hpp>
#include <xsec/dsig/DSIGConstants.hpp>
#include <xsec/framework/XSECEnv.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/transformers/TXFMChain.hpp>

#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::plugin::xml {
namespace {

// Every byte of the stage; the library's exclusive canonical form as the recommendation renders it, which also
// parses (the library may write xmlns="" twice on one element).
std::vector<char> readAll(TXFMBase& stage) {
    internal::CanonicalStageReader reader(stage);
    std::vector<char> bytes;
    constexpr std::size_t block = 64 * 1024;
    for (;;) {
        const std::size_t used = bytes.size();
        bytes.resize(used + block);
        const std::size_t count = reader.read(bytes.data() + used, block);
        bytes.resize(used + count);
        if (count == 0) {
            return bytes;
        }
    }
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
    if (input->getOutputType() == TXFMBase::BYTE_STREAM) {
        parsed_.emplace(readAll(*input));
        canonicalizer_ = std::make_unique<XSECCanonSMEV>(*parsed_);
        return;
    }
    switch (input->getNodeType()) {
        case TXFMBase::DOM_NODE_DOCUMENT:
            canonicalizer_ = std::make_unique<XSECCanonSMEV>(input->getDocument());
            break;
        case TXFMBase::DOM_NODE_DOCUMENT_FRAGMENT:
        case TXFMBase::DOM_NODE_DOCUMENT_NODE:
            canonicalizer_ = std::make_unique<XSECCanonSMEV>(input->getDocument(), input->getFragmentNode());
            break;
        default:
            throw XSECException(XSECException::XPathError);
    }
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
