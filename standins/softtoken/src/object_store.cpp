/*
 * Holds the rules for object attributes, working only on the maps and templates passed in and
 * keeping no state. A new object's template goes through readTemplate, checkNewObject and
 * addDefaults in that order, so later steps can rely on well-formed numbers and flags. Reading and
 * matching share applicable, isSecret and valueOf, which makes a search and an attribute read
 * agree on what an object has, what an unset attribute looks like and what stays hidden.
 */
#include "object_store.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace softtoken::objects {
namespace {

bool among(CK_ATTRIBUTE_TYPE type, std::initializer_list<CK_ATTRIBUTE_TYPE> types) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

// Types listed here must have exactly the size of a CK_ULONG in a template; readTemplate rejects
// other lengths.
bool isUlong(CK_ATTRIBUTE_TYPE type) {
    return among(type, {CKA_CLASS, CKA_KEY_TYPE, CKA_CERTIFICATE_TYPE, CKA_KEY_GEN_MECHANISM});
}

// This list has two uses: readTemplate accepts only a single byte of 0 or 1 for these types, and
// valueOf reports them as false when unset. Adding a type changes both.
bool isBool(CK_ATTRIBUTE_TYPE type) {
    return among(type, {CKA_TOKEN,
                        CKA_PRIVATE,
                        CKA_MODIFIABLE,
                        CKA_COPYABLE,
                        CKA_DESTROYABLE,
                        CKA_TRUSTED,
                        CKA_SENSITIVE,
                        CKA_ENCRYPT,
                        CKA_DECRYPT,
                        CKA_WRAP,
                        CKA_UNWRAP,
                        CKA_SIGN,
                        CKA_SIGN_RECOVER,
                        CKA_VERIFY,
                        CKA_VERIFY_RECOVER,
                        CKA_DERIVE,
                        CKA_EXTRACTABLE,
                        CKA_LOCAL,
                        CKA_NEVER_EXTRACTABLE,
                        CKA_ALWAYS_SENSITIVE,
                        CKA_ALWAYS_AUTHENTICATE,
                        CKA_WRAP_WITH_TRUSTED});
}

bool isGostKey(const Attributes& object) {
    const std::optional<CK_ULONG> keyType = ulongOf(object, CKA_KEY_TYPE);
    return keyType && (*keyType == CKK_GOSTR3410 || *keyType == gost::CKK_GOSTR3410_512);
}

// Comparing optionals makes a missing or wrongly sized key type simply unequal, so such an object
// is not an RSA key.
bool isRsaKey(const Attributes& object) {
    return ulongOf(object, CKA_KEY_TYPE) == std::optional<CK_ULONG>(CKK_RSA);
}

// Attributes the object's class (and key type) has, whether or not they were ever set.
bool classHas(const Attributes& object, CK_ATTRIBUTE_TYPE type) {
    if (among(type, {CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_MODIFIABLE, CKA_LABEL, CKA_COPYABLE, CKA_DESTROYABLE})) {
        return true;
    }
    // From here the answer narrows by class. Certificates and data objects are settled by their
    // own lists, and classes other than public and private keys have just the common attributes
    // above.
    const CK_OBJECT_CLASS objectClass = classOf(object);
    if (objectClass == CKO_CERTIFICATE) {
        return among(type,
                     {CKA_CERTIFICATE_TYPE, CKA_TRUSTED, CKA_CERTIFICATE_CATEGORY, CKA_CHECK_VALUE, CKA_START_DATE,
                      CKA_END_DATE, CKA_PUBLIC_KEY_INFO, CKA_SUBJECT, CKA_ID, CKA_ISSUER, CKA_SERIAL_NUMBER, CKA_VALUE,
                      CKA_URL, CKA_HASH_OF_SUBJECT_PUBLIC_KEY, CKA_HASH_OF_ISSUER_PUBLIC_KEY});
    }
    if (objectClass == CKO_DATA) {
        return among(type, {CKA_APPLICATION, CKA_OBJECT_ID, CKA_VALUE});
    }
    if (objectClass != CKO_PUBLIC_KEY && objectClass != CKO_PRIVATE_KEY) {
        return false;
    }
    if (among(type, {CKA_KEY_TYPE, CKA_ID, CKA_START_DATE, CKA_END_DATE, CKA_DERIVE, CKA_LOCAL, CKA_KEY_GEN_MECHANISM,
                     CKA_ALLOWED_MECHANISMS, CKA_SUBJECT, CKA_PUBLIC_KEY_INFO})) {
        return true;
    }
    // CKA_VALUE counts as present for a GOST private key even when it was never stored, so read
    // answers CKR_ATTRIBUTE_SENSITIVE for it instead of calling the type invalid.
    if (isGostKey(object) && among(type, {CKA_VALUE, CKA_GOSTR3410_PARAMS, CKA_GOSTR3411_PARAMS})) {
        return true;
    }
    if (isRsaKey(object) && among(type, {CKA_MODULUS, CKA_PUBLIC_EXPONENT})) {
        return true;
    }
    if (objectClass == CKO_PUBLIC_KEY) {
        return among(type, {CKA_ENCRYPT, CKA_VERIFY, CKA_VERIFY_RECOVER, CKA_WRAP, CKA_TRUSTED});
    }
    return among(type, {CKA_SENSITIVE, CKA_DECRYPT, CKA_SIGN, CKA_SIGN_RECOVER, CKA_UNWRAP, CKA_EXTRACTABLE,
                        CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE, CKA_WRAP_WITH_TRUSTED, CKA_ALWAYS_AUTHENTICATE});
}

// Set attributes apply whatever the class says: fixtures may store what no normal path makes.
bool applicable(const Attributes& object, CK_ATTRIBUTE_TYPE type) {
    return object.count(type) != 0 || classHas(object, type);
}

// An applicable attribute never set: false for flags, empty otherwise.
Bytes valueOf(const Attributes& object, CK_ATTRIBUTE_TYPE type) {
    if (const Bytes* value = find(object, type)) {
        return *value;
    }
    return isBool(type) ? boolBytes(false) : Bytes();
}

// emplace leaves an existing entry alone, so a value from the caller's template wins over the
// default.
void setDefault(Attributes& attributes, CK_ATTRIBUTE_TYPE type, const Bytes& value) {
    attributes.emplace(type, value);
}

}  // namespace

// Copies the number in the machine's own byte order, the form PKCS#11 callers pass and expect;
// ulongOf reverses it.
Bytes ulongBytes(CK_ULONG value) {
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

Bytes boolBytes(bool value) {
    return Bytes{static_cast<unsigned char>(value ? CK_TRUE : CK_FALSE)};
}

// The pointer refers into the given map, so it must not outlive it. Null means the attribute was
// never set, which differs from one set to an empty value.
const Bytes* find(const Attributes& attributes, CK_ATTRIBUTE_TYPE type) {
    const auto found = attributes.find(type);
    return found == attributes.end() ? nullptr : &found->second;
}

// A value of the wrong size is treated like a missing one. The copy through memcpy avoids reading
// a number from bytes that may not be aligned for it.
std::optional<CK_ULONG> ulongOf(const Attributes& attributes, CK_ATTRIBUTE_TYPE type) {
    const Bytes* value = find(attributes, type);
    if (value == nullptr || value->size() != sizeof(CK_ULONG)) {
        return std::nullopt;
    }
    CK_ULONG number = 0;
    std::memcpy(&number, value->data(), sizeof number);
    return number;
}

// The fallback covers both a missing value and one that is not a single byte; otherwise any
// nonzero byte is true.
bool flagOf(const Attributes& attributes, CK_ATTRIBUTE_TYPE type, bool otherwise) {
    const Bytes* value = find(attributes, type);
    return value == nullptr || value->size() != 1 ? otherwise : (*value)[0] != CK_FALSE;
}

// Without a usable class the result equals no real class, so comparisons against CKO_ constants
// fail and no class-specific rule applies.
CK_OBJECT_CLASS classOf(const Attributes& attributes) {
    return ulongOf(attributes, CKA_CLASS).value_or(CK_UNAVAILABLE_INFORMATION);
}

// Without an explicit CKA_PRIVATE, private keys are private and all other objects are public.
bool isPrivate(const Attributes& attributes) {
    return flagOf(attributes, CKA_PRIVATE, classOf(attributes) == CKO_PRIVATE_KEY);
}

bool isTokenObject(const Attributes& attributes) {
    return flagOf(attributes, CKA_TOKEN, false);
}

// Decided by class and type alone, never by CKA_SENSITIVE or CKA_EXTRACTABLE. CKA_VALUE is secret
// in a private or secret key but readable in a certificate or public key.
bool isSecret(const Attributes& object, CK_ATTRIBUTE_TYPE type) {
    const CK_OBJECT_CLASS objectClass = classOf(object);
    if (objectClass == CKO_SECRET_KEY) {
        return type == CKA_VALUE;
    }
    return objectClass == CKO_PRIVATE_KEY && among(type, {CKA_VALUE, CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2,
                                                          CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT});
}

CK_RV readTemplate(const CK_ATTRIBUTE* entries, CK_ULONG count, Attributes& out) {
    if (count > 0 && entries == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    for (CK_ULONG index = 0; index < count; ++index) {
        const CK_ATTRIBUTE& entry = entries[index];
        // A null pointer with length 0 is a valid empty value, and the range built from it below
        // is empty.
        if (entry.pValue == nullptr && entry.ulValueLen != 0) {
            return CKR_ARGUMENTS_BAD;
        }
        if ((entry.type & CKA_VENDOR_DEFINED) != 0) {
            return CKR_ATTRIBUTE_TYPE_INVALID;
        }
        const auto* data = static_cast<const unsigned char*>(entry.pValue);
        Bytes value(data, data + entry.ulValueLen);
        // The size is tested before the first byte is looked at, so an empty flag value is
        // rejected without reading past its end.
        if ((isUlong(entry.type) && value.size() != sizeof(CK_ULONG)) ||
            (isBool(entry.type) && (value.size() != 1 || value[0] > 1))) {
            return CKR_ATTRIBUTE_VALUE_INVALID;
        }
        // The first value stays in place. The same label given twice with equal bytes passes,
        // while two different labels fail. On any failure the output keeps the entries read so
        // far, so callers should discard it.
        const auto [place, added] = out.emplace(entry.type, value);
        if (!added && place->second != value) {
            return CKR_TEMPLATE_INCONSISTENT;
        }
    }
    return CKR_OK;
}

void addDefaults(Attributes& attributes, bool generated) {
    const CK_OBJECT_CLASS objectClass = classOf(attributes);
    setDefault(attributes, CKA_TOKEN, boolBytes(false));
    setDefault(attributes, CKA_PRIVATE, boolBytes(objectClass == CKO_PRIVATE_KEY));
    setDefault(attributes, CKA_MODIFIABLE, boolBytes(true));
    setDefault(attributes, CKA_LABEL, {});
    if (objectClass == CKO_CERTIFICATE || objectClass == CKO_PUBLIC_KEY || objectClass == CKO_PRIVATE_KEY) {
        setDefault(attributes, CKA_ID, {});
        setDefault(attributes, CKA_SUBJECT, {});
    }
    if (objectClass == CKO_CERTIFICATE) {
        setDefault(attributes, CKA_SERIAL_NUMBER, {});
    }
    if (objectClass == CKO_PRIVATE_KEY) {
        setDefault(attributes, CKA_SENSITIVE, boolBytes(true));
        setDefault(attributes, CKA_EXTRACTABLE, boolBytes(false));
        setDefault(attributes, CKA_SIGN, boolBytes(true));
    }
    if (objectClass == CKO_PUBLIC_KEY) {
        setDefault(attributes, CKA_VERIFY, boolBytes(true));
    }
    if (objectClass == CKO_PUBLIC_KEY || objectClass == CKO_PRIVATE_KEY) {
        setDefault(attributes, CKA_LOCAL, boolBytes(generated));
    }
    if (generated && objectClass == CKO_PRIVATE_KEY) {
        // These follow from the final sensitive and extractable flags, so they must come after
        // those defaults. A key generated with CKA_EXTRACTABLE true and no CKA_SENSITIVE gets
        // CKA_ALWAYS_SENSITIVE true and CKA_NEVER_EXTRACTABLE false.
        setDefault(attributes, CKA_ALWAYS_SENSITIVE, boolBytes(flagOf(attributes, CKA_SENSITIVE, true)));
        setDefault(attributes, CKA_NEVER_EXTRACTABLE, boolBytes(!flagOf(attributes, CKA_EXTRACTABLE, false)));
    }
}

CK_RV checkNewObject(const Attributes& attributes) {
    const std::optional<CK_ULONG> objectClass = ulongOf(attributes, CKA_CLASS);
    if (!objectClass) {
        return CKR_TEMPLATE_INCOMPLETE;
    }
    if (*objectClass == CKO_CERTIFICATE) {
        const std::optional<CK_ULONG> certificateType = ulongOf(attributes, CKA_CERTIFICATE_TYPE);
        if (!certificateType || find(attributes, CKA_VALUE) == nullptr) {
            return CKR_TEMPLATE_INCOMPLETE;
        }
        // Only X.509 certificates are accepted; another type is complete but has an invalid value.
        return *certificateType == CKC_X_509 ? CKR_OK : CKR_ATTRIBUTE_VALUE_INVALID;
    }
    const bool key =
        *objectClass == CKO_PUBLIC_KEY || *objectClass == CKO_PRIVATE_KEY || *objectClass == CKO_SECRET_KEY;
    if (key && !ulongOf(attributes, CKA_KEY_TYPE)) {
        return CKR_TEMPLATE_INCOMPLETE;
    }
    return CKR_OK;
}

// An empty query matches every object. The applicable test is needed because valueOf returns empty
// bytes for an unknown type: without it, a query for an empty CKA_MODULUS would match a
// certificate. The secret test stops a search from confirming a guessed key value.
bool matches(const Attributes& object, const Attributes& query) {
    return std::all_of(query.begin(), query.end(), [&object](const auto& entry) {
        return applicable(object, entry.first) && !isSecret(object, entry.first) &&
               valueOf(object, entry.first) == entry.second;
    });
}

CK_RV read(const Attributes& object, CK_ATTRIBUTE* entries, CK_ULONG count) {
    CK_RV result = CKR_OK;
    // Keeps the first error while the loop goes on, so one bad entry does not stop the others from
    // being filled.
    const auto report = [&result](CK_RV rv) {
        if (result == CKR_OK) {
            result = rv;
        }
    };
    for (CK_ULONG index = 0; index < count; ++index) {
        CK_ATTRIBUTE& entry = entries[index];
        if (!applicable(object, entry.type)) {
            entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            report(CKR_ATTRIBUTE_TYPE_INVALID);
            continue;
        }
        // Whatever its flags say: a private value never leaves the token.
        if (isSecret(object, entry.type)) {
            entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            report(CKR_ATTRIBUTE_SENSITIVE);
            continue;
        }
        const Bytes value = valueOf(object, entry.type);
        // A null buffer asks for the length only, which lets the caller allocate and call again.
        if (entry.pValue == nullptr) {
            entry.ulValueLen = value.size();
            continue;
        }
        // Nothing is copied in part: a 32-byte value with a 16-byte buffer leaves the buffer
        // untouched and marks the length unavailable.
        if (entry.ulValueLen < value.size()) {
            entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            report(CKR_BUFFER_TOO_SMALL);
            continue;
        }
        // An empty vector may have a null data pointer, which memcpy must not be given even for 0
        // bytes.
        if (!value.empty()) {
            std::memcpy(entry.pValue, value.data(), value.size());
        }
        // The length becomes the actual size, so a 64-byte buffer receiving a 32-byte value
        // reports 32.
        entry.ulValueLen = value.size();
    }
    return result;
}

}  // namespace softtoken::objects
