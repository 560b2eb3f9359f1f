#include "document_parser.h"

#include "document_bounds.h"

#include <xercesc/dom/impl/DOMDocumentImpl.hpp>
#include <xercesc/dom/impl/DOMProcessingInstructionImpl.hpp>

namespace korvo::plugin::xml::internal {

DocumentParser::DocumentParser() {
    configureParser(*this);
}

// What the builder does for an instruction, without its check of the target's characters.
void DocumentParser::docPI(const XMLCh* const target, const XMLCh* const data) {
    xercesc::DOMProcessingInstruction* instruction =
        new (fDocument, xercesc::DOMMemoryManager::PROCESSING_INSTRUCTION_OBJECT)
            xercesc::DOMProcessingInstructionImpl(fDocument, target, data);
    fCurrentParent->appendChild(instruction);
    fCurrentNode = instruction;
}

}  // namespace korvo::plugin::xml::internal
