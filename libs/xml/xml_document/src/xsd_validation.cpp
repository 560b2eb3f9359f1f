/*
 * Checks XML bytes against an XSD schema with a Xerces SAX2 reader and gathers the reader's
 * messages without building a document. The stream overload reads its input whole and hands it to
 * the bytes overload, which does the work. There the schema path becomes one string, given both to
 * the reader as its schema location and to the resolver, which recognises the reader's request for
 * the schema by that string. The handler's lists then decide the verdict and move to the caller.
 */
#include "xml_document/xml_document.h"

#include "xml_document_impl.h"
#include "xml_string.h"
#include "xml_throw.h"

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/SAX2XMLReaderImpl.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>

#include <memory>

namespace korvo::plugin::xml {
namespace {

// Collects the messages of one validation by kind; line and column are not kept.
class XmlErrorHandler : public xercesc::ErrorHandler {
public:
    void warning(const xercesc::SAXParseException& e) override { result.warnings.push_back(text(e)); }
    void error(const xercesc::SAXParseException& e) override { result.errors.push_back(text(e)); }
    void fatalError(const xercesc::SAXParseException& e) override { result.fatalErrors.push_back(text(e)); }
    void resetErrors() override { result = XsdValidateResult(); }

    XsdValidateResult result;

private:
    // An exception without a message still adds an entry, an empty string, because the verdict
    // depends on whether the lists are empty.
    static std::wstring text(const xercesc::SAXParseException& e) {
        return e.getMessage() != nullptr ? internal::fromXml(e.getMessage()) : std::wstring();
    }
};

// What the validator may read: the schema file it was given and local schema files that a schema includes, imports
// or redefines. Nothing the validated bytes name (a DTD, an entity, a schema location hint) and nothing remote is
// ever fetched.
class SchemaResolver : public xercesc::XMLEntityResolver {
public:
    explicit SchemaResolver(std::u16string schema) : schema(std::move(schema)) {}

    xercesc::InputSource* resolveEntity(xercesc::XMLResourceIdentifier* resource) override {
        const XMLCh* systemId = resource->getSystemId();
        // Must precede the comparison below, which would read through the null pointer.
        if (systemId == nullptr) {
            return nullptr;
        }
        // A schema location hint in the validated bytes arrives with this same type, so the exact
        // string match is what turns other files away.
        if (resource->getResourceIdentifierType() == xercesc::XMLResourceIdentifier::SchemaGrammar &&
            schema == systemId) {
            // The reader takes ownership of the returned source and deletes it.
            return new xercesc::LocalFileInputSource(systemId);
        }
        const XMLCh* base = resource->getBaseURI();
        // The base is the schema holding the reference: "types.xsd" named in /s/main.xsd opens
        // /s/types.xsd.
        if (fromSchema(resource->getResourceIdentifierType()) && base != nullptr && *base != 0 && isLocal(systemId)) {
            return new xercesc::LocalFileInputSource(base, systemId);
        }
        // Null refuses the request only because validateByXsd disables default entity resolution;
        // otherwise the reader would try to open the system id itself.
        return nullptr;
    }

private:
    static bool fromSchema(xercesc::XMLResourceIdentifier::ResourceIdentifierType type) {
        return type == xercesc::XMLResourceIdentifier::SchemaImport ||
               type == xercesc::XMLResourceIdentifier::SchemaInclude ||
               type == xercesc::XMLResourceIdentifier::SchemaRedefine;
    }

    // A plain path: no URL scheme.
    static bool isLocal(const XMLCh* systemId) {
        const std::u16string id(systemId);
        const auto colon = id.find(u':');
        // A colon counts as a scheme unless a slash comes before it: "./a:b.xsd" (slash 1, colon
        // 3) is local, "file:/a.xsd" (colon 4, slash 5) is not.
        return colon == std::u16string::npos || id.find(u'/') < colon;
    }

    std::u16string schema;
};

std::u16string schemaLocation(const boost::filesystem::path& schema) {
    return schema.empty() ? std::u16string() : internal::toXml(schema.wstring());
}

}  // namespace

bool XmlDocument::validateByXsd(const std::vector<char>& bytes, const boost::filesystem::path& schema,
                                XsdValidateResult* result) {
    try {
        const std::u16string location = schemaLocation(schema);
        SchemaResolver resolver(location);
        XmlErrorHandler handler;
        // The source reads the caller's buffer in place and does not free it, so the bytes must
        // stay unchanged until parse returns.
        xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(), u"", false);
        // Declared after the resolver and the handler so that it is destroyed first: it keeps
        // plain pointers to both.
        const std::unique_ptr<xercesc::SAX2XMLReader> reader(xercesc::XMLReaderFactory::createXMLReader());
        reader->setFeature(xercesc::XMLUni::fgXercesSchema, true);
        // Without validation no schema mismatch would be reported, and any well-formed input would
        // pass.
        reader->setFeature(xercesc::XMLUni::fgSAX2CoreValidation, true);
        reader->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpaces, true);
        reader->setFeature(xercesc::XMLUni::fgXercesCacheGrammarFromParse, true);
        reader->setFeature(xercesc::XMLUni::fgXercesUseCachedGrammarInParse, true);
        reader->setProperty(xercesc::XMLUni::fgXercesSchemaExternalNoNameSpaceSchemaLocation,
                            const_cast<XMLCh*>(location.c_str()));
        // Hardened like the document parser: a scanner that skips the DOCTYPE (so no DTD is read and no entity
        // declared there is expanded), and nothing resolved but the schema files.
        reader->setProperty(xercesc::XMLUni::fgXercesScannerName, const_cast<XMLCh*>(xercesc::XMLUni::fgSGXMLScanner));
        reader->setFeature(xercesc::XMLUni::fgXercesLoadExternalDTD, false);
        reader->setFeature(xercesc::XMLUni::fgXercesDisableDefaultEntityResolution, true);
        dynamic_cast<xercesc::SAX2XMLReaderImpl&>(*reader).setXMLEntityResolver(&resolver);
        reader->setErrorHandler(&handler);
        reader->parse(source);
        // Warnings alone leave the document valid.
        const bool valid = handler.result.errors.empty() && handler.result.fatalErrors.empty();
        if (result != nullptr) {
            // Swapping replaces whatever the caller's lists held; nothing is appended to them.
            std::swap(result->warnings, handler.result.warnings);
            std::swap(result->errors, handler.result.errors);
            std::swap(result->fatalErrors, handler.result.fatalErrors);
        }
        return valid;
    } catch (...) {
        // An invalid document returns false; an exception means that validation could not be
        // completed. One thrown up to the end of parsing leaves the caller's result untouched.
        KORVO_THROW(exception::XmlException(make_error_code(XmlError::XsdValidationError)));
    }
}

bool XmlDocument::validateByXsd(std::istream& stream, const boost::filesystem::path& schema,
                                XsdValidateResult* result) {
    // Reading happens outside the other overload's try block, so a failure here keeps its own
    // exception type.
    return validateByXsd(internal::readAll(stream), schema, result);
}

}  // namespace korvo::plugin::xml
