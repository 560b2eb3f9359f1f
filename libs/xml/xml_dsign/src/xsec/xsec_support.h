#pragma once

#include "crypto_core/i_certificate.h"
#include "crypto_core/i_hash.h"
#include "crypto_core/i_provider.h"
#include "process/crypto_exception.h"
#include "shared/scoped_handle.h"

#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>

#include <xercesc/util/XercesDefs.hpp>

#include <functional>
#include <string>

class DSIGSignature;
class XSECProvider;

// How the operations here report failures, those of Xerces-C and xml-security-c included: as crypto errors of their
// own codes, never as the libraries' exceptions.
namespace korvo::plugin::xml::internal {

// Runs the work. An "Xml" error becomes a CryptoException of the same code; an XMLException, DOMException or
// XSECException is logged at warning severity as the log prefix, its kind ("xml-error: ", "DOM-error: ",
// "xsec-error: ") and its message, and becomes the code with the message attached. Thrown with `function` as the
// site; everything else passes unchanged.
void translateFailures(const std::function<void()>& work, const std::string& logPrefix,
                       crypto::exception::CryptoErrors code, const char* function);

// A signature object of the provider, given back to it when the holder leaves its scope. The provider frees none of
// its signatures when it ends itself, whatever its documentation says: one not given back is lost, with its key and
// certificate, for the life of the host.
using ProvidedSignature = scoped_handle<DSIGSignature*>;
ProvidedSignature provided(XSECProvider& library, DSIGSignature* made);

// Throws the code with the text attached (and recorded as the last error's text), `function` as the site.
[[noreturn]] void fail(crypto::exception::CryptoErrors code, const std::string& text, const char* function);

// The bytes of an XML Schema base64Binary value: white space anywhere, otherwise whole four-character groups with the
// padding only at the end. base64::DecodeError for anything else, such as characters left over or text after the
// padding, which base64::decode would read past: a value is read as the independent verifiers read it, or not at all.
std::string base64Binary(boost::string_view text);

// A library text in UTF-8; empty for none.
std::string utf8(const XMLCh* text);
// UTF-8 text, or wide text with one character per unit, in the libraries' UTF-16.
std::u16string xmlText(boost::string_view utf8);
std::u16string xmlText(const std::wstring& text);

// The provider's hash object of the OID for the certificate (which may be empty for hashing only). No provider is
// CryptoException 30034, a provider without that hash 30008 with the OID attached; the provider's errors propagate.
boost::shared_ptr<crypto::IHash> providerHash(const boost::shared_ptr<crypto::IProvider>& provider,
                                              const boost::shared_ptr<crypto::ICertificate>& certificate,
                                              boost::string_view hashOid);

}  // namespace korvo::plugin::xml::internal
