/*
 * Defines the lookup tables for providers, certificate stores and algorithms, and those that turn
 * names into numbers or display texts. They are constants filled during static initialisation, so
 * reading them later needs no lock. Code that runs in another translation unit's static
 * initialisation cannot count on them being constructed yet.
 */
#include "crypto_core/crypto_constants.h"

#include <initializer_list>

namespace korvo::plugin::crypto::constant {

namespace {

// Inserts the pairs one by one and ignores what insert answers, so a pair that the table refuses
// would go missing silently.
NameNumbers nameNumbers(std::initializer_list<NameNumbers::value_type> pairs) {
    NameNumbers table;
    for (const auto& pair : pairs) {
        table.insert(pair);
    }
    return table;
}

}  // namespace

// One translation unit, so the tables are made in this order during static initialisation.
const std::set<std::string> default_providers{
    registry_provider_crypto_pro_2012,
    registry_provider_lumora_2012,
    registry_provider_signal_com_cp_gost_2012,
};

// Each store here also has a row in store_aliases, and store_my, store_address_book and
// store_certificate_authority are the ones absent from read_only_stores. A new store needs a
// decision in all three tables.
const std::set<std::string> registry_stores{
    store_my,           store_root,           store_auth_root,         store_disallowed,
    store_address_book, store_trusted_people, store_trusted_publisher, store_certificate_authority,
};

// The distrusted store too: a request could otherwise distrust the user's own certificate or lift a distrust.
const std::set<std::string> read_only_stores{store_root, store_auth_root, store_trusted_people, store_trusted_publisher,
                                             store_disallowed};

// Repeats the three entries of hash_gost_algorithms, so a GOST hash added there belongs here as
// well.
const std::set<std::string> hash_algorithms{
    "1.2.643.2.2.9", "1.2.643.7.1.1.2.2", "1.2.643.7.1.1.2.3", md4, md5, sha1, sha224, sha256, sha384, sha512,
};

const std::set<std::string> hash_gost_algorithms{"1.2.643.2.2.9", "1.2.643.7.1.1.2.2", "1.2.643.7.1.1.2.3"};

// isCertificateAlgorithmSupported matches these as exact texts and wants a certificate to pass
// both this set and the public key set below.
const std::set<std::string> supported_signature_algorithms{"1.2.643.2.2.3", "1.2.643.7.1.1.3.2", "1.2.643.7.1.1.3.3"};

const std::set<std::string> supported_public_key_algorithms{"1.2.643.2.2.19", "1.2.643.7.1.1.1.1", "1.2.643.7.1.1.1.2"};

const std::set<std::string> signature_types{signature_attached, signature_detached, signature_xmldsig};

// X.509 encodes a version as one less than its name, hence 2 for "v3".
const NameNumbers certificate_versions = nameNumbers({{"v1", 0}, {"v2", 1}, {"v3", 2}});

const NameNumbers identification_kinds = nameNumbers({
    {identification_kind_personal, 0},
    {identification_kind_remote_cert, 1},
    {identification_kind_remote_passport, 2},
    {identification_kind_remote_system, 3},
});

// The numbers are ASN.1 universal tags, the same five that SignedAttribute::type carries.
const NameNumbers asn1_types = nameNumbers({
    {asn1_type_utf8string, 12},
    {asn1_type_octetstring, 4},
    {asn1_type_integer, 2},
    {asn1_type_utctime, 23},
    {asn1_type_generalizedtime, 24},
});

// Masks over the X.509 KeyUsage bits, combined with OR: digital signature with non-repudiation is
// 0x80 | 0x40 = 0xC0. The first eight usages fill the low byte; decipher-only is the top bit of
// the second byte, which is kept in the high half, so 0x80 becomes 0x8000.
const NameNumbers key_usages = nameNumbers({
    {digital_signature_key_usage, 0x80},
    {non_repudiation_key_usage, 0x40},
    {key_encipherment_key_usage, 0x20},
    {data_encipherment_key_usage, 0x10},
    {key_agreement_key_usage, 0x08},
    {key_certsign_key_usage, 0x04},
    {crl_sign_key_usage, 0x02},
    {encipher_only_key_usage, 0x01},
    {decipher_only_key_usage, 0x8000},
});

// Each store maps to its English name and a Russian description. The descriptions are in the
// genitive, so the sentence around them has to supply the noun.
const std::map<std::string, std::pair<std::string, std::string>> store_aliases{
    {store_address_book, {"AddressBook", "других пользователей"}},
    {store_auth_root, {"AuthRoot", "сторонних центров сертификации (ЦС)"}},
    {store_certificate_authority, {"CertificateAuthority", "промежуточных центров сертификации"}},
    {store_disallowed, {"Disallowed", "отозванных сертификатов"}},
    {store_my, {"My", "личных сертификатов"}},
    {store_root, {"Root", "доверенного корневого центра сертификации"}},
    {store_trusted_people, {"TrustedPeople", "непосредственно доверенных лиц и ресурсов"}},
    {store_trusted_publisher, {"TrustedPublisher", "непосредственно доверенных издателей"}},
};

// Several numbers may share one OID, as 0x2400 and 0xA400 do, so the table cannot be turned round
// without choosing between them.
const std::map<unsigned int, std::string> alg_id_aliases{
    {0x2400, "1.2.840.113549.1.1.1"}, {0x2E23, "1.2.643.2.2.19"},     {0x2E36, "1.3.6.1.4.1.5849.1.6.2"},
    {0x2E3D, "1.2.643.7.1.1.1.2"},    {0x2E49, "1.2.643.7.1.1.1.1"},  {0x6601, "1.3.14.3.2.7"},
    {0x6602, "1.2.840.113549.3.2"},   {0x6603, "1.2.840.113549.3.7"}, {0x661E, "1.2.643.2.2.21"},
    {0x6801, "1.2.840.113549.3.4"},   {0x8001, "1.2.840.113549.2.2"}, {0x8002, "1.2.840.113549.2.4"},
    {0x8003, "1.2.840.113549.2.5"},   {0x8004, "1.3.14.3.2.26"},      {0x801E, "1.2.643.2.2.9"},
    {0x8021, "1.2.643.7.1.1.2.2"},    {0x8022, "1.2.643.7.1.1.2.3"},  {0x8033, "1.3.6.1.4.1.5849.1.2.1"},
    {0xA400, "1.2.840.113549.1.1.1"}, {0xAA24, "1.2.643.2.2.98"},     {0xAA42, "1.2.643.7.1.1.1.2"},
    {0xAA46, "1.2.643.7.1.1.6.1"},
};

}  // namespace korvo::plugin::crypto::constant
