// PKCS#10 requests from CryptSignAndEncodeCertificate, built the way the request creator builds them, judged by
// openssl req -verify and asn1parse.
#include "key_helpers.h"

#include <testsupport/files.h>

namespace korvo::plugin::capi_test {
namespace {

// CryptoAPI names its predefined structures by small integers passed where a string OID would go.
// The result is only a number in pointer form and must not be read as text.
const char* type(std::uintptr_t number) {
    return reinterpret_cast<const char*>(number);
}

// The blob borrows the vector's memory: the bytes must outlive it and must not be resized while it
// is in use. The const_cast is there because the structure's pointer field is not const.
CRYPTOAPI_BLOB blobOf(const Bytes& bytes) {
    return CRYPTOAPI_BLOB{static_cast<DWORD>(bytes.size()), const_cast<BYTE*>(bytes.data())};
}

// The encoding call sits in a lambda taking a buffer and a size, so sized can run the call and
// return the finished bytes. The caller's info is only read during this function, so it may be
// built from locals.
Bytes encode(const char* structure, const void* info, DWORD encoding = 0x10001) {
    return CapiTest::sized(
        [&](BYTE* out, DWORD* size) { return capi().CryptEncodeObject(encoding, structure, info, out, size); });
}

Bytes wideNameValue(const std::string& text) {
    const std::wstring value = wide(text);
    // The blob's size is in bytes and leaves out the terminator: "Debian 12" has 9 characters of 4
    // bytes, so 36. This relies on a 4-byte wchar_t.
    CERT_NAME_VALUE nameValue{13, CRYPTOAPI_BLOB{static_cast<DWORD>(value.size() * 4),
                                                 reinterpret_cast<BYTE*>(const_cast<wchar_t*>(value.c_str()))}};
    return encode(type(6), &nameValue);
}

Bytes pair(const std::string& name, const std::string& value) {
    const std::wstring wideName = wide(name);
    const std::wstring wideValue = wide(value);
    // The record holds bare pointers into the two wide strings, so both stay in named locals until
    // encode returns.
    CRYPT_ENROLLMENT_NAME_VALUE_PAIR record{const_cast<wchar_t*>(wideName.c_str()),
                                            const_cast<wchar_t*>(wideValue.c_str())};
    return encode("1.3.6.1.4.1.311.13.2.1", &record);
}

// The parts of a request as the creator holds them while it signs.
struct RequestParts {
    Bytes subject;
    Bytes publicKey;  // flat CERT_PUBLIC_KEY_INFO
    // Runs parallel to values: oids[i] is the type of the attribute whose encoded content is
    // values[i], so both must be filled in the same order and to the same length.
    std::vector<std::string> oids;
    std::vector<Bytes> values;
    std::vector<CRYPTOAPI_BLOB> blobs;
    std::vector<CRYPT_ATTRIBUTE> attributes;
    // After build() this points into the vectors above. Changing or moving them makes it stale, so
    // the tests call build() again for each signing call.
    CERT_REQUEST_INFO info{};

    // Rebuilds every view from the owned bytes, so it can be called repeatedly and picks up edits
    // made to values in between. The returned pointer is valid only as long as this object.
    CERT_REQUEST_INFO* build() {
        blobs.clear();
        attributes.clear();
        // All blobs are in place before the next loop takes their addresses. Filling both vectors
        // in one loop would leave earlier attributes dangling whenever blobs grew and moved.
        for (const Bytes& value : values) {
            blobs.push_back(blobOf(value));
        }
        for (std::size_t i = 0; i < oids.size(); ++i) {
            // Each attribute gets exactly one blob. A set with several values is expressed by
            // placing several complete encodings back to back inside that blob.
            attributes.push_back(CRYPT_ATTRIBUTE{const_cast<char*>(oids[i].c_str()), 1, &blobs[i]});
        }
        info.version = 0;
        info.subject = blobOf(subject);
        info.subjectPublicKeyInfo = publicKeyInfo(publicKey);
        info.attributeCount = static_cast<DWORD>(attributes.size());
        info.attributes = attributes.empty() ? nullptr : attributes.data();
        return &info;
    }
};

class CapiRequests : public CapiTest {
protected:
    // A new container with a fresh AT_KEYEXCHANGE key, as the request creator makes it.
    HCRYPTPROV newKey(DWORD providerType, const std::string& container) {
        // The caller owns the returned context and has to release it. The checks here are EXPECT
        // because the ASSERT macros cannot be used in a function that returns a value.
        const HCRYPTPROV provider = acquire(container, "", providerType, CRYPT_NEWKEYSET);
        EXPECT_NE(provider, 0u);
        HCRYPTKEY key = 0;
        EXPECT_TRUE(capi().CryptGenKey(provider, AT_KEYEXCHANGE, 0, &key));
        // This gives up only the handle. The key pair stays in the container, where later calls
        // reach it through the provider and AT_KEYEXCHANGE.
        EXPECT_TRUE(capi().CryptDestroyKey(key));
        return provider;
    }

    // Encodes from the inside out, and only owned bytes go into the result. The local structures
    // may therefore vanish on return, and build() is left to the caller so that no pointers are
    // taken before the object is in its final place.
    RequestParts parts(HCRYPTPROV provider) {
        RequestParts request;
        const Bytes country = toBytes("RU");
        const std::wstring common = wide("Иван Тестов");
        CERT_RDN_ATTR attributes[2] = {{const_cast<char*>("2.5.4.6"), 4, blobOf(country)},
                                       {const_cast<char*>("2.5.4.3"), 13,
                                        CRYPTOAPI_BLOB{static_cast<DWORD>(common.size() * 4),
                                                       reinterpret_cast<BYTE*>(const_cast<wchar_t*>(common.c_str()))}}};
        // Two RDNs with one attribute each, not one RDN with two, which is what makes openssl
        // print the name as "C=RU, CN=..." with a comma between the parts.
        CERT_RDN rdns[2] = {{1, &attributes[0]}, {1, &attributes[1]}};
        CERT_NAME_INFO name{2, rdns};
        request.subject = encode(type(7), &name);
        request.publicKey = exportPublicKey(provider, AT_KEYEXCHANGE, 65537);
        // Key usage bits count from the top of the first byte: 0xC0 is 1100 0000, so bits 0 and 1
        // are set, which openssl shows as Digital Signature and Non Repudiation.
        BYTE usageBits[2] = {0xC0, 0x00};
        CRYPT_BIT_BLOB usage{2, usageBits, 0};
        // The extension is wrapped twice: the encoded usage becomes the value of one extension,
        // and the encoded list of extensions becomes the value of the last attribute below.
        const Bytes keyUsage = encode(type(14), &usage, 0x10000);
        CERT_EXTENSION extension{const_cast<char*>("2.5.29.15"), 1, blobOf(keyUsage)};
        CERT_EXTENSIONS extensions{1, &extension};
        // Not in any sorted order: the request keeps the caller's.
        request.oids = {"1.3.6.1.4.1.311.13.2.3", "1.3.6.1.4.1.311.13.2.1", "1.2.840.113549.1.9.14"};
        request.values = {wideNameValue("Debian 12"), concat(pair("second-name", "value 1"), pair("first", "value 2")),
                          encode(type(5), &extensions, 0x10000)};
        return request;
    }

    static Bytes concat(Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    static Bytes signRequest(HCRYPTPROV provider, CERT_REQUEST_INFO* info, const char* signatureOid) {
        CRYPT_ALGORITHM_IDENTIFIER algorithm{const_cast<char*>(signatureOid), {0, nullptr}};
        return sized([&](BYTE* out, DWORD* size) {
            return capi().CryptSignAndEncodeCertificate(provider, AT_KEYEXCHANGE, 1, type(4), info, &algorithm, nullptr,
                                                        out, size);
        });
    }

    // Passes no output buffer, so each failure has to show up already at the size query. The error
    // code is read straight after the call, before another API call can replace it.
    static DWORD signError(HCRYPTPROV provider, DWORD spec, const char* structure, CERT_REQUEST_INFO* info,
                           const char* signatureOid) {
        CRYPT_ALGORITHM_IDENTIFIER algorithm{const_cast<char*>(signatureOid), {0, nullptr}};
        DWORD size = 0;
        EXPECT_FALSE(capi().CryptSignAndEncodeCertificate(provider, spec, 1, structure, info, &algorithm, nullptr,
                                                          nullptr, &size));
        return capi().GetLastError();
    }

    // openssl req exits 0 after a failed self-signature check too: its verdict is the text.
    bool verify(const std::string& file) const {
        const ToolRun run = openssl({"req", "-inform", "DER", "-in", file, "-verify", "-noout"});
        // A non-zero exit is accepted only together with a "verify failure" message. Otherwise a
        // file that openssl could not even parse would return false and satisfy a test that
        // expects a bad signature.
        EXPECT_TRUE(run.exitCode == 0 || run.out.find("verify failure") != std::string::npos) << run.out;
        return run.exitCode == 0 && run.out.find("verify OK") != std::string::npos &&
               run.out.find("verify failure") == std::string::npos;
    }
};

TEST_F(CapiRequests, OpenSslVerifiesRequestsOfEveryKeyFamily) {
    struct Case {
        DWORD providerType;
        const char* signatureOid;
        const char* printedKey;
    };
    const Case cases[] = {
        {80, "1.2.643.7.1.1.3.2", "GOST R 34.10-2012 with 256 bit modulus"},
        {81, "1.2.643.7.1.1.3.3", "GOST R 34.10-2012 with 512 bit modulus"},
        {75, "1.2.643.2.2.3", "GOST R 34.10-2001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signatureOid);
        const HCRYPTPROV provider = newKey(c.providerType, "request" + std::to_string(c.providerType));
        RequestParts request = parts(provider);
        // The size is first asked for with a null buffer and later compared with the length of the
        // request really signed from the same parts.
        DWORD queried = 0;
        CRYPT_ALGORITHM_IDENTIFIER algorithm{const_cast<char*>(c.signatureOid), {0, nullptr}};
        ASSERT_TRUE(capi().CryptSignAndEncodeCertificate(provider, AT_KEYEXCHANGE, 1, type(4), request.build(),
                                                         &algorithm, nullptr, nullptr, &queried));
        const Bytes der = signRequest(provider, request.build(), c.signatureOid);
        EXPECT_EQ(der.size(), queried) << "the size query gives the request's size without signing";
        const std::string file = "request" + std::to_string(c.providerType) + ".der";
        writeWork(file, der);
        EXPECT_TRUE(verify(file));
        // The utf8 name option makes openssl print the Cyrillic name as readable text, so it can
        // be compared with the literal below.
        const ToolRun text = openssl({"req", "-inform", "DER", "-in", file, "-noout", "-text", "-nameopt", "utf8"});
        EXPECT_NE(text.out.find(c.printedKey), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("C=RU, CN=Иван Тестов"), std::string::npos) << text.out;
        EXPECT_TRUE(capi().CryptReleaseContext(provider, 0));
    }
}

TEST_F(CapiRequests, AttributesKeepTheCallersOrderAndMultiValueSets) {
    const HCRYPTPROV provider = newKey(80, "ordered");
    RequestParts request = parts(provider);
    writeWork("ordered.der", signRequest(provider, request.build(), "1.2.643.7.1.1.3.2"));
    ASSERT_TRUE(verify("ordered.der"));
    const std::string parsed = openssl({"asn1parse", "-inform", "DER", "-in", "ordered.der", "-i"}).out;
    std::size_t at = 0;
    for (const char* shown : {":1.3.6.1.4.1.311.13.2.3", ":1.3.6.1.4.1.311.13.2.1", ":Extension Request"}) {
        // Each search starts at the previous hit, so an identifier that appears only before its
        // predecessor is not found and the test stops.
        const std::size_t found = parsed.find(shown, at);
        ASSERT_NE(found, std::string::npos) << shown << " after offset " << at << "\n" << parsed;
        at = found;
    }
    // One blob with two complete pairs gives two values of one attribute, the caller's order kept.
    const std::size_t pairs = parsed.find(":1.3.6.1.4.1.311.13.2.1");
    // Cutting the text at the next attribute keeps strings from the other attributes out of the
    // length search.
    const std::string pairSet = parsed.substr(pairs, parsed.find(":Extension Request") - pairs);
    // asn1parse does not print BMPString text: the names differ in length instead ("second-name" first).
    const std::size_t first = pairSet.find("l=  22 prim:       BMPSTRING");
    // BMPString takes two bytes per character: "first" has 5, giving 10, and "second-name" has 11,
    // giving 22. The values, at 7 characters and 14 bytes, match neither pattern.
    const std::size_t second = pairSet.find("l=  10 prim:       BMPSTRING");
    EXPECT_NE(first, std::string::npos) << pairSet;
    EXPECT_NE(second, std::string::npos) << pairSet;
    EXPECT_LT(first, second);
    const std::string text = openssl({"req", "-inform", "DER", "-in", "ordered.der", "-noout", "-text"}).out;
    // Shows that the key usage bits survived both levels of wrapping.
    EXPECT_NE(text.find("Digital Signature, Non Repudiation"), std::string::npos) << text;
    EXPECT_TRUE(capi().CryptReleaseContext(provider, 0));
}

TEST_F(CapiRequests, EmptySubjectAndNoAttributes) {
    const HCRYPTPROV provider = newKey(80, "bare");
    // Only the public key is filled in, so build() yields a zero-length subject blob, an attribute
    // count of 0 and a null attribute pointer.
    RequestParts request;
    request.publicKey = exportPublicKey(provider, AT_KEYEXCHANGE, 65537);
    const Bytes der = signRequest(provider, request.build(), "1.2.643.7.1.1.3.2");
    writeWork("bare.der", der);
    EXPECT_TRUE(verify("bare.der"));
    const std::string parsed = openssl({"asn1parse", "-inform", "DER", "-in", "bare.der", "-i"}).out;
    EXPECT_NE(parsed.find("l=   0 cons:   SEQUENCE"), std::string::npos) << "an empty Name: 30 00\n" << parsed;
    // The attribute field must still be present with length 0, not left out.
    EXPECT_NE(parsed.find("l=   0 cons:   cont [ 0 ]"), std::string::npos) << "an empty attribute set\n" << parsed;
    EXPECT_TRUE(capi().CryptReleaseContext(provider, 0));
}

TEST_F(CapiRequests, AnotherKeysPublicKeyGivesARequestThatDoesNotVerify) {
    const HCRYPTPROV signer = newKey(80, "signer");
    const HCRYPTPROV other = newKey(80, "other");
    // The request names the public key of one container and is signed with the key of another.
    // Signing is still expected to produce a readable request; the mismatch appears only on
    // verification.
    RequestParts request = parts(other);
    writeWork("mismatch.der", signRequest(signer, request.build(), "1.2.643.7.1.1.3.2"));
    EXPECT_FALSE(verify("mismatch.der"));
    EXPECT_TRUE(capi().CryptReleaseContext(signer, 0));
    EXPECT_TRUE(capi().CryptReleaseContext(other, 0));
}

TEST_F(CapiRequests, FailuresCarryTheirCodes) {
    const HCRYPTPROV provider = newKey(80, "failing");
    RequestParts request = parts(provider);
    EXPECT_EQ(signError(provider, AT_KEYEXCHANGE, type(4), request.build(), "1.2.643.7.1.1.3.3"), NTE_BAD_ALGID)
        << "the 512-bit hash does not fit a 256-bit key";
    EXPECT_EQ(signError(provider, AT_KEYEXCHANGE, type(4), request.build(), "1.2.840.113549.1.1.11"), NTE_BAD_ALGID);
    // newKey generates only an AT_KEYEXCHANGE key, so the container has nothing to offer for
    // AT_SIGNATURE.
    EXPECT_EQ(signError(provider, AT_SIGNATURE, type(4), request.build(), "1.2.643.7.1.1.3.2"), NTE_NO_KEY);
    EXPECT_EQ(signError(provider, AT_KEYEXCHANGE, type(2), request.build(), "1.2.643.7.1.1.3.2"), ERROR_FILE_NOT_FOUND);
    // The header announces 5 content bytes but only one follows. The broken value stays in the
    // request for the next two checks, which still expect their own codes, so a bad handle or a
    // missing key has to be reported ahead of bad attribute content.
    request.values[1] = Bytes{0x30, 0x05, 0x01};
    EXPECT_EQ(signError(provider, AT_KEYEXCHANGE, type(4), request.build(), "1.2.643.7.1.1.3.2"), CRYPT_E_ASN1_BADTAG);
    EXPECT_EQ(signError(0x7777, AT_KEYEXCHANGE, type(4), request.build(), "1.2.643.7.1.1.3.2"), NTE_BAD_UID);
    const HCRYPTPROV verifier = acquire("", "", 80, 0xF0000040);
    EXPECT_EQ(signError(verifier, AT_KEYEXCHANGE, type(4), request.build(), "1.2.643.7.1.1.3.2"), NTE_NO_KEY);
    EXPECT_TRUE(capi().CryptReleaseContext(verifier, 0));
    EXPECT_TRUE(capi().CryptReleaseContext(provider, 0));

    makeContainer(80, "locked", "pin=1234");
    const HCRYPTPROV locked = acquire("locked", "", 80, 0);
    // The parts are gathered before the PIN is given: exporting the public key works on a locked
    // container, and only signing needs authentication.
    RequestParts lockedRequest = parts(locked);
    EXPECT_EQ(signError(locked, AT_KEYEXCHANGE, type(4), lockedRequest.build(), "1.2.643.7.1.1.3.2"),
              SCARD_W_CARD_NOT_AUTHENTICATED);
    BYTE pin[] = "1234";
    // No length is passed, so the terminating zero of the array marks the end of the PIN. The same
    // context then signs the request that was refused above.
    ASSERT_TRUE(capi().CryptSetProvParam(locked, PP_KEYEXCHANGE_PIN, pin, 0));
    writeWork("unlocked.der", signRequest(locked, lockedRequest.build(), "1.2.643.7.1.1.3.2"));
    EXPECT_TRUE(verify("unlocked.der"));
    EXPECT_TRUE(capi().CryptReleaseContext(locked, 0));
}

}  // namespace
}  // namespace korvo::plugin::capi_test
