#pragma once

namespace korvo::plugin::xml {

// Starts xml-security-c and registers the GOST algorithm handlers under their eight URIs for as long as it lives;
// the platforms of XmlGlobalInitializer must be running. The library and its handler registry belong to the
// process: the first initializer in the process (of whichever copy of the crypto module) starts them and the last
// one to go stops them, so handlers are registered once and never replaced or freed under a running signature.
// A failure to start is logged ("init xml signature provider: ") and is CryptoException 30034.
class XmlSignatureInitializer {
public:
    XmlSignatureInitializer();
    ~XmlSignatureInitializer();

    XmlSignatureInitializer(const XmlSignatureInitializer&) = delete;
    XmlSignatureInitializer& operator=(const XmlSignatureInitializer&) = delete;
};

}  // namespace korvo::plugin::xml
