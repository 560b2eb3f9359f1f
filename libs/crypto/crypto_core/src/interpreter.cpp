/*
 * Maps the many spellings of a name, such as an attribute, parameter set, hash, key usage or token
 * model, to one canonical text. A text is first reduced to a lookup key, then searched in a single
 * table that holds fixed rows and the aliases of the XML transforms. Text that has no row comes
 * back as it was given, so a caller may pass a value that is canonical already. The table is built
 * on the first call and only read after that.
 */
#include "crypto_core/interpreter.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/oid.h"
#include "crypto_core/xml_transforms.h"

#include <boost/optional.hpp>

#include <map>

namespace korvo::plugin::crypto {

namespace {

using AliasTable = std::map<std::string, std::string, std::less<>>;

AliasTable withTransforms(AliasTable table) {
    // emplace leaves an existing key alone, so a fixed row wins over a transform with the same
    // alias. Transforms without an alias are skipped, as they would all compete for the empty key.
    for (const XmlTransform& transform : xmlTransforms()) {
        if (!transform.alias.empty()) {
            table.emplace(transform.alias, transform.uri);
        }
    }
    return table;
}

const AliasTable& aliases() {
    // Keys must be written the way lookupKey leaves them: lower case, without "-" or "_". A row
    // such as "sha-1" could not be found. Blanks and dots are kept by lookupKey, which is why
    // "certificateauthority" and "certificate authority" need a row each. Several keys may share a
    // value: the gost2012256cryptopro rows lead to the same identifiers as the gost2001cryptopro
    // ones. If a key occurs twice in the list, the first row stays.
    static const AliasTable table = withTransforms({
        // name attributes
        {"cn", oid::commonName},
        {"sn", oid::surname},
        {"c", oid::countryName},
        {"l", oid::localityName},
        {"st", oid::stateOrProvinceName},
        {"street", oid::streetAddress},
        {"o", oid::organizationName},
        {"ou", oid::organizationUnitName},
        {"t", oid::title},
        {"title", oid::title},
        {"g", oid::givenName},
        {"gn", oid::givenName},
        {"e", oid::eMail},
        {"emailaddress", oid::eMail},
        {"un", oid::unstructuredName},
        {"snils", oid::snils},
        {"inn", oid::inn},
        {"innle", oid::innLe},
        {"ogrn", oid::ogrn},
        {"ogrnip", oid::ogrnip},
        {"kpp", oid::kpp},
        // GOST public-key parameter sets
        {"gost2001cryptoproa", oid::gost2001CryptoProA},
        {"gost2001cryptoprob", oid::gost2001CryptoProB},
        {"gost2001cryptoproc", oid::gost2001CryptoProC},
        {"gost2001cryptoproxcha", oid::gost2001CryptoProXchA},
        {"gost2001cryptoproxchb", oid::gost2001CryptoProXchB},
        {"gost2012256cryptoproa", oid::gost2001CryptoProA},
        {"gost2012256cryptoprob", oid::gost2001CryptoProB},
        {"gost2012256cryptoproc", oid::gost2001CryptoProC},
        {"gost2012256cryptoproxcha", oid::gost2001CryptoProXchA},
        {"gost2012256cryptoproxchb", oid::gost2001CryptoProXchB},
        {"gost2012256tc26a", oid::gost2012_256_Tc26A},
        {"gost2012256tc26b", oid::gost2012_256_Tc26B},
        {"gost2012256tc26c", oid::gost2012_256_Tc26C},
        {"gost2012256tc26d", oid::gost2012_256_Tc26D},
        {"gost2012512tc26a", oid::gost2012_512_Tc26A},
        {"gost2012512tc26b", oid::gost2012_512_Tc26B},
        {"gost2012512tc26c", oid::gost2012_512_Tc26C},
        // signed attributes
        {"authattributesigningtime", oid::signingTime},
        {"authattributedocumentname", oid::capiComDocumentName},
        {"authattributedocumentdescription", oid::capiComDocumentDescription},
        // XML signature kinds (the transforms' aliases are rows of their own table, added below)
        {"smev2", constant::xml_dsig_wssecurity},
        {"smev3", constant::xml_dsig_detached},
        // token models: the Cyrillic aliases match only in this exact lower-case form
        {"рутокен эцп 2.0", constant::token_model_rutoken_ecp_2_0},
        {"рутокен эцп 3.0", constant::token_model_rutoken_ecp_3_0},
        {"jacarta se 2 гост", constant::token_model_jacarta_gost_2_0},
        {"esmart token gost", constant::token_model_esmart_gost},
        // stores
        {"certificateauthority", constant::store_certificate_authority},
        {"certificate authority", constant::store_certificate_authority},
        // canonical words that stand for themselves, so that any spelling of them is accepted
        {constant::md4, constant::md4},
        {constant::md5, constant::md5},
        {constant::sha1, constant::sha1},
        {constant::sha224, constant::sha224},
        {constant::sha256, constant::sha256},
        {constant::sha384, constant::sha384},
        {constant::sha512, constant::sha512},
        {constant::digital_signature_key_usage, constant::digital_signature_key_usage},
        {constant::non_repudiation_key_usage, constant::non_repudiation_key_usage},
        {constant::key_encipherment_key_usage, constant::key_encipherment_key_usage},
        {constant::data_encipherment_key_usage, constant::data_encipherment_key_usage},
        {constant::key_agreement_key_usage, constant::key_agreement_key_usage},
        {constant::key_certsign_key_usage, constant::key_certsign_key_usage},
        {constant::crl_sign_key_usage, constant::crl_sign_key_usage},
        {constant::encipher_only_key_usage, constant::encipher_only_key_usage},
        {constant::decipher_only_key_usage, constant::decipher_only_key_usage},
        {constant::identification_kind_personal, constant::identification_kind_personal},
        {constant::identification_kind_remote_cert, constant::identification_kind_remote_cert},
        {constant::identification_kind_remote_passport, constant::identification_kind_remote_passport},
        {constant::identification_kind_remote_system, constant::identification_kind_remote_system},
        {constant::asn1_type_utf8string, constant::asn1_type_utf8string},
        {constant::asn1_type_octetstring, constant::asn1_type_octetstring},
        {constant::asn1_type_integer, constant::asn1_type_integer},
        {constant::asn1_type_utctime, constant::asn1_type_utctime},
        {constant::asn1_type_generalizedtime, constant::asn1_type_generalizedtime},
    });
    return table;
}

// The lookup key: "-" and "_" dropped and ASCII capitals folded. A text with a byte outside 7-bit ASCII is its own
// key, unchanged; a text with a NUL byte has none.
boost::optional<std::string> lookupKey(boost::string_view alias) {
    std::string key;
    key.reserve(alias.size());
    for (const char c : alias) {
        const auto byte = static_cast<unsigned char>(c);
        // The scan ends at the first special byte, so in a text with both a NUL and a non-ASCII
        // byte the one that comes first decides.
        if (byte == 0) {
            return boost::none;
        }
        if (byte >= 0x80) {
            // The key built so far is dropped in favour of the original text, with its capitals
            // and dashes. A Cyrillic token name with a capital first letter therefore misses its
            // row.
            return std::string(alias);
        }
        // Thus "GOST2012-256-CryptoPro-A" and "gost2012_256_cryptopro_a" both end up as
        // "gost2012256cryptoproa".
        if (c == '-' || c == '_') {
            continue;
        }
        // Folding by arithmetic keeps the key independent of the global locale.
        key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return key;
}

}  // namespace

std::string Interpreter::interpret(boost::string_view alias, bool* changed) {
    // Starts from the unchanged input, which is the answer both when there is no key and when no
    // row matches: "Foo-Bar" keeps its dash and capitals, since the key serves only the search.
    std::string result(alias);
    if (const auto key = lookupKey(alias)) {
        const auto& table = aliases();
        const auto found = table.find(*key);
        if (found != table.end()) {
            result = found->second;
        }
    }
    // The flag compares texts and does not tell whether a row was found: a canonical word that is
    // spelled exactly so matches its own row and still reports false. Callers that do not need the
    // flag pass null.
    if (changed != nullptr) {
        *changed = result != alias;
    }
    return result;
}

}  // namespace korvo::plugin::crypto
