/*
 * Judges XML signatures by recomputing them: libxml2 parses the document and yields canonical
 * bytes, and the caller's Crypto digests them and checks the signature value. judge() takes the
 * ds:Signature elements in document order; for each it compares the Reference digests first and
 * then verifies SignedInfo with the certificate in KeyInfo. Helpers throw NotJudged for what this
 * code does not handle and Refusal for a signature that fails; judge() turns both into the
 * verdict, while the other entry points let them through. signEnveloped() makes a signature over
 * bytes from the same canonical().
 */
#include "xml_judge_core.h"

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <openssl/evp.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvo::plugin::testsupport::xmljudge {
namespace {

constexpr char dsig[] = "http://www.w3.org/2000/09/xmldsig#";
constexpr char exclusive[] = "http://www.w3.org/2001/10/xml-exc-c14n#";
constexpr char enveloped[] = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
constexpr char cpxmlsec[] = "urn:ietf:params:xml:ns:cpxmlsec:algorithms:";
constexpr char withComments[] = "WithComments";

using Document = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

// Null becomes empty, so an absent attribute, element or namespace reads as an empty string and
// can be compared without a check.
std::string text(const xmlChar* value) {
    return value != nullptr ? std::string(reinterpret_cast<const char*>(value)) : std::string();
}

const xmlChar* name(const char* value) {
    return reinterpret_cast<const xmlChar*>(value);
}

// The Document frees the tree, so the bare xmlNode pointers used throughout are valid just while
// it lives.
Document parse(const std::string& bytes) {
    xmlInitParser();
    // No entity, DTD or network: what is judged is the document as it stands.
    Document document(
        xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "document.xml", nullptr, XML_PARSE_NONET),
        xmlFreeDoc);
    if (!document) {
        throw NotJudged("libxml2 cannot parse the document");
    }
    return document;
}

// Compares the namespace URI, not the prefix, so a Signature under ds: and one under a default
// namespace both match.
bool isDs(const xmlNode* node, const char* local) {
    return node != nullptr && node->type == XML_ELEMENT_NODE && node->ns != nullptr && text(node->ns->href) == dsig &&
           text(node->name) == local;
}

// Looks at direct children and returns the first match. A null parent gives null, so calls can be
// nested without a check at each level.
xmlNode* child(xmlNode* parent, const char* local) {
    for (xmlNode* node = parent != nullptr ? parent->children : nullptr; node != nullptr; node = node->next) {
        if (isDs(node, local)) {
            return node;
        }
    }
    return nullptr;
}

std::vector<xmlNode*> children(xmlNode* parent, const char* local) {
    std::vector<xmlNode*> found;
    for (xmlNode* node = parent != nullptr ? parent->children : nullptr; node != nullptr; node = node->next) {
        if (isDs(node, local)) {
            found.push_back(node);
        }
    }
    return found;
}

// Visits an element before its children and then its siblings, which gives document order;
// signaturesOf() and elementById() rely on that for which one comes first.
void walk(xmlNode* node, const std::function<void(xmlNode*)>& visit) {
    for (; node != nullptr; node = node->next) {
        if (node->type == XML_ELEMENT_NODE) {
            visit(node);
            walk(node->children, visit);
        }
    }
}

// xmlGetProp returns a copy that is freed here, and null for a missing attribute or node; a
// missing attribute thus reads like an empty one.
std::string attribute(xmlNode* node, const char* attributeName) {
    xmlChar* value = xmlGetProp(node, name(attributeName));
    std::string result = text(value);
    xmlFree(value);
    return result;
}

std::string content(xmlNode* node) {
    xmlChar* value = xmlNodeGetContent(node);
    std::string result = text(value);
    xmlFree(value);
    return result;
}

std::string base64Decode(const std::string& encoded) {
    // XML often wraps Base64 over lines; white space inside would make EVP_DecodeBlock fail.
    std::string clean;
    for (const char c : encoded) {
        if (std::isspace(static_cast<unsigned char>(c)) == 0) {
            clean += c;
        }
    }
    std::string bytes(clean.size(), '\0');
    const int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                        reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    if (length < 0 || clean.size() % 4 != 0) {
        throw Refusal("not Base64: " + encoded.substr(0, 80));
    }
    // EVP_DecodeBlock counts padding as decoded zero bytes. "TWE=" gives length 3 with one '=', so
    // 2 bytes remain.
    std::size_t padding = 0;
    for (auto c = clean.rbegin(); c != clean.rend() && *c == '='; ++c) {
        ++padding;
    }
    bytes.resize(static_cast<std::size_t>(length) - padding);
    return bytes;
}

std::string base64Encode(const std::string& bytes) {
    // Four characters for each 3 bytes begun, and one for the NUL that EVP_EncodeBlock writes: 32
    // bytes need 4 * 11 + 1 = 45, and the result is cut to 44.
    std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    encoded.resize(static_cast<std::size_t>(length));
    return encoded;
}

// A node counts as inside itself, so the apex is part of its own subtree and an excluded signature
// goes with its own tags.
bool inside(const xmlNode* node, const xmlNode* ancestor) {
    for (; node != nullptr; node = node->parent) {
        if (node == ancestor) {
            return true;
        }
    }
    return false;
}

// The node set of a Reference or of SignedInfo: the subtree of `apex` (the whole document when null) without the
// subtree of `excluded` (the enveloped signature), comments never included.
struct NodeSet {
    const xmlNode* apex = nullptr;
    const xmlNode* excluded = nullptr;
};

// Asked by xmlC14NExecute for each node, with 1 for keep and 0 for leave out. Attributes and text
// are decided by climbing to their parents.
int visible(void* data, xmlNodePtr node, xmlNodePtr parent) {
    const auto& set = *static_cast<const NodeSet*>(data);
    // Namespace nodes arrive with the element they are in scope on as their parent.
    const xmlNode* element = node->type == XML_NAMESPACE_DECL ? parent : node;
    if (node->type == XML_DOCUMENT_NODE) {
        return set.apex == nullptr ? 1 : 0;
    }
    if (set.apex != nullptr && !inside(element, set.apex)) {
        return 0;
    }
    return set.excluded != nullptr && inside(element, set.excluded) ? 0 : 1;
}

struct Canonicalization {
    int mode = XML_C14N_1_0;
    bool comments = false;
    std::vector<std::string> prefixes;  // exclusive: the InclusiveNamespaces prefix list
};

std::string canonical(xmlDoc* document, const NodeSet& set, const Canonicalization& form) {
    std::vector<xmlChar*> prefixes;
    for (const std::string& prefix : form.prefixes) {
        prefixes.push_back(const_cast<xmlChar*>(name(prefix.c_str())));
    }
    prefixes.push_back(nullptr);
    xmlOutputBufferPtr buffer = xmlAllocOutputBuffer(nullptr);
    const int written =
        xmlC14NExecute(document, visible, const_cast<NodeSet*>(&set), form.mode,
                       form.prefixes.empty() ? nullptr : prefixes.data(), form.comments ? 1 : 0, buffer);
    // Copied before the close, which frees the buffer; the result is checked after it, so a
    // failure frees the buffer too.
    std::string bytes(reinterpret_cast<const char*>(xmlOutputBufferGetContent(buffer)), xmlOutputBufferGetSize(buffer));
    xmlOutputBufferClose(buffer);
    if (written < 0) {
        // Such as a relative namespace URI anywhere in the document, which libxml2's canonical forms refuse where
        // other verifiers read the form of the part that does not use it.
        throw NotJudged("libxml2 cannot canonicalise");
    }
    return bytes;
}

// The form an algorithm URI names, without parameters.
Canonicalization formOf(std::string uri) {
    Canonicalization form;
    // "...xml-exc-c14n#WithComments" shares its "#" with the form without comments; the inclusive forms add one.
    const std::size_t suffix = sizeof withComments - 1;
    if (uri.size() > suffix && uri.compare(uri.size() - suffix, suffix, withComments) == 0) {
        form.comments = true;
        uri.resize(uri.size() - suffix);
        if (uri != exclusive && uri.back() == '#') {
            uri.pop_back();
        }
    }
    if (uri == exclusive) {
        form.mode = XML_C14N_EXCLUSIVE_1_0;
    } else if (uri == "http://www.w3.org/TR/2001/REC-xml-c14n-20010315") {
        form.mode = XML_C14N_1_0;
    } else if (uri == "http://www.w3.org/2006/12/xml-c14n11") {
        form.mode = XML_C14N_1_1;
    } else {
        throw NotJudged("canonicalisation not judged: " + uri);
    }
    return form;
}

// The prefixes of an InclusiveNamespaces list, a list of NMTOKENS (names between white space: blanks, tabs, line
// ends), "#default" for the default namespace.
std::vector<std::string> inclusivePrefixes(const std::string& list) {
    std::vector<std::string> prefixes;
    // The added blank ends the last name, which the loop would otherwise miss. With "ds", two
    // blanks and "#default", the empty part between the blanks is skipped and "#default" is kept
    // as an empty string.
    const std::string listed = list + " ";
    for (std::size_t start = 0, blank; (blank = listed.find_first_of(" \t\r\n", start)) != std::string::npos;
         start = blank + 1) {
        const std::string prefix = listed.substr(start, blank - start);
        if (!prefix.empty()) {
            prefixes.push_back(prefix == "#default" ? std::string() : prefix);
        }
    }
    return prefixes;
}

// The form of a CanonicalizationMethod or Transform element, with its InclusiveNamespaces list.
Canonicalization formOf(xmlNode* method) {
    // A missing element has an empty Algorithm and throws NotJudged here, before the loop reads
    // its children.
    Canonicalization form = formOf(attribute(method, "Algorithm"));
    for (xmlNode* node = method->children; node != nullptr && form.mode == XML_C14N_EXCLUSIVE_1_0; node = node->next) {
        if (node->type == XML_ELEMENT_NODE && text(node->name) == "InclusiveNamespaces") {
            const auto listed = inclusivePrefixes(attribute(node, "PrefixList"));
            form.prefixes.insert(form.prefixes.end(), listed.begin(), listed.end());
        }
    }
    return form;
}

// The digest of a digest or signature method.
Digest digestOf(const std::string& uri) {
    // A signature method maps to the digest it signs, so one function serves both DigestMethod and
    // SignatureMethod. A missing method gives an empty URI and ends as not judged.
    const std::string prefix = cpxmlsec;
    if (uri == prefix + "gostr34112012-256" || uri == prefix + "gostr34102012-gostr34112012-256") {
        return Digest::gost2012_256;
    }
    if (uri == prefix + "gostr34112012-512" || uri == prefix + "gostr34102012-gostr34112012-512") {
        return Digest::gost2012_512;
    }
    if (uri == prefix + "gostr3411" || uri == prefix + "gostr34102001-gostr3411" ||
        uri == "http://www.w3.org/2001/04/xmldsig-more#gostr3411" ||
        uri == "http://www.w3.org/2001/04/xmldsig-more#gostr34102001-gostr3411") {
        return Digest::gost94;
    }
    throw NotJudged("algorithm not judged: " + uri);
}

xmlNode* elementById(xmlDoc* document, const std::string& id) {
    xmlNode* found = nullptr;
    // The walk cannot be stopped, so the test on found keeps the first match when an Id occurs
    // twice. Attributes are matched by name, as without a DTD libxml2 does not treat a plain Id as
    // an identifier.
    walk(xmlDocGetRootElement(document), [&](xmlNode* node) {
        for (xmlAttr* a = node->properties; a != nullptr && found == nullptr; a = a->next) {
            const std::string local = text(a->name);
            if ((local == "Id" || local == "ID" || local == "id") && content(reinterpret_cast<xmlNode*>(a)) == id) {
                found = node;
            }
        }
    });
    if (found == nullptr) {
        throw Refusal("no element with the Id " + id);
    }
    return found;
}

// The canonical bytes a Reference digests.
std::string referenceBytes(xmlDoc* document, xmlNode* signature, xmlNode* reference) {
    const std::string uri = attribute(reference, "URI");
    NodeSet set;
    // Empty means the whole document and "#name" the element with that Id. External URIs and
    // XPointer expressions such as "#xpointer(/)" are not judged.
    if (!uri.empty()) {
        if (uri[0] != '#' || uri.find('(') != std::string::npos) {
            throw NotJudged("reference not judged: " + uri);
        }
        set.apex = elementById(document, uri.substr(1));
    }
    // Inclusive 1.0 is what XML Signature prescribes when no transform canonicalises.
    Canonicalization form;
    for (xmlNode* transform : children(child(reference, "Transforms"), "Transform")) {
        const std::string algorithm = attribute(transform, "Algorithm");
        if (algorithm == enveloped) {
            // Just the signature being judged is left out; other signatures in the document stay
            // in the digested bytes.
            set.excluded = signature;
        } else {
            // An unknown transform throws NotJudged here instead of being skipped, which would
            // digest the wrong bytes. With several canonicalisations the last one holds.
            form = formOf(transform);
        }
    }
    // An empty or bare-name URI leaves the comments out, whatever a transform asks for afterwards.
    form.comments = false;
    return canonical(document, set, form);
}

void judgeSignature(xmlDoc* document, xmlNode* signature, const Crypto& crypto, bool judgeReferences,
                    std::string& report) {
    xmlNode* signedInfo = child(signature, "SignedInfo");
    if (signedInfo == nullptr) {
        throw Refusal("no SignedInfo");
    }
    const auto references = children(signedInfo, "Reference");
    if (references.empty()) {
        throw Refusal("no Reference");
    }
    if (!judgeReferences) {
        report += "  References not judged\n";
    }
    for (xmlNode* reference : judgeReferences ? references : std::vector<xmlNode*>()) {
        const std::string digest = crypto.digest(referenceBytes(document, signature, reference),
                                                 digestOf(attribute(child(reference, "DigestMethod"), "Algorithm")));
        const bool equal = digest == base64Decode(content(child(reference, "DigestValue")));
        // Reported before the throw, so the report names the Reference that failed.
        report += "  Reference \"" + attribute(reference, "URI") +
                  "\": " + (equal ? "digest equal" : "digest DIFFERS") + "\n";
        if (!equal) {
            throw Refusal("a digest differs");
        }
    }

    // The first certificate of the first X509Data is used. Without one there is no key here to
    // verify with, so the outcome is not judged rather than failed; a differing digest has been
    // refused before that.
    const std::string certificate = content(child(child(child(signature, "KeyInfo"), "X509Data"), "X509Certificate"));
    if (certificate.empty()) {
        throw NotJudged("no KeyInfo certificate");
    }
    // SignedInfo is canonicalised in place, not copied out, because the inclusive forms add the
    // namespaces in scope from its ancestors. Its comments stay if the method asks for them,
    // unlike those of a Reference.
    const NodeSet signedInfoSet{signedInfo, nullptr};
    const std::string digest =
        crypto.digest(canonical(document, signedInfoSet, formOf(child(signedInfo, "CanonicalizationMethod"))),
                      digestOf(attribute(child(signedInfo, "SignatureMethod"), "Algorithm")));
    std::string note;
    const bool good = crypto.verify(base64Decode(certificate), digest,
                                    base64Decode(content(child(signature, "SignatureValue"))), note);
    report += std::string("  SignatureValue: ") + (good ? "verified" : "NOT verified: " + note) + "\n";
    if (!good) {
        throw Refusal("the signature value does not verify");
    }
}

std::vector<xmlNode*> signaturesOf(xmlDoc* document) {
    std::vector<xmlNode*> signatures;
    walk(xmlDocGetRootElement(document), [&](xmlNode* node) {
        if (isDs(node, "Signature")) {
            signatures.push_back(node);
        }
    });
    return signatures;
}

// Like child() but for an element of any namespace, since the path in stampedValue() leaves the ds
// namespace below Object.
xmlNode* localChild(xmlNode* parent, const char* local) {
    for (xmlNode* node = parent != nullptr ? parent->children : nullptr; node != nullptr; node = node->next) {
        if (node->type == XML_ELEMENT_NODE && text(node->name) == local) {
            return node;
        }
    }
    return nullptr;
}

}  // namespace

XmlVerdict judge(const std::string& bytes, const Crypto& crypto, bool references) {
    XmlVerdict verdict;
    try {
        const Document document = parse(bytes);
        const auto signatures = signaturesOf(document.get());
        // A document without signatures is not valid. Otherwise this holds until a catch block
        // clears it.
        verdict.valid = !signatures.empty();
        for (xmlNode* signature : signatures) {
            // Counted before judging, and the first failure ends the loop: if the second of three
            // fails, the count is 2 and the third is not looked at.
            ++verdict.signatures;
            verdict.report += "Signature " + std::to_string(verdict.signatures) + ":\n";
            judgeSignature(document.get(), signature, crypto, references, verdict.report);
        }
        if (signatures.empty()) {
            verdict.report += "no ds:Signature\n";
        }
    } catch (const NotJudged& e) {
        verdict.valid = false;
        verdict.judged = false;
        verdict.report += std::string("NOT JUDGED: ") + e.what() + "\n";
    } catch (const Refusal& e) {
        verdict.valid = false;
        verdict.report += std::string("FAILED: ") + e.what() + "\n";
    }
    return verdict;
}

std::string canonicalForm(const std::string& bytes, const std::string& id, bool withoutSignature,
                          const std::string& algorithm, bool comments, const std::string& prefixList) {
    const Document document = parse(bytes);
    Canonicalization form = formOf(algorithm);
    // Comments need both the algorithm's URI and the flag; the flag alone does not add them.
    form.comments = form.comments && comments;
    if (form.mode == XML_C14N_EXCLUSIVE_1_0) {
        form.prefixes = inclusivePrefixes(prefixList);
    }
    NodeSet set{id.empty() ? nullptr : elementById(document.get(), id), nullptr};
    if (withoutSignature) {
        const auto signatures = signaturesOf(document.get());
        set.excluded = signatures.empty() ? nullptr : signatures.front();
    }
    return canonical(document.get(), set, form);
}

std::string canonicalXml(const std::string& bytes, const std::string& id, bool exclusiveForm, bool comments,
                         const std::vector<std::string>& prefixes) {
    const Document document = parse(bytes);
    Canonicalization form;
    form.mode = exclusiveForm ? XML_C14N_EXCLUSIVE_1_0 : XML_C14N_1_0;
    form.comments = comments;
    for (const std::string& prefix : prefixes) {
        form.prefixes.push_back(prefix == "#default" ? std::string() : prefix);
    }
    return canonical(document.get(), NodeSet{id.empty() ? nullptr : elementById(document.get(), id), nullptr}, form);
}

std::string canonicalXml11(const std::string& bytes, const std::string& id) {
    const Document document = parse(bytes);
    Canonicalization form;
    form.mode = XML_C14N_1_1;
    return canonical(document.get(), NodeSet{id.empty() ? nullptr : elementById(document.get(), id), nullptr}, form);
}

StampedValue stampedValue(const std::string& bytes, std::size_t index) {
    const Document document = parse(bytes);
    const auto signatures = signaturesOf(document.get());
    // index counts from zero. Past the end the null runs through the nested lookups and the token
    // comes out empty, the same as for a signature without a stamp.
    xmlNode* signature = index < signatures.size() ? signatures[index] : nullptr;
    xmlNode* stamp =
        localChild(localChild(localChild(localChild(localChild(localChild(signature, "Object"), "QualifyingProperties"),
                                                    "UnsignedProperties"),
                                         "UnsignedSignatureProperties"),
                              "SignatureTimeStamp"),
                   "EncapsulatedTimeStamp");
    StampedValue stamped;
    stamped.token = stamp != nullptr ? base64Decode(content(stamp)) : std::string();
    if (!stamped.token.empty()) {
        // The value returned is the canonical bytes of the element with its tags, not the decoded
        // signature; the form is fixed as exclusive, whatever the signature's own method.
        Canonicalization form;
        form.mode = XML_C14N_EXCLUSIVE_1_0;
        stamped.signatureValue = canonical(document.get(), NodeSet{child(signature, "SignatureValue"), nullptr}, form);
    }
    return stamped;
}

std::string signEnveloped(const std::string& bytes, const std::string& certificate, bool long512,
                          const Crypto& crypto) {
    const Document document = parse(bytes);
    xmlNode* root = xmlDocGetRootElement(document.get());
    xmlNode* signature = xmlNewDocNode(document.get(), nullptr, name("Signature"), nullptr);
    // The namespace is declared on the node itself, so the node has to be made first without one.
    xmlNs* ns = xmlNewNs(signature, name(dsig), name("ds"));
    xmlSetNs(signature, ns);
    xmlAddChild(root, signature);
    const auto add = [ns](xmlNode* parent, const char* local, const std::string& algorithm = {}) {
        xmlNode* node = xmlNewChild(parent, ns, name(local), nullptr);
        if (!algorithm.empty()) {
            xmlNewProp(node, name("Algorithm"), name(algorithm.c_str()));
        }
        return node;
    };
    // Picks the names in both method URIs, and must agree with the Digest chosen below.
    const std::string bits = long512 ? "512" : "256";
    xmlNode* signedInfo = add(signature, "SignedInfo");
    add(signedInfo, "CanonicalizationMethod", exclusive);
    add(signedInfo, "SignatureMethod", std::string(cpxmlsec) + "gostr34102012-gostr34112012-" + bits);
    xmlNode* reference = add(signedInfo, "Reference");
    xmlNewProp(reference, name("URI"), name(""));
    xmlNode* transforms = add(reference, "Transforms");
    // These transforms tell a verifier how to get the bytes digested below: the signature left out
    // and the exclusive form. A change in one needs the same in the other.
    add(transforms, "Transform", enveloped);
    add(transforms, "Transform", exclusive);
    add(reference, "DigestMethod", std::string(cpxmlsec) + "gostr34112012-" + bits);
    xmlNode* digestValue = add(reference, "DigestValue");
    xmlNode* signatureValue = add(signature, "SignatureValue");
    xmlNodeAddContent(add(add(add(signature, "KeyInfo"), "X509Data"), "X509Certificate"),
                      name(base64Encode(certificate).c_str()));

    const Digest digest = long512 ? Digest::gost2012_512 : Digest::gost2012_256;
    Canonicalization form;
    form.mode = XML_C14N_EXCLUSIVE_1_0;
    // The signature is excluded, so filling in its values later does not change this digest.
    const std::string digested = crypto.digest(canonical(document.get(), NodeSet{nullptr, signature}, form), digest);
    // Has to be written before SignedInfo is canonicalised, because the signature covers the
    // digest value.
    xmlNodeAddContent(digestValue, name(base64Encode(digested).c_str()));
    const std::string signedInfoDigest =
        crypto.digest(canonical(document.get(), NodeSet{signedInfo, nullptr}, form), digest);
    xmlNodeAddContent(signatureValue, name(base64Encode(crypto.sign(signedInfoDigest)).c_str()));

    xmlChar* written = nullptr;
    int size = 0;
    const std::string encoding = document->encoding != nullptr ? text(document->encoding) : "UTF-8";
    // Writes no indentation of its own, since added white space would change the digested text.
    // The declared encoding is kept, and the digest does not depend on it, as canonical bytes are
    // UTF-8.
    xmlDocDumpMemoryEnc(document.get(), &written, &size, encoding.c_str());
    std::string result(reinterpret_cast<const char*>(written), static_cast<std::size_t>(size));
    xmlFree(written);
    return result;
}

}  // namespace korvo::plugin::testsupport::xmljudge
