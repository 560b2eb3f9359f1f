#pragma once

#include "crypto_core/signature_factory.h"

#include <boost/utility/string_view.hpp>

namespace korvo::plugin::crypto {

// The kinds of signature every back end's factory makes: CMS with the data inside or left out, and XML.
enum class SignatureKind { Attached, Detached, Xml };

// Reads the kind ("attached", "detached" or "xmldsig", exact; CryptoException 30009 for any other) and fills what
// every back end's factory fills alike: the file-name function (the file's extension and ".p7s" or ".sig", or ".sgn"
// and the extension) and the time-stamp step, one made by `timestamp` when the request requires it. The creators and
// the validator are the back end's, or its chooser's.
SignatureKind fillCommon(SignatureFactory& factory, boost::string_view kind, SignatureFactory::CadesTMaker timestamp);

}  // namespace korvo::plugin::crypto
