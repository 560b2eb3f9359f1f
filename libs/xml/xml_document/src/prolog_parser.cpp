#include "prolog_parser.h"

#include <xercesc/internal/ReaderMgr.hpp>
#include <xercesc/internal/XMLReader.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/sax/InputSource.hpp>

namespace korvo::plugin::xml::internal {

PrologParser::PrologParser() {
    // Where the document element begins in the bytes, for a scan of the bytes themselves.
    setCalculateSrcOfs(true);
    // Collected and dropped: without a handler a fatal error would be thrown; the parse proper reports it.
    setErrorHandler(&errors_);
}

xercesc::XMLReader* PrologParser::readerAfterProlog(const xercesc::InputSource& source, xercesc::XMLPScanToken& token) {
    if (!parseFirst(source, token)) {
        return nullptr;
    }
    // The scanner lends its readers out read-only, but reading on is all the scanner itself would do next.
    return const_cast<xercesc::ReaderMgr*>(getScanner()->getReaderMgr())->getCurrentReader();
}

void PrologParser::XMLDecl(const XMLCh* const version, const XMLCh* const encoding, const XMLCh* const standalone,
                           const XMLCh* const actualEncoding) {
    version_ = version != nullptr ? version : u"";
    encoding_ = encoding != nullptr ? encoding : u"";
    DocumentParser::XMLDecl(version, encoding, standalone, actualEncoding);
}

}  // namespace korvo::plugin::xml::internal
