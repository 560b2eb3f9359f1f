#pragma once

#include "crypto_core/signature_factory.h"

#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>
#include <boost/weak_ptr.hpp>

#include <memory>

namespace korvo::plugin::crypto {

// The factory of the back end that serves the request's "provider" text, for its "type": the CryptoAPI back end
// without a provider text or when a CSP's name and the text contain one another (ignoring case), else the token back
// end when one of its providers matches the same way and a device is found by the text. Never empty:
// CryptoException 30004 when nothing matches; the chosen factory raises for a type it does not know.
std::unique_ptr<SignatureFactory> createSignatureFactory(const boost::weak_ptr<Session>& session,
                                                         const format::Signature& request);
// The token back end's factory for the device and the kind, as the choice above makes it: CAdES-T and XAdES-T by the
// OpenSSL back end, the XML creators for "xmldsig", certificates loaded with the session of the device's token
// module. CryptoException 30009 for a kind other than "attached", "detached" or "xmldsig".
std::unique_ptr<SignatureFactory> createSignatureFactory(const boost::shared_ptr<cryptoki::Device>& device,
                                                         boost::string_view kind);
// The same choice for a verification request's "provider" and "type".
std::unique_ptr<SignatureFactory> createSignatureFactory(const boost::weak_ptr<Session>& session,
                                                         const format::VerifySignature& request);

}  // namespace korvo::plugin::crypto
