// Control commands that issue certificates and CRLs, and sign messages, with the keys of containers, signed through the
// GOST engine.
#include "control.h"

#include "cms_writer.h"
#include "containers.h"
#include "der.h"
#include "failure.h"
#include "gost_engine.h"
#include "providers.h"
#include "root.h"
#include "time_util.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <optional>

namespace capi_standin {
namespace {

using X509Ptr = OpenSslPtr<X509, X509_free>;
using CrlPtr = OpenSslPtr<X509_CRL, X509_CRL_free>;
using NamePtr = OpenSslPtr<X509_NAME, X509_NAME_free>;
using ObjectPtr = OpenSslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;
using TimePtr = OpenSslPtr<ASN1_TIME, ASN1_TIME_free>;
using IntegerPtr = OpenSslPtr<ASN1_INTEGER, ASN1_INTEGER_free>;
using BitStringPtr = OpenSslPtr<ASN1_BIT_STRING, ASN1_BIT_STRING_free>;
using ExtensionPtr = OpenSslPtr<X509_EXTENSION, X509_EXTENSION_free>;
using OctetsPtr = OpenSslPtr<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;

// Empty parts are kept, so "a;;b" gives "a", "", "b", and an empty text gives one empty part. The
// result therefore has at least one element, and callers that need an exact number of parts check
// the size themselves.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) {
            return parts;
        }
        start = at + 1;
    }
}

// The zero flag lets OBJ_txt2obj take short and long names as well as dotted numbers. A failed
// lookup leaves entries in OpenSSL's error queue; they are cleared because the failure is reported
// as a bad argument, and a later reader of the queue must not find them.
ObjectPtr object(const std::string& name) {
    ObjectPtr result(OBJ_txt2obj(name.c_str(), 0));
    if (!result) {
        ERR_clear_error();
        fail(E_INVALIDARG, "unknown attribute or extension: " + name);
    }
    return result;
}

// "2.5.4.3=Alpha;2.5.4.10=Test", short names allowed, "+" joining attributes of one RDN.
NamePtr parseDn(const std::string& text) {
    NamePtr name(X509_NAME_new());
    // RDNs are added in the order written. There is no escaping, so a value can hold neither ";"
    // nor "+". An empty text or a trailing ";" yields an empty part without "=", which is refused
    // as malformed.
    for (const std::string& rdn : split(text, ';')) {
        bool first = true;
        for (const std::string& attribute : split(rdn, '+')) {
            // Only the first "=" separates type from value: "CN=a=b" gives CN the value "a=b". A
            // missing type, as in "=x", is refused.
            const std::size_t equals = attribute.find('=');
            if (equals == std::string::npos || equals == 0) {
                fail(E_INVALIDARG, "malformed name attribute: " + attribute);
            }
            const std::string value = attribute.substr(equals + 1);
            // Location -1 appends. A set argument of 0 opens a new RDN and -1 joins the entry to
            // the previous one, so the first attribute of each part starts an RDN and those after
            // a "+" share it.
            if (X509_NAME_add_entry_by_OBJ(name.get(), object(attribute.substr(0, equals)).get(), MBSTRING_UTF8,
                                           reinterpret_cast<const unsigned char*>(value.data()),
                                           static_cast<int>(value.size()), -1, first ? 0 : -1) != 1) {
                openSslFailure("X509_NAME_add_entry_by_OBJ");
            }
            first = false;
        }
    }
    return name;
}

// The time defaults to now plus the offset. A time given under the key replaces that sum entirely,
// so the offset is not applied to it.
TimePtr asn1Time(const ControlCommand& command, const std::string& key, long offsetSeconds) {
    std::time_t when = std::time(nullptr) + offsetSeconds;
    if (command.has(key)) {
        const auto civil = parseTimeText(command.required(key));
        if (!civil) {
            fail(E_INVALIDARG, key + "= takes YYYYMMDDHHMMSSZ");
        }
        // File times count 100 ns ticks from 1601 and time_t counts seconds from 1970, which lie
        // 11644473600 seconds apart. 19700101000000Z has 116444736000000000 ticks; divided by ten
        // million and less that distance it gives 0. Fractions of a second are cut off.
        when = static_cast<std::time_t>(fileTimeTicks(*civil) / 10000000ULL - 11644473600ULL);
    }
    // ASN1_TIME_set picks the encoding X.509 asks for: UTCTime through 2049 and GeneralizedTime
    // from 2050 on.
    TimePtr time(ASN1_TIME_set(nullptr, when));
    if (!time) {
        openSslFailure("ASN1_TIME_set");
    }
    return time;
}

// Serves both certificates and the entries of a CRL. An empty text asks for a random number,
// anything else must be hex.
IntegerPtr serialNumber(const std::string& hex) {
    Bytes bytes;
    if (hex.empty()) {
        bytes = *fromHex(randomHex(8));
        // With the top bit clear, the DER INTEGER needs no extra zero octet in front to stay
        // positive.
        bytes[0] &= 0x7F;
    } else {
        // Hex of odd length gets a zero in front, so "ABC" is read as 0A BC, which is 2748,
        // instead of being refused for half a byte.
        const auto parsed = fromHex(hex.size() % 2 == 0 ? hex : "0" + hex);
        if (!parsed || parsed->empty()) {
            fail(E_INVALIDARG, "serial= takes hex");
        }
        bytes = *parsed;
    }
    // The bytes are read as an unsigned big-endian number: leading zeros vanish, and "80" is 128,
    // encoded as 00 80, not a negative value.
    OpenSslPtr<BIGNUM, BN_free> number(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    IntegerPtr serial(BN_to_ASN1_INTEGER(number.get(), nullptr));
    if (!serial) {
        openSslFailure("serial number");
    }
    return serial;
}

// The value is a void pointer, so the compiler can't check it: it must be the OpenSSL structure
// that belongs to the nid. It is encoded into the certificate and stays the caller's to free.
// Appending does not look for an extension of the same kind, so each nid should be added once.
void addExtension(X509* certificate, int nid, bool critical, void* value) {
    if (X509_add1_ext_i2d(certificate, nid, value, critical ? 1 : 0, X509V3_ADD_APPEND) != 1) {
        openSslFailure("X509_add1_ext_i2d");
    }
}

// An extension with a value we encode ourselves.
void addRawExtension(X509* certificate, const std::string& oid, bool critical, const Bytes& value) {
    // An extension carries its DER value inside an OCTET STRING. OpenSSL copies the octets into
    // the extension and the extension into the certificate, so the local owners still free their
    // own objects.
    OctetsPtr octets(ASN1_OCTET_STRING_new());
    ASN1_OCTET_STRING_set(octets.get(), value.data(), static_cast<int>(value.size()));
    ExtensionPtr extension(X509_EXTENSION_create_by_OBJ(nullptr, object(oid).get(), critical ? 1 : 0, octets.get()));
    if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1) {
        openSslFailure("X509_add_ext");
    }
}

Bytes utf8(const std::string& text) {
    return derElement(0x0C, Bytes(text.begin(), text.end()));
}

// The text is parsed only to check it; its own characters become the content. The caller passes
// the tag because the key period uses context tags in place of the GeneralizedTime one.
Bytes generalizedTime(const std::string& text, std::uint8_t tag) {
    if (!parseTimeText(text)) {
        fail(E_INVALIDARG, "key-period= takes YYYYMMDDHHMMSSZ;YYYYMMDDHHMMSSZ");
    }
    return derElement(tag, Bytes(text.begin(), text.end()));
}

// Key usage given as the CryptoAPI bits: 0x80 digital signature ... 0x01 encipher only, 0x8000 decipher only.
BitStringPtr keyUsage(const std::string& hex) {
    char* end = nullptr;
    const unsigned long bits = std::strtoul(hex.c_str(), &end, 16);
    // The end pointer must have reached the terminator, so "80x" is refused, as are an empty text
    // and values above 16 bits.
    if (hex.empty() || *end != '\0' || bits > 0xFFFF) {
        fail(E_INVALIDARG, "key-usage= takes hex bits");
    }
    BitStringPtr usage(ASN1_BIT_STRING_new());
    // ASN.1 numbers named bits from the most significant one, so mask 0x80 is bit 0 and 0x01 is
    // bit 7. For example "06" has 0x04 and 0x02 set, which become bits 5 and 6, certificate
    // signing and CRL signing.
    for (int bit = 0; bit < 8; ++bit) {
        if ((bits & (0x80u >> bit)) != 0) {
            ASN1_BIT_STRING_set_bit(usage.get(), bit, 1);
        }
    }
    // Decipher only is the ninth named bit and falls into a second octet, which CryptoAPI holds in
    // the high byte. The other bits of that byte are ignored.
    if ((bits & 0x8000u) != 0) {
        ASN1_BIT_STRING_set_bit(usage.get(), 8, 1);
    }
    return usage;
}

// The certificate must already hold its public key, and must not be signed yet, since the
// signature covers the extensions. For a self-signed certificate the issuer argument is the
// certificate itself, which is how the two cases are told apart below.
void addExtensions(X509* certificate, X509* issuer, const ControlCommand& command) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    const auto addConfigured = [&](int nid, const char* value) {
        ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
        if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1) {
            openSslFailure("extension");
        }
    };
    // "hash" computes the identifier from the public key already set in the certificate.
    addConfigured(NID_subject_key_identifier, "hash");
    // The authority identifier is copied from the issuer's subject key identifier. "always" makes
    // a missing one an error, so the extension is left out when the issuer has none, and also for
    // self-signed certificates.
    if (issuer != certificate && X509_get_ext_by_NID(issuer, NID_subject_key_identifier, -1) >= 0) {
        addConfigured(NID_authority_key_identifier, "keyid:always");
    }
    if (command.optional("ca") == "1") {
        OpenSslPtr<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free> constraints(BASIC_CONSTRAINTS_new());
        constraints->ca = 0xFF;
        // The path length counts only together with ca=1. The integer belongs to the constraints
        // once assigned and is freed with them.
        if (command.has("path-length")) {
            constraints->pathlen = ASN1_INTEGER_new();
            ASN1_INTEGER_set(constraints->pathlen, static_cast<long>(command.number("path-length")));
        }
        addExtension(certificate, NID_basic_constraints, true, constraints.get());
    }
    if (command.has("key-usage")) {
        // The temporary bit string lives until the end of the full expression, long enough for the
        // call to encode it.
        addExtension(certificate, NID_key_usage, true, keyUsage(command.required("key-usage")).get());
    }
    if (command.has("eku")) {
        OpenSslPtr<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free> usages(sk_ASN1_OBJECT_new_null());
        for (const std::string& oid : split(command.required("eku"), ';')) {
            // The stack takes over the object released here, and freeing the usages frees its
            // elements too.
            sk_ASN1_OBJECT_push(usages.get(), object(oid).release());
        }
        addExtension(certificate, NID_ext_key_usage, false, usages.get());
    }
    if (command.has("subject-means")) {
        addRawExtension(certificate, "1.2.643.100.111", false, utf8(command.required("subject-means")));
    }
    if (command.has("issuer-means")) {
        const std::vector<std::string> means = split(command.required("issuer-means"), ';');
        // All four texts must be there, though split lets them be empty; a text that contains ";"
        // would be counted as two.
        if (means.size() != 4) {
            fail(E_INVALIDARG, "issuer-means= takes four texts");
        }
        addRawExtension(certificate, "1.2.643.100.112", false,
                        derElement(0x30, concat({utf8(means[0]), utf8(means[1]), utf8(means[2]), utf8(means[3])})));
    }
    if (command.has("key-period")) {
        const std::vector<std::string> period = split(command.required("key-period"), ';');
        if (period.size() != 2) {
            fail(E_INVALIDARG, "key-period= takes from;to");
        }
        // The private key usage period is a SEQUENCE whose start and end are told apart only by
        // their tags, 0x80 and 0x81.
        addRawExtension(certificate, "2.5.29.16", false,
                        derElement(0x30, concat({generalizedTime(period[0], 0x80), generalizedTime(period[1], 0x81)})));
    }
    if (command.has("critical")) {
        // The value of critical= is an OID, not a flag. The extension gets a DER NULL as its body
        // and is marked critical, so a verifier that doesn't know the OID has to reject the
        // certificate.
        addRawExtension(certificate, command.required("critical"), true, Bytes{0x05, 0x00});
    }
}

// The engine digest that signs with a key of that family.
const EVP_MD* signingDigest(KeyFamily family) {
    // The digest must match the key's family and size, since a GOST signature is made over a hash
    // of a fixed length. The default branch needs no return because fail throws.
    switch (family) {
        case KeyFamily::Gost2001:
            return gostDigest(NID_id_GostR3411_94);
        case KeyFamily::Gost2012_256:
            return gostDigest(NID_id_GostR3411_2012_256);
        case KeyFamily::Gost2012_512:
            return gostDigest(NID_id_GostR3411_2012_512);
        default:
            fail(NTE_BAD_ALGID, "not a GOST key");
    }
}

// A container's key and what goes with it for signing.
struct ContainerKey {
    std::string container;
    ContainerStore store;
    // Zero means that no key has been found yet; containerKey doesn't return a key in that state.
    DWORD spec = 0;
    Bytes publicKey;
    KeyFamily family = KeyFamily::RsaOnly;
};

// Finds a key by its public half alone, so no PIN is needed here; privateKey loads the secret part
// later using the container and spec recorded in the result.
ContainerKey containerKey(const Provider& provider, const std::string& name, std::optional<DWORD> spec) {
    ContainerKey key{name, ContainerStore(provider.domain), 0, Bytes(), KeyFamily::RsaOnly};
    // The exchange key is tried first. With no spec given, a container that holds both pub1.der
    // and pub2.der yields key 1; with spec 2 the first round is skipped and only pub2.der is
    // looked for.
    for (DWORD candidate : {AT_KEYEXCHANGE, AT_SIGNATURE}) {
        if (spec && *spec != candidate) {
            continue;
        }
        if (auto publicKey = key.store.file(name, "pub" + std::to_string(candidate) + ".der")) {
            key.spec = candidate;
            key.publicKey = std::move(*publicKey);
            break;
        }
    }
    if (key.spec == 0) {
        fail(NTE_NO_KEY, "the container holds no such key");
    }
    // The family comes from the algorithm OID inside the public key, and it later selects the
    // digest for signing.
    const auto family = familyOfKeyOid(parsePublicKeyInfo(singleTlv(key.publicKey.data(), key.publicKey.size())).oid);
    if (!family) {
        fail(NTE_BAD_ALGID, "not a GOST key");
    }
    key.family = *family;
    return key;
}

Pkey privateKey(const ContainerKey& key, const std::string& pinKey, const ControlCommand& command) {
    std::string pin = command.optional(pinKey);
    // A null pointer means that the command gave no PIN at all, which is kept apart from a PIN
    // given as an empty text.
    Pkey loaded = key.store.loadKey(key.container, key.spec, command.has(pinKey) ? &pin : nullptr);
    // The local copy is wiped before the result is tested, because fail would leave the function
    // without reaching a later wipe.
    OPENSSL_cleanse(pin.data(), pin.size());
    if (!loaded) {
        fail(NTE_NO_KEY, "the container holds no such key");
    }
    return loaded;
}

// Reads the certificate that belongs to the same key number as the key itself, under the name
// issueCertificate uses with store=1. A container therefore needs a stored certificate before it
// can issue for others, issue a CRL or sign a message.
X509Ptr storedCertificate(const ContainerKey& key) {
    const auto bytes = key.store.file(key.container, "cert" + std::to_string(key.spec) + ".der");
    if (!bytes) {
        fail(SCARD_E_NO_SUCH_CERTIFICATE, "the issuer has no certificate");
    }
    // d2i_X509 moves the pointer it is given, so it works on a separate cursor. The parsed
    // certificate doesn't refer to the file's bytes afterwards.
    const unsigned char* cursor = bytes->data();
    X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(bytes->size())));
    if (!certificate) {
        openSslFailure("the issuer's certificate");
    }
    return certificate;
}

// Sets up the digest and key in a context and lets the callback do the actual signing, so
// certificates and CRLs share the engine setup. The OpenSSL signing functions return the
// signature's length, hence any result above zero is success.
template <typename Sign>
void signWith(EVP_PKEY* key, KeyFamily family, Sign&& sign) {
    MdContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestSignInit(context.get(), nullptr, signingDigest(family), gostEngine(), key) != 1 ||
        sign(context.get()) <= 0) {
        openSslFailure("signing");
    }
}

template <typename T, int (*Encode)(const T*, unsigned char**)>
Bytes der(const T* value) {
    // With a null output pointer the encoder allocates the buffer itself, and it has to be
    // released with OPENSSL_free after the copy.
    unsigned char* out = nullptr;
    const int length = Encode(value, &out);
    if (length <= 0) {
        openSslFailure("DER encoding");
    }
    Bytes bytes(out, out + length);
    OPENSSL_free(out);
    return bytes;
}

// An absent option stays distinct from a value, since containerKey reads the absence as "either
// key".
std::optional<DWORD> specOption(const ControlCommand& command, const std::string& key) {
    if (!command.has(key)) {
        return std::nullopt;
    }
    const DWORD spec = command.number(key);
    if (spec != AT_KEYEXCHANGE && spec != AT_SIGNATURE) {
        fail(E_INVALIDARG, key + "= takes 1 or 2");
    }
    return spec;
}

std::string issueCertificate(const ControlCommand& command) {
    gostEngine();
    // subject-key=input: the key of a certificate for a key kept elsewhere (a token's), as the DER
    // SubjectPublicKeyInfo in the input; an authority of ours must sign it and nothing is stored.
    const bool foreignKey = command.optional("subject-key") == "input";
    // Without a private key for the subject there can be no self-signature, and without a
    // container there is nowhere to store the result. The code below relies on this check when it
    // dereferences subject.
    if (foreignKey && (!command.has("issuer-name") || command.optional("store") == "1")) {
        fail(E_INVALIDARG, "subject-key=input takes an issuer and no store=1");
    }
    // The subject's key defaults to the exchange key, so a container with only a signature key
    // needs keyspec=2. The issuer's key, looked up below without such a default, may be either.
    const std::optional<ContainerKey> subject =
        foreignKey ? std::nullopt
                   : std::optional<ContainerKey>(containerKey(commandProvider(command), command.required("name"),
                                                              specOption(command, "keyspec").value_or(AT_KEYEXCHANGE)));
    const bool self = !command.has("issuer-name");
    const ContainerKey issuer = self
                                    ? *subject
                                    : containerKey(commandProvider(command, "issuer-"), command.required("issuer-name"),
                                                   specOption(command, "issuer-keyspec"));
    X509Ptr certificate(X509_new());
    // Stays null for a self-signed certificate, so each later use first looks at self.
    X509Ptr issuerCertificate = self ? X509Ptr() : storedCertificate(issuer);
    const NamePtr subjectName = parseDn(command.required("subject"));
    const Pkey publicKey = decodePublicKeyInfo(foreignKey ? command.input : subject->publicKey);
    if (!publicKey) {
        fail(NTE_BAD_PUBLIC_KEY, "undecodable public key");
    }
    // Versions are encoded from zero, so 2 stands for v3, which extensions require. Without
    // explicit times the certificate is valid from a day ago to 365 days ahead. The setters copy
    // their arguments, so the temporaries may go at the end of the expression.
    if (X509_set_version(certificate.get(), 2) != 1 ||
        X509_set_serialNumber(certificate.get(), serialNumber(command.optional("serial")).get()) != 1 ||
        X509_set_subject_name(certificate.get(), subjectName.get()) != 1 ||
        X509_set_issuer_name(certificate.get(),
                             self ? subjectName.get() : X509_get_subject_name(issuerCertificate.get())) != 1 ||
        X509_set1_notBefore(certificate.get(), asn1Time(command, "not-before", -86400).get()) != 1 ||
        X509_set1_notAfter(certificate.get(), asn1Time(command, "not-after", 365L * 86400).get()) != 1 ||
        X509_set_pubkey(certificate.get(), publicKey.get()) != 1) {
        openSslFailure("certificate fields");
    }
    // This stands between setting the public key, from which the key identifier is computed, and
    // signing, after which no field may change.
    addExtensions(certificate.get(), self ? certificate.get() : issuerCertificate.get(), command);
    const Pkey signingKey = privateKey(issuer, self ? "pin" : "issuer-pin", command);
    signWith(signingKey.get(), issuer.family,
             [&](EVP_MD_CTX* context) { return X509_sign_ctx(certificate.get(), context); });
    const Bytes encoded = der<X509, i2d_X509>(certificate.get());
    if (command.optional("store") == "1") {
        // The key's number is part of the file name, so the container's two keys keep separate
        // certificates. The earlier check guarantees that subject has a value here.
        subject->store.writeFile(subject->container, "cert" + std::to_string(subject->spec) + ".der", encoded);
    }
    return std::string(encoded.begin(), encoded.end());
}

std::string issueCrl(const ControlCommand& command) {
    gostEngine();
    const ContainerKey issuer = containerKey(commandProvider(command, "issuer-"), command.required("issuer-name"),
                                             specOption(command, "issuer-keyspec"));
    const X509Ptr issuerCertificate = storedCertificate(issuer);
    CrlPtr crl(X509_CRL_new());
    // Kept in a variable because it also serves as the revocation date of every entry.
    const TimePtr thisUpdate = asn1Time(command, "this-update", -3600);
    // Encoded version 1 means v2 of the CRL format.
    if (X509_CRL_set_version(crl.get(), 1) != 1 ||
        X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(issuerCertificate.get())) != 1 ||
        X509_CRL_set1_lastUpdate(crl.get(), thisUpdate.get()) != 1 ||
        X509_CRL_set1_nextUpdate(crl.get(), asn1Time(command, "next-update", 30L * 86400).get()) != 1) {
        openSslFailure("CRL fields");
    }
    if (command.has("revoke")) {
        for (const std::string& serial : split(command.required("revoke"), ';')) {
            X509_REVOKED* revoked = X509_REVOKED_new();
            // The CRL owns the entry only once X509_CRL_add0_revoked has succeeded. If any of the
            // three calls fails the entry is still ours, so it is freed before the failure is
            // raised.
            if (X509_REVOKED_set_serialNumber(revoked, serialNumber(serial).get()) != 1 ||
                X509_REVOKED_set_revocationDate(revoked, thisUpdate.get()) != 1 ||
                X509_CRL_add0_revoked(crl.get(), revoked) != 1) {
                X509_REVOKED_free(revoked);
                openSslFailure("revoked entry");
            }
        }
        // Sorting changes the encoded list, so it has to come before the signature.
        X509_CRL_sort(crl.get());
    }
    const Pkey signingKey = privateKey(issuer, "issuer-pin", command);
    signWith(signingKey.get(), issuer.family,
             [&](EVP_MD_CTX* context) { return X509_CRL_sign_ctx(crl.get(), context); });
    const Bytes encoded = der<X509_CRL, i2d_X509_CRL>(crl.get());
    // The file is named by the SHA-1 of the issuer's whole certificate, so an issuer that gets a
    // new certificate also gets a new CRL file name.
    const Bytes issuerDer = der<X509, i2d_X509>(issuerCertificate.get());
    const Dir root = Root::instance().open();
    // The lock is taken after signing and encoding, so it is held only while the file is written.
    RootLock lock(root, true);
    // One CRL per issuer: a new one replaces the last.
    root.subOrMake("crls").write(hexUpper(digestOf(*hashInfo(CALG_SHA1), issuerDer.data(), issuerDer.size())) + ".crl",
                                 encoded);
    return std::string(encoded.begin(), encoded.end());
}

// The digest that goes with a key of that family in a signed message.
const HashInfo* messageDigest(KeyFamily family) {
    // Pairs families and digests as signingDigest does, but yields the hash description the
    // message writer works with. The two switches must stay in step.
    switch (family) {
        case KeyFamily::Gost2001:
            return hashInfoByOid("1.2.643.2.2.9");
        case KeyFamily::Gost2012_256:
            return hashInfoByOid("1.2.643.7.1.1.2.2");
        case KeyFamily::Gost2012_512:
            return hashInfoByOid("1.2.643.7.1.1.2.3");
        default:
            fail(NTE_BAD_ALGID, "not a GOST key");
    }
}

// A CMS SignedData of the input with a container's key and the certificate stored with it, written as the library's
// streamed messages are (indefinite lengths): signatures made the way the host makes them, for tests that verify.
std::string signMessage(const ControlCommand& command) {
    gostEngine();
    const ContainerKey key =
        containerKey(commandProvider(command), command.required("name"), specOption(command, "keyspec"));
    const X509Ptr certificate = storedCertificate(key);
    SignerSetup setup;
    // The certificate serves twice: whole, as part of the message, and through its issuer and
    // serial number, which name the signer.
    setup.certificates.push_back(der<X509, i2d_X509>(certificate.get()));
    setup.issuer = der<X509_NAME, i2d_X509_NAME>(X509_get_issuer_name(certificate.get()));
    const Bytes serial = der<ASN1_INTEGER, i2d_ASN1_INTEGER>(X509_get0_serialNumber(certificate.get()));
    const Tlv serialTlv = singleTlv(serial.data(), serial.size());
    // Only the content octets are kept, without tag and length: a serial number 0x1234 is encoded
    // as 02 02 12 34 and leaves 12 34.
    setup.serial.assign(serialTlv.content, serialTlv.content + serialTlv.length);
    setup.hash = messageDigest(key.family);
    setup.keyOid = familyInfo(key.family).keyOid;
    setup.signatureSize = familyInfo(key.family).signatureSize;
    setup.key = privateKey(key, "pin", command);
    // The missing length makes the writer use indefinite lengths. The setup is moved away here, so
    // it must be complete by now and not be read afterwards.
    SignedDataWriter writer(std::move(setup), command.optional("detached") == "1", std::nullopt);
    Bytes message = writer.header();
    // The writer is driven in a fixed order of header, content and trailer. The content call
    // appends to the message, while the trailer is returned and has to be appended here.
    writer.content(command.input.data(), command.input.size(), message);
    const Bytes trailer = writer.trailer();
    message.insert(message.end(), trailer.begin(), trailer.end());
    return std::string(message.begin(), message.end());
}

}  // namespace

// The result tells whether the verb belongs here, not whether it succeeded: failures leave as
// exceptions. For other verbs the output is left untouched.
bool runIssuingCommand(const ControlCommand& command, std::string& output) {
    if (command.verb == "container.issue") {
        output = issueCertificate(command);
        return true;
    }
    if (command.verb == "crl.issue") {
        output = issueCrl(command);
        return true;
    }
    if (command.verb == "message.sign") {
        output = signMessage(command);
        return true;
    }
    return false;
}

}  // namespace capi_standin
