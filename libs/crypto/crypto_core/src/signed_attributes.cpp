/*
 * Turns the attributes a caller gives as texts into the list a signature can carry, each with its
 * resolved OID, the tag of its ASN.1 type and its value. An entry with a value goes through the
 * type lookup, the rules for its name and, for octet strings, a hex check. The first entry that
 * breaks a rule throws, so the caller gets a whole list or none. Accepted entries keep the order
 * they came in.
 */
#include "crypto_core/crypto_constants.h"
#include "crypto_core/crypto_tools.h"
#include "crypto_core/interpreter.h"
#include "crypto_core/oid.h"
#include "process/crypto_exception.h"

#include "process/exception.h"
#include "shared/hex.h"

#include <exception>
#include <map>
#include <set>

namespace korvo::plugin::crypto::tools {

namespace {

using exception::CryptoErrors;
using exception::CryptoException;

// The attributes whose value types are known, with the ASN.1 type names allowed for each.
const std::map<std::string, std::set<std::string>>& supportedAttributeOids() {
    static const std::map<std::string, std::set<std::string>> table{
        {oid::signingTime, {constant::asn1_type_utctime, constant::asn1_type_generalizedtime}},
        {oid::capiComDocumentName, {constant::asn1_type_utf8string, constant::asn1_type_octetstring}},
        {oid::capiComDocumentDescription, {constant::asn1_type_utf8string, constant::asn1_type_octetstring}},
    };
    return table;
}

// Time types only for the attributes that are known to hold a time.
const std::set<std::string>& unsupportedTypes() {
    static const std::set<std::string> types{constant::asn1_type_utctime, constant::asn1_type_generalizedtime};
    return types;
}

[[noreturn]] void fail(CryptoErrors code, const std::string& text) {
    const CryptoException e(code);
    plugin::exception::setValue(e, text);
    KORVO_THROW(e << plugin::exception::Message_(text));
}

}  // namespace

std::vector<SignedAttribute> signedAttributes(const std::vector<AttributeText>& attributes) {
    std::vector<SignedAttribute> result;
    // Holds resolved OIDs, not the names as sent, so two names that resolve to the same known
    // attribute count as a duplicate. OIDs outside the table are not recorded and may repeat.
    std::set<std::string> knownOidsUsed;
    for (const auto& attribute : attributes) {
        if (attribute.value.empty()) {
            // A signing time asked for without a value is no time: dropped, it would let the moment of signing in.
            if (Interpreter::interpret(attribute.name) == oid::signingTime) {
                fail(CryptoErrors::InvalidAttributeValue, attribute.value);
            }
            // An empty value drops the entry before its type is looked at, and it does not count
            // towards duplicates.
            continue;
        }
        const std::string type = Interpreter::interpret(attribute.type);
        const auto tag = constant::asn1_types.left.find(type);
        if (tag == constant::asn1_types.left.end()) {
            KORVO_THROW(CryptoException(CryptoErrors::InvalidAttributeType));
        }
        const std::string resolved = Interpreter::interpret(attribute.name);
        const auto known = supportedAttributeOids().find(resolved);
        if (known != supportedAttributeOids().end()) {
            if (!knownOidsUsed.insert(resolved).second) {
                fail(CryptoErrors::DuplicateAttribute, attribute.name);
            }
            // The table decides per attribute: signingTime given as a UTF-8 string stops here,
            // while capiComDocumentName given the same way passes.
            if (known->second.count(type) == 0) {
                fail(CryptoErrors::InvalidAttributeType, attribute.name);
            }
        } else {
            if (!oid::isOid(resolved)) {
                fail(CryptoErrors::InvalidAttribute, attribute.name);
            }
            if (unsupportedTypes().count(type) != 0) {
                fail(CryptoErrors::InvalidAttributeType, attribute.name);
            }
        }
        // Decoding only proves that the value is hex. The decoded bytes are dropped, and the
        // result still carries the text as sent.
        if (type == constant::asn1_type_octetstring) {
            try {
                hex::decode(attribute.value);
            } catch (const std::exception&) {
                fail(CryptoErrors::InvalidAttributeValue, attribute.value);
            }
        }
        result.push_back({resolved, tag->second, attribute.value});
    }
    return result;
}

}  // namespace korvo::plugin::crypto::tools
