#include "xml_dsign/constants.h"
#include "xml_dsign/gost_keys.h"
#include "xml_dsign/provider_scope.h"
#include "xml_dsign/xml_dsign.h"

#include "canonical/check_work.h"
#include "canonical/signed_info_stage.h"
#include "canonical/transform_parameters.h"
#include "dom/dom_verification.h"
#include "dom/id_index.h"
#include "dom/reference_rules.h"
#include "dom/repeated_digests.h"
#include "dom/smev_attachment.h"
#include "xsec/xsec_support.h"

#include "process/crypto_exception.h"
#include "process/exception.h"
#include "xml_document/oasis.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xsec/dsig/DSIGKeyInfoList.hpp>
#include <xsec/dsig/DSIGKeyInfoX509.hpp>
#include <xsec/dsig/DSIGSignature.hpp>
#include <xsec/enc/XSECCryptoException.hpp>
#include <xsec/framework/XSECEnv.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/framework/XSECProvider.hpp>
#include <xsec/framework/XSECURIResolver.hpp>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace korvo::plugin::xml {
namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

constexpr char function[] = "verifyXmlSignatures";

// The library would open http, https and file URIs of References and KeyInfo retrieval methods; nothing outside
// the document is ever read here, whatever a signature names.
class RefusingResolver : public XSECURIResolver {
public:
    xercesc::BinInputStream* resolveURI(const XMLCh*) override {
        throw XSECException(XSECException::ErrorOpeningURI, "only same-document references are read");
    }
    void setBaseURI(const XMLCh*) override {}
    XSECURIResolver* clone() override { return new RefusingResolver; }
};

// The certificate texts of the signature: the first BinarySecurityToken beside it in a WS-Security header, else
// every X.509 certificate of its KeyInfo, in their order; none when it carries neither.
std::vector<std::u16string> certificateTexts(const XmlElement& signature, const DSIGSignature& loaded) {
    auto* parent = static_cast<xercesc::DOMElement*>(signature)->getParentNode();
    const std::u16string wsse = internal::xmlText(std::wstring(constant::wsseNamespace));
    if (parent != nullptr && parent->getNamespaceURI() != nullptr && wsse == parent->getNamespaceURI()) {
        xercesc::DOMNodeList* tokens =
            static_cast<xercesc::DOMElement*>(parent)->getElementsByTagNameNS(wsse.c_str(), u"BinarySecurityToken");
        if (tokens->getLength() == 0 || tokens->item(0)->getTextContent() == nullptr) {
            return {};
        }
        return {std::u16string(tokens->item(0)->getTextContent())};
    }
    std::vector<std::u16string> texts;
    const DSIGKeyInfoList* keyInfo = loaded.getKeyInfoList();
    for (DSIGKeyInfoList::size_type i = 0; i < keyInfo->getSize(); ++i) {
        const DSIGKeyInfo* item = keyInfo->item(i);
        if (item->getKeyInfoType() != DSIGKeyInfo::KEYINFO_X509) {
            continue;
        }
        const auto* x509 = static_cast<const DSIGKeyInfoX509*>(item);
        // An X509Data without a certificate stands for one that cannot be read.
        for (int at = 0; at < std::max(1, x509->getCertificateListSize()); ++at) {
            const XMLCh* text = x509->getCertificateItem(at);
            texts.emplace_back(text != nullptr ? text : u"");
        }
    }
    return texts;
}

// The signer among the certificates: the one that issued none of the others (the chain's end), whatever the order
// the signer wrote them in; where several qualify, the first. Issuers may come first, as many signers write chains.
boost::shared_ptr<crypto::ICertificate> signerOf(const std::vector<std::u16string>& texts, const Verifier& verifier) {
    std::vector<boost::shared_ptr<crypto::ICertificate>> read;
    for (const std::u16string& text : texts) {
        read.push_back(PublicKey::readCertificate(text.c_str(), verifier.certificate));
    }
    // Counted once, so that a KeyInfo of many certificates costs their number, not its square: how many name each
    // issuer, and how many copies each certificate has (a self-issued one names itself, which is no issuing).
    std::unordered_map<std::string, std::size_t> namingIssuer;
    std::unordered_map<std::string, std::size_t> copies;
    for (const auto& certificate : read) {
        ++namingIssuer[certificate->issuer()];
        ++copies[certificate->raw()];
    }
    for (const auto& candidate : read) {
        const std::string subject = candidate->subject();
        const std::size_t itself = candidate->issuer() == subject ? copies[candidate->raw()] : 0;
        if (namingIssuer[subject] == itself) {
            return candidate;
        }
    }
    return read.front();
}

// One signature as the library has read it, with the chain a check judges: its References held to the rules first,
// the SMEV transforms attached, each repeated content digested once and, where given, the prepared digests in place.
struct LoadedSignature {
    // Declared before the signature, which reads from them until it is gone.
    std::shared_ptr<void> preparedInput;
    std::deque<std::u16string> prefixLists;
    internal::ProvidedSignature owned{nullptr, nullptr};
    std::vector<std::u16string> named;  // the Id values its References name
    bool oneDigestPerContent = true;
};

LoadedSignature load(XSECProvider& library, const XSECEnv& environment, const XmlElement& element,
                     const internal::IdIndex& ids, std::unordered_set<std::u16string>& marked) {
    xercesc::DOMDocument* dom = environment.getParentDocument();
    LoadedSignature loaded;
    loaded.named = internal::checkReferences(element, ids);
    if (const auto signedInfo = element.tryFirstChild(L"SignedInfo", constant::xmldsig_namespace)) {
        const std::string fault = internal::methodParameters(*signedInfo).fault;
        if (!fault.empty()) {
            internal::refuseShape(fault, __FILE__, __LINE__);
        }
    }
    internal::markReferencedIds(loaded.named, ids, marked);
    internal::SmevAttachment smev(element);
    loaded.owned = internal::provided(library, library.newSignatureFromDOM(dom, element));
    DSIGSignature* signature = loaded.owned.get();
    // No Id name of the library's own: a Reference resolves to the element markId marked, or to none.
    signature->setIdByAttributeName(false);
    smev.takeOut();
    signature->load();
    internal::handPrefixLists(signature->getReferenceList(), loaded.prefixLists);
    smev.putBack();
    smev.attach(*signature, environment, dom);
    loaded.oneDigestPerContent = internal::digestEachContentOnce(*signature);
    return loaded;
}

// Whether the loaded signature's value and digests hold with the key, logged when not ("validation error: ").
bool valid(LoadedSignature& loaded, const internal::IdIndex& ids,
           const boost::shared_ptr<crypto::IProvider>& provider) {
    if (const std::u16string* shared = internal::sharedId(loaded.named, ids)) {
        BOOST_LOG_TRIVIAL(warning) << "validation error: the Id \"" << internal::utf8(shared->c_str())
                                   << "\" is carried by " << ids.count(*shared) << " elements";
        return false;
    }
    if (!loaded.oneDigestPerContent) {
        BOOST_LOG_TRIVIAL(warning) << "validation error: References to the same content carry different digests";
        return false;
    }
    const ProviderScope scope(provider);
    const bool verified = loaded.owned.get()->verify();
    if (!verified) {
        BOOST_LOG_TRIVIAL(warning) << "validation error: " << internal::utf8(loaded.owned.get()->getErrMsgs());
    }
    return verified;
}

std::vector<SignatureInfo> verify(XmlDocument& document, const Verifier& verifier,
                                  const internal::PreparedDigests* prepared) {
    xercesc::DOMDocument* dom = document;
    // Declared before the provider: the SMEV transforms that its signatures own keep a pointer to it.
    const auto environment = boost::make_shared<XSECEnv>(dom);
    XSECProvider library;
    RefusingResolver resolver;
    library.setDefaultURIResolver(&resolver);

    // A skeleton holds the signatures alone: how many elements carry an Id is counted in the whole document.
    const internal::IdIndex ids = prepared != nullptr ? internal::IdIndex(dom, *prepared->ids) : internal::IdIndex(dom);
    std::vector<SignatureInfo> rows;
    std::unordered_set<std::u16string> marked;
    std::size_t index = 0;
    for (const XmlElement& element : document.elementsByTagNameNS(constant::xmldsig_namespace, L"Signature")) {
        LoadedSignature loaded = load(library, *environment, element, ids, marked);
        DSIGSignature* signature = loaded.owned.get();
        if (prepared != nullptr) {
            loaded.preparedInput = prepared->prepare(*signature, *environment, index);
        }
        ++index;
        const std::vector<std::u16string> texts = certificateTexts(element, *signature);
        if (texts.empty()) {
            continue;
        }
        const auto certificate = signerOf(texts, verifier);
        const auto provider = verifier.provider(certificate);
        if (!provider) {
            boost::throw_exception(CryptoException(CryptoErrors::XmlCryptoProviderNotFound),
                                   boost::source_location(__FILE__, __LINE__, function));
        }
        signature->setSigningKey(new PublicKey(certificate, provider, verifier.hasher));
        rows.push_back({certificate, valid(loaded, ids, provider)});
    }
    return rows;
}

// A signature the library cannot read is a document in no format we verify.
[[noreturn]] void unreadable(const char* kind, const std::string& message, int line) {
    BOOST_LOG_TRIVIAL(warning) << "xml signature verification " << kind << message;
    internal::refuseShape(message, __FILE__, line);
}

}  // namespace

std::vector<SignatureInfo> internal::checkSignatures(XmlDocument& document, const Verifier& verifier,
                                                     const PreparedDigests* prepared, std::uint64_t documentOctets) {
    const CheckWork work(documentOctets);
    try {
        oasis::removeOasisExtensions(document);
    } catch (const std::exception& e) {
        BOOST_LOG_TRIVIAL(info) << "removeOasisExtensions: " << boost::diagnostic_information(e);
    }
    try {
        return verify(document, verifier, prepared);
    } catch (const exception::XmlException& e) {
        boost::throw_exception(CryptoException(e.code()), boost::source_location(__FILE__, __LINE__, function));
    } catch (const xercesc::XMLException& e) {
        unreadable("xml-error: ", internal::utf8(e.getMessage()), __LINE__);
    } catch (const xercesc::DOMException& e) {
        unreadable("DOM-error: ", internal::utf8(e.getMessage()), __LINE__);
    } catch (const XSECException& e) {
        unreadable("xsec-error: ", internal::utf8(e.getMsg()), __LINE__);
    } catch (const XSECCryptoException& e) {
        unreadable("xsec-error: ", e.getMsg() != nullptr ? std::string(e.getMsg()) : std::string(), __LINE__);
    }
}

std::vector<SignatureInfo> verifyXmlSignatures(XmlDocument& document, const Verifier& verifier) {
    // A document made in memory is measured as it would be written.
    const std::uint64_t octets = document.inputSize() != 0
                                     ? document.inputSize()
                                     : document.content<std::string>(XmlDocument::Encoding::Utf8).size();
    return internal::checkSignatures(document, verifier, nullptr, octets);
}

}  // namespace korvo::plugin::xml
