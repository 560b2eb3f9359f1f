#pragma once

namespace korvo::plugin::xml {

// Starts Xerces-C and Xalan-C for as long as it lives; every document, XPath query and signature runs inside one.
// Nothing here evaluates with Xalan (XPath is this library's own, src/xpath/, over the Xerces DOM), and Debian's
// xml-security-c is built without it; it is started all the same so that an xml-security-c built with Xalan (its XPath
// and XSLT transforms) finds it running, as that library expects of its caller.
// The platforms start once per process whatever the number of initialisers: the count is shared by every copy of
// the crypto module loaded in the process (two editions), and the last initialiser to go stops them.
class XmlGlobalInitializer {
public:
    XmlGlobalInitializer();
    ~XmlGlobalInitializer();

    XmlGlobalInitializer(const XmlGlobalInitializer&) = delete;
    XmlGlobalInitializer& operator=(const XmlGlobalInitializer&) = delete;
};

}  // namespace korvo::plugin::xml
