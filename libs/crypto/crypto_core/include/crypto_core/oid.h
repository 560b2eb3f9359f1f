#pragma once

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

}  // namespace korvo::plugin::oid
