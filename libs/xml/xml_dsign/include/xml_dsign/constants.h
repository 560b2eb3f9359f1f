#pragma once

#include <xercesc/util/XercesDefs.hpp>

// Names and algorithm URIs of the XML signatures this system writes and reads.
namespace korvo::plugin::xml::constant {

inline constexpr wchar_t xmldsig_prefix[] = L"ds";
inline constexpr wchar_t xmldsig_id_attribute_name[] = L"Id";
inline constexpr wchar_t xmldsig_namespace[] = L"http://www.w3.org/2000/09/xmldsig#";

// GOST R 34.11-94 and GOST R 34.10-2001 (RFC 4051, and the cpxmlsec names of the same).
inline constexpr XMLCh xmldsig_gostr3411[] = u"http://www.w3.org/2001/04/xmldsig-more#gostr3411";
inline constexpr XMLCh xmldsig_gostr34102001_gostr3411[] =
    u"http://www.w3.org/2001/04/xmldsig-more#gostr34102001-gostr3411";
inline constexpr XMLCh xmldsig_cpxmlsec_gostr3411[] = u"urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr3411";
inline constexpr XMLCh xmldsig_cpxmlsec_gostr34102001_gostr3411[] =
    u"urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34102001-gostr3411";
// GOST R 34.11-2012 and GOST R 34.10-2012, 256 and 512 bits.
inline constexpr XMLCh xmldsig_cpxmlsec_gostr34112012_256[] =
    u"urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34112012-256";
inline constexpr XMLCh xmldsig_cpxmlsec_gostr34112012_512[] =
    u"urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34112012-512";
inline constexpr XMLCh xmldsig_cpxmlsec_gostr34102012_gostr34112012_256[] =
    u"urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34102012-gostr34112012-256";
inline constexpr XMLCh xmldsig_cpxmlsec_gostr34102012_gostr34112012_512[] =
    u"urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34102012-gostr34112012-512";

}  // namespace korvo::plugin::xml::constant
