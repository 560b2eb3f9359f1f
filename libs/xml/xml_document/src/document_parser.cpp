/*
 * Gives the DOM and SAX2 parsers of Xerces the same settings, so a change to one overload has to
 * be made in the other too; DocumentParser applies them on construction and overrides only how an
 * instruction's node is built.
 */
#include "document_parser.h"

#include <xercesc/dom/impl/DOMDocumentImpl.hpp>
#include <xercesc/dom/impl/DOMProcessingInstructionImpl.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>

namespace korvo::plugin::xml::internal {

void configureParser(xercesc::XercesDOMParser& parser) {
    parser.setValidationScheme(xercesc::XercesDOMParser::Val_Never);
    parser.setDoNamespaces(true);
    parser.setDoSchema(false);
    parser.setLoadExternalDTD(false);
    parser.useScanner(xercesc::XMLUni::fgWFXMLScanner);
}

void configureParser(xercesc::SAX2XMLReader& reader) {
    reader.setFeature(xercesc::XMLUni::fgSAX2CoreValidation, false);
    reader.setFeature(xercesc::XMLUni::fgSAX2CoreNameSpaces, true);
    reader.setFeature(xercesc::XMLUni::fgXercesSchema, false);
    reader.setFeature(xercesc::XMLUni::fgXercesLoadExternalDTD, false);
    reader.setProperty(xercesc::XMLUni::fgXercesScannerName, const_cast<XMLCh*>(xercesc::XMLUni::fgWFXMLScanner));
}

DocumentParser::DocumentParser() {
    configureParser(*this);
}

// What the builder does for an instruction, without its check of the target's characters.
void DocumentParser::docPI(const XMLCh* const target, const XMLCh* const data) {
    // The document's memory manager gives the storage and frees it with the document, so nothing
    // is deleted here.
    xercesc::DOMProcessingInstruction* instruction =
        new (fDocument, xercesc::DOMMemoryManager::PROCESSING_INSTRUCTION_OBJECT)
            xercesc::DOMProcessingInstructionImpl(fDocument, target, data);
    fCurrentParent->appendChild(instruction);
    // The builder extends the current node when that is a text node, so text after the instruction
    // starts a new one.
    fCurrentNode = instruction;
}

}  // namespace korvo::plugin::xml::internal
