#pragma once

#include "crypto_errors/crypto_exception.h"

#include <xercesc/util/XercesDefs.hpp>

#include <functional>
#include <string>

// How the operations here report failures, those of Xerces-C and xml-security-c included: as crypto errors of their
// own codes, never as the libraries' exceptions.
namespace korvo::plugin::xml::internal {

// Runs the work. An "Xml" error becomes a CryptoException of the same code; an XMLException, DOMException or
// XSECException is logged at warning severity as the log prefix, its kind ("xml-error: ", "DOM-error: ",
// "xsec-error: ") and its message, and becomes the code with the message attached. Thrown with `function` as the
// site; everything else passes unchanged.
void translateFailures(const std::function<void()>& work, const std::string& logPrefix,
                       crypto::exception::CryptoErrors code, const char* function);

// Throws the code with the text attached (and recorded as the last error's text), `function` as the site.
[[noreturn]] void fail(crypto::exception::CryptoErrors code, const std::string& text, const char* function);

// A library text in UTF-8; empty for none.
std::string utf8(const XMLCh* text);

}  // namespace korvo::plugin::xml::internal
