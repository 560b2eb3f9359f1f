#pragma once

#include <boost/bimap.hpp>

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>

// The crypto core's vocabulary: store, key-usage, ASN.1 type, signature and identification-kind names, the
// algorithms it accepts, the CryptoAPI providers it knows and their signing-tool texts. Every deliverable holds
// its own copy; nothing changes them after construction.
namespace korvo::plugin::crypto::constant {

inline constexpr char store_my[] = "my";
inline constexpr char store_root[] = "root";
inline constexpr char store_auth_root[] = "authroot";
inline constexpr char store_disallowed[] = "disallowed";
inline constexpr char store_address_book[] = "addressbook";
inline constexpr char store_trusted_people[] = "trustedpeople";
inline constexpr char store_trusted_publisher[] = "trustedpublisher";
inline constexpr char store_certificate_authority[] = "ca";

inline constexpr char digital_signature_key_usage[] = "digitalsignature";
inline constexpr char non_repudiation_key_usage[] = "nonrepudiation";
inline constexpr char key_encipherment_key_usage[] = "keyencipherment";
inline constexpr char data_encipherment_key_usage[] = "dataencipherment";
inline constexpr char key_agreement_key_usage[] = "keyagreement";
inline constexpr char key_certsign_key_usage[] = "keycertsign";
inline constexpr char crl_sign_key_usage[] = "crlsign";
inline constexpr char encipher_only_key_usage[] = "encipheronly";
inline constexpr char decipher_only_key_usage[] = "decipheronly";

inline constexpr char asn1_type_utf8string[] = "utf8string";
inline constexpr char asn1_type_octetstring[] = "octetstring";
inline constexpr char asn1_type_integer[] = "integer";
inline constexpr char asn1_type_utctime[] = "utctime";
inline constexpr char asn1_type_generalizedtime[] = "generalizedtime";

inline constexpr char identification_kind_personal[] = "personal";
inline constexpr char identification_kind_remote_cert[] = "remotecert";
inline constexpr char identification_kind_remote_passport[] = "remotepassport";
inline constexpr char identification_kind_remote_system[] = "remotesystem";

inline constexpr char md4[] = "md4";
inline constexpr char md5[] = "md5";
inline constexpr char sha1[] = "sha1";
inline constexpr char sha224[] = "sha224";
inline constexpr char sha256[] = "sha256";
inline constexpr char sha384[] = "sha384";
inline constexpr char sha512[] = "sha512";

inline constexpr char signature_xmldsig[] = "xmldsig";
inline constexpr char signature_attached[] = "attached";
inline constexpr char signature_detached[] = "detached";

inline constexpr char xml_dsig_gost[] = "gost";
inline constexpr char xml_dsig_detached[] = "detached";
inline constexpr char xml_dsig_xades[] = "xades";
inline constexpr char xml_dsig_wssecurity[] = "wssecurity";

// The transforms of XML signatures' References, each URI spelled here alone: what each does, whether signing may add it
// and a check accepts it, is the table of crypto_core/xml_transforms.h.
inline constexpr char uri_envelope[] = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
inline constexpr char uri_exc_c14n_noc[] = "http://www.w3.org/2001/10/xml-exc-c14n#";
inline constexpr char uri_exc_c14n_com[] = "http://www.w3.org/2001/10/xml-exc-c14n#WithComments";
inline constexpr char uri_c14n_noc[] = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
inline constexpr char uri_c14n_com[] = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments";
inline constexpr char uri_c14n11_noc[] = "http://www.w3.org/2006/12/xml-c14n11";
inline constexpr char uri_c14n11_com[] = "http://www.w3.org/2006/12/xml-c14n11#WithComments";
inline constexpr char uri_smev_transform[] = "urn://smev-gov-ru/xmldsig/transform";

// An ASCII constant as wide text, made from the narrow one, so that its text has one spelling.
template <std::size_t N>
struct WideText {
    wchar_t text[N];
};
template <std::size_t N>
constexpr WideText<N> widened(const char (&ascii)[N]) {
    WideText<N> wide{};
    for (std::size_t i = 0; i < N; ++i) {
        wide.text[i] = static_cast<wchar_t>(ascii[i]);
    }
    return wide;
}
inline constexpr WideText uri_smev_transform_wide = widened(uri_smev_transform);
inline constexpr WideText uri_exc_c14n_noc_wide = widened(uri_exc_c14n_noc);
inline constexpr const wchar_t* uri_smev_transform_w = uri_smev_transform_wide.text;
inline constexpr const wchar_t* uri_exc_c14n_noc_w = uri_exc_c14n_noc_wide.text;

inline constexpr char token_model_rutoken_ecp_2_0[] = "Rutoken ECP";
inline constexpr char token_model_rutoken_ecp_3_0[] = "Rutoken ECP 3.0";
inline constexpr char token_model_jacarta_gost_2_0[] = "JaCarta GOST 2.0";
inline constexpr char token_model_esmart_gost[] = "ESMARTToken GOST";

inline constexpr char oidFormat[] = R"(^([012]+)(\.\d+)*$)";
inline constexpr char timestampFormat[] = "%Y-%m-%dT%H:%M:%SZ";
inline constexpr char asnGenTimestampFormat[] = "%Y%m%d%H%M%SZ";
inline constexpr char asnUtcTimestampFormat[] = "%y%m%d%H%M%SZ";

// CryptoAPI providers and their provider types, as the library reports them.
inline constexpr char registry_provider_crypto_pro[] = "Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider";
inline constexpr char registry_provider_crypto_pro_type_name[] =
    "GOST R 34.10-2001 Signature with Diffie-Hellman Key Exchange";
inline constexpr char registry_provider_crypto_pro_alias_name[] = "Crypto-Pro GOST R 34.10-2001 KC1 CSP";
inline constexpr char registry_provider_crypto_pro_2012[] =
    "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider";
inline constexpr char registry_provider_crypto_pro_2012_type_name[] =
    "GOST R 34.10-2012 (256) Signature with Diffie-Hellman Key Exchange";
inline constexpr char registry_provider_crypto_pro_2012_alias_name[] = "Crypto-Pro GOST R 34.10-2012 KC1 CSP";
inline constexpr char registry_provider_crypto_pro_2012_ext[] =
    "Crypto-Pro GOST R 34.10-2012 Strong Cryptographic Service Provider";
inline constexpr char registry_provider_crypto_pro_2012_ext_type_name[] =
    "GOST R 34.10-2012 (512) Signature with Diffie-Hellman Key Exchange";
inline constexpr char registry_provider_crypto_pro_2012_ext_alias_name[] =
    "Crypto-Pro GOST R 34.10-2012 KC1 Strong CSP";
inline constexpr char registry_provider_lumora[] = "Dravex Cryptographic Service Provider";
inline constexpr char registry_provider_lumora_2012[] = "Dravex GOST 2012/512 Cryptographic Service Provider";
inline constexpr char registry_provider_lumora_2012_ext[] = "Dravex GOST 2012/1024 Cryptographic Service Provider";
inline constexpr char registry_provider_signal_com_cp_gost[] = "Signal-COM CPGOST Cryptographic Provider";
inline constexpr char registry_provider_signal_com_ec_gost[] = "Signal-COM ECGOST Cryptographic Provider";
inline constexpr char registry_provider_signal_com_cp_gost_2012[] =
    "Signal-COM GOST R 34.10-2012 (256) Cryptographic Provider";
inline constexpr char registry_provider_signal_com_cp_gost_2012_ext[] =
    "Signal-COM GOST R 34.10-2012 (512) Cryptographic Provider";
inline constexpr char registry_provider_rutoken[] = "Aktiv ruToken CSP v1.0";
inline constexpr char registry_provider_jacarta[] = "Athena ASECard Crypto CSP";

// The texts providers report as their signing tool (the quotes are part of the values).
inline constexpr char subject_sign_tool_crypto_pro_4_0[] = "\"КриптоПро CSP\" версия 4.0";
inline constexpr char subject_sign_tool_crypto_pro_5_0[] = "\"КриптоПро CSP\" версия 5.0";
inline constexpr char subject_sign_tool_lumora_4_4[] = "Lumora CSP 4.4";
inline constexpr char subject_sign_tool_signal_com_3_4[] = "Зарник 3.4";
inline constexpr char subject_sign_tool_signal_com_3_5[] = "Зарник 3.5";
inline constexpr char subject_sign_tool_rutoken_2_0[] = "Рутокен ЭЦП 2.0";
inline constexpr char subject_sign_tool_jacarta[] = "\"Криптотокен 2 ЭП\" в составе изделия JaCarta-2 ГОСТ";
inline constexpr char subject_sign_tool_emart[] = "ESMART Token ГОСТ на базе отечественной микросхемы MIK51SC72DV6";

// A name and a number, each unique: `left` finds the number of a name, `right` the name of a number.
using NameNumbers = boost::bimaps::bimap<std::string, int>;

extern const std::set<std::string> default_providers;
extern const std::set<std::string> registry_stores;
extern const std::set<std::string> read_only_stores;
extern const std::set<std::string> hash_algorithms;
extern const std::set<std::string> hash_gost_algorithms;
extern const std::set<std::string> supported_signature_algorithms;
extern const std::set<std::string> supported_public_key_algorithms;
extern const std::set<std::string> signature_types;
extern const NameNumbers certificate_versions;
extern const NameNumbers identification_kinds;
// Names of ASN.1 value types and their universal tags.
extern const NameNumbers asn1_types;
// X.509 key-usage bits in the CryptoAPI convention: "decipheronly" is 0x8000, in the second byte.
extern const NameNumbers key_usages;
// Lower-case store name to (the CryptoAPI system-store name, the Russian phrase naming its contents).
extern const std::map<std::string, std::pair<std::string, std::string>> store_aliases;
// CryptoAPI algorithm identifier (ALG_ID) to algorithm OID.
extern const std::map<unsigned int, std::string> alg_id_aliases;

}  // namespace korvo::plugin::crypto::constant
