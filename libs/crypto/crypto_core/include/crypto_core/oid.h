#pragma once

#include <boost/utility/string_view.hpp>

// Object identifiers the crypto core names, as dotted text; the name attributes also as wide text, the keys of
// certificate name records.
namespace korvo::plugin::oid {

// Name attributes.
inline constexpr char commonName[] = "2.5.4.3";
inline constexpr char surname[] = "2.5.4.4";
inline constexpr char countryName[] = "2.5.4.6";
inline constexpr char localityName[] = "2.5.4.7";
inline constexpr char stateOrProvinceName[] = "2.5.4.8";
inline constexpr char streetAddress[] = "2.5.4.9";
inline constexpr char organizationName[] = "2.5.4.10";
inline constexpr char organizationUnitName[] = "2.5.4.11";
inline constexpr char title[] = "2.5.4.12";
inline constexpr char postalCode[] = "2.5.4.17";
inline constexpr char givenName[] = "2.5.4.42";
inline constexpr char eMail[] = "1.2.840.113549.1.9.1";
inline constexpr char unstructuredName[] = "1.2.840.113549.1.9.2";
inline constexpr char snils[] = "1.2.643.100.3";
inline constexpr char inn[] = "1.2.643.3.131.1.1";
inline constexpr char innLe[] = "1.2.643.100.4";
inline constexpr char ogrn[] = "1.2.643.100.1";
inline constexpr char ogrnip[] = "1.2.643.100.5";
inline constexpr char kpp[] = "1.2.643.3.61.502710.1.7";

// GOST public-key parameter sets; the GOST R 34.10-2012 256-bit CryptoPro sets share the 2001 OIDs.
inline constexpr char gost2001CryptoProA[] = "1.2.643.2.2.35.1";
inline constexpr char gost2001CryptoProB[] = "1.2.643.2.2.35.2";
inline constexpr char gost2001CryptoProC[] = "1.2.643.2.2.35.3";
inline constexpr char gost2001CryptoProXchA[] = "1.2.643.2.2.36.0";
inline constexpr char gost2001CryptoProXchB[] = "1.2.643.2.2.36.1";
inline constexpr char gost2012_256_Tc26A[] = "1.2.643.7.1.2.1.1.1";
inline constexpr char gost2012_256_Tc26B[] = "1.2.643.7.1.2.1.1.2";
inline constexpr char gost2012_256_Tc26C[] = "1.2.643.7.1.2.1.1.3";
inline constexpr char gost2012_256_Tc26D[] = "1.2.643.7.1.2.1.1.4";
inline constexpr char gost2012_512_Tc26A[] = "1.2.643.7.1.2.1.2.1";
inline constexpr char gost2012_512_Tc26B[] = "1.2.643.7.1.2.1.2.2";
inline constexpr char gost2012_512_Tc26C[] = "1.2.643.7.1.2.1.2.3";

// Public-key, signature and hash algorithms.
inline constexpr char cpGostR3410EL[] = "1.2.643.2.2.19";
inline constexpr char cpGostR3411_R3410EL[] = "1.2.643.2.2.3";
inline constexpr char cpGostR3411[] = "1.2.643.2.2.9";
inline constexpr char cpGostR3410_12_256[] = "1.2.643.7.1.1.1.1";
inline constexpr char cpGostR3411_12_256_R3410[] = "1.2.643.7.1.1.3.2";
inline constexpr char cpGostR3411_12_256[] = "1.2.643.7.1.1.2.2";
inline constexpr char cpGostR3410_12_512[] = "1.2.643.7.1.1.1.2";
inline constexpr char cpGostR3411_12_512_R3410[] = "1.2.643.7.1.1.3.3";
inline constexpr char cpGostR3411_12_512[] = "1.2.643.7.1.1.2.3";
inline constexpr char rsa[] = "1.2.840.113549.1.1.1";
inline constexpr char sha1Rsa[] = "1.2.840.113549.1.1.5";

// Signed attributes.
inline constexpr char signingTime[] = "1.2.840.113549.1.9.5";
inline constexpr char capiComDocumentName[] = "1.3.6.1.4.1.311.88.2.1";
inline constexpr char capiComDocumentDescription[] = "1.3.6.1.4.1.311.88.2.2";

inline constexpr wchar_t commonNameW[] = L"2.5.4.3";
inline constexpr wchar_t surnameW[] = L"2.5.4.4";
inline constexpr wchar_t givenNameW[] = L"2.5.4.42";
inline constexpr wchar_t eMailW[] = L"1.2.840.113549.1.9.1";
inline constexpr wchar_t snilsW[] = L"1.2.643.100.3";
inline constexpr wchar_t organizationUnitNameW[] = L"2.5.4.11";
inline constexpr wchar_t organizationNameW[] = L"2.5.4.10";
inline constexpr wchar_t innW[] = L"1.2.643.3.131.1.1";
inline constexpr wchar_t innLeW[] = L"1.2.643.100.4";
inline constexpr wchar_t kppW[] = L"1.2.643.3.61.502710.1.7";
inline constexpr wchar_t ogrnW[] = L"1.2.643.100.1";
inline constexpr wchar_t ogrnipW[] = L"1.2.643.100.5";
inline constexpr wchar_t postalCodeW[] = L"2.5.4.17";
inline constexpr wchar_t streetAddressW[] = L"2.5.4.9";
inline constexpr wchar_t stateOrProvinceNameW[] = L"2.5.4.8";
inline constexpr wchar_t localityNameW[] = L"2.5.4.7";
inline constexpr wchar_t countryNameW[] = L"2.5.4.6";
inline constexpr wchar_t titleW[] = L"2.5.4.12";

// Enrolment attributes of certificate requests, the other-name of a user principal name, and the identification
// kind extension.
inline constexpr char osVersion[] = "1.3.6.1.4.1.311.13.2.3";
inline constexpr char clientInfo[] = "1.3.6.1.4.1.311.21.20";
inline constexpr char cspProvider[] = "1.3.6.1.4.1.311.13.2.2";
inline constexpr char enrollmentNamValuePair[] = "1.3.6.1.4.1.311.13.2.1";
inline constexpr char userPrincipalNameAlternative[] = "1.3.6.1.4.1.311.20.2.3";
inline constexpr char identificationKind[] = "1.2.643.100.114";

// Certificate extensions, and the request attribute that carries them.
inline constexpr char subjectKeyIdentifier[] = "2.5.29.14";
inline constexpr char keyUsage[] = "2.5.29.15";
inline constexpr char privateKeyUsagePeriod[] = "2.5.29.16";
inline constexpr char subjectAltName[] = "2.5.29.17";
inline constexpr char certificatePolicies[] = "2.5.29.32";
inline constexpr char extendedKeyUsage[] = "2.5.29.37";
inline constexpr char extensionRequest[] = "1.2.840.113549.1.9.14";

// Certificate extensions of the signing tools of the subject's key and of the issuer.
inline constexpr char subjectSignTool[] = "1.2.643.100.111";
inline constexpr char issuerSignTool[] = "1.2.643.100.112";

// The whole text is a dotted OID: a first arc of the digits 0 to 2, then any number of "." and decimal digits.
bool isOid(boost::string_view text);

}  // namespace korvo::plugin::oid
