// Key pairs made on the token with the product's templates, and keys imported with their certificates.
#include "softtoken_fixture.h"

#include <regex>

namespace softtoken_test {
namespace {

namespace gost = softtoken::gost;

// Encodes one DER element with the shortest length form: 64 bytes of content give length 40, 200
// bytes give 81 C8, and 300 bytes give 82 01 2C. Content must stay below 65536 bytes, because two
// length bytes are the most it writes.
Bytes tlv(unsigned char tag, const Bytes& content) {
    Bytes out{tag};
    if (content.size() < 0x80) {
        out.push_back(static_cast<unsigned char>(content.size()));
    } else if (content.size() < 0x100) {
        out.insert(out.end(), {0x81, static_cast<unsigned char>(content.size())});
    } else {
        out.insert(out.end(), {0x82, static_cast<unsigned char>(content.size() >> 8),
                               static_cast<unsigned char>(content.size() & 0xFF)});
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Concatenates already encoded elements, so the result can serve as the content of an enclosing
// tlv().
Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

class KeyPairs : public SoftTokenTest {
protected:
    // The base set-up has to run first, as it prepares what root() and openSession() work on. The
    // login is needed because the token refuses to generate a pair without one. A failed ASSERT
    // here keeps the test body from running.
    void SetUp() override {
        SoftTokenTest::SetUp();
        root().addToken(neutralToken());
        session_ = openSession();
        ASSERT_EQ(login(session_, userPin), CKR_OK);
    }

    struct Templates {
        Template publicKey;
        Template privateKey;
    };

    // The product's two templates for a parameter set, CKA_DERIVE included as for a "Rutoken ECP".
    static Templates productTemplates(const std::string& id, CK_KEY_TYPE keyType, const Bytes& paramSet,
                                      const Bytes& digest) {
        // Both halves get the same ID, key type, parameter set and digest, while the usage flags
        // are split: sign, unwrap and derive on the private key, wrap on the public one.
        // Sensitivity and extractability are not sent, so what a test reads for them is the
        // token's own choice.
        Templates made;
        made.privateKey.text(CKA_ID, id)
            .ulong(CKA_CLASS, CKO_PRIVATE_KEY)
            .flag(CKA_TOKEN, true)
            .flag(CKA_PRIVATE, true)
            .flag(CKA_UNWRAP, true)
            .flag(CKA_SIGN, true)
            .ulong(CKA_KEY_TYPE, keyType)
            .bytes(CKA_GOSTR3410_PARAMS, paramSet)
            .bytes(CKA_GOSTR3411_PARAMS, digest)
            .flag(CKA_DERIVE, true);
        made.publicKey.text(CKA_ID, id)
            .ulong(CKA_CLASS, CKO_PUBLIC_KEY)
            .flag(CKA_TOKEN, true)
            .flag(CKA_WRAP, true)
            .flag(CKA_PRIVATE, false)
            .ulong(CKA_KEY_TYPE, keyType)
            .bytes(CKA_GOSTR3410_PARAMS, paramSet)
            .bytes(CKA_GOSTR3411_PARAMS, digest);
        return made;
    }

    // Returns the result code without asserting, so the same helper serves successful and refused
    // generations.
    CK_RV generate(CK_MECHANISM_TYPE type, Templates& templates, CK_OBJECT_HANDLE* publicKey = nullptr,
                   CK_OBJECT_HANDLE* privateKey = nullptr) {
        CK_MECHANISM mechanism{type, nullptr, 0};
        // The call needs somewhere to write both handles, so a caller that passes no pointer gets
        // these throwaway slots.
        CK_OBJECT_HANDLE ignored[2];
        return p11().C_GenerateKeyPair(session_, &mechanism, templates.publicKey.data(), templates.publicKey.size(),
                                       templates.privateKey.data(), templates.privateKey.size(),
                                       publicKey != nullptr ? publicKey : &ignored[0],
                                       privateKey != nullptr ? privateKey : &ignored[1]);
    }

    // Signs a ready digest with no hashing in between. A GOST signature is twice as long as the
    // digest: 32 bytes give 64, and 64 give 128. Failures are reported with EXPECT because ASSERT
    // can't be used in a function that returns a value.
    Bytes sign(CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key, const Bytes& digest) {
        CK_MECHANISM mechanism{type, nullptr, 0};
        EXPECT_EQ(p11().C_SignInit(session_, &mechanism, key), CKR_OK);
        Bytes signature(digest.size() * 2);
        CK_ULONG length = signature.size();
        // The PKCS#11 prototype takes a non-const pointer for input data, hence the cast.
        EXPECT_EQ(p11().C_Sign(session_, const_cast<CK_BYTE*>(digest.data()), digest.size(), signature.data(), &length),
                  CKR_OK);
        return signature;
    }

    // Whether OpenSSL accepts the signature under the SubjectPublicKeyInfo rebuilt from the public key object, as
    // the engine stand-in rebuilds it.
    bool verifiesWithPublicObject(CK_OBJECT_HANDLE publicKey, const Bytes& algorithm, const Bytes& digest,
                                  const Bytes& signature) {
        const Bytes value = attribute(session_, publicKey, CKA_VALUE);
        // Both parameters are stored in the object as complete DER elements, so they are joined as
        // they are and wrapped in a SEQUENCE.
        const Bytes parameters = tlv(0x30, joined({attribute(session_, publicKey, CKA_GOSTR3410_PARAMS),
                                                   attribute(session_, publicKey, CKA_GOSTR3411_PARAMS)}));
        // The key is an OCTET STRING inside a BIT STRING whose first byte, 00, says that no bits
        // are unused. For a 64-byte value the inner element takes 66 bytes and the BIT STRING
        // starts 03 43. For 128 bytes it takes 131, and the outer one starts 03 81 84.
        const Bytes spki = tlv(0x30, joined({tlv(0x30, joined({algorithm, parameters})),
                                             tlv(0x03, joined({Bytes{0x00}, tlv(0x04, value)}))}));
        // The file names are fixed, so each call overwrites the files of the one before.
        writeWork("spki.der", spki);
        writeWork("tbs", digest);
        writeWork("signature", signature);
        const auto run =
            openssl({"pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey", work("spki.der").string(), "-in",
                     work("tbs").string(), "-sigfile", work("signature").string()},
                    work("."));
        return run.exitCode == 0;
    }

    // An empty template matches all objects the session can see. Private objects count only while
    // the user is logged in, so two counts can be compared only in the same login state.
    std::size_t objectCount() { return find(session_, Template()).size(); }

    CK_SESSION_HANDLE session_ = 0;
};

// For each parameter set, the test generates a pair from the product's templates, reads back the
// attributes, signs a digest with the private key and has OpenSSL verify it using nothing but the
// public object's attributes. That ties the two halves together without relying on the token's own
// verification.
TEST_F(KeyPairs, EveryParameterSetMakesAPairThatSignsForItsPublicKey) {
    struct Row {
        gost::ParamSet set;
        bool digest94;  // a GOST R 34.10-2001 key
    };
    std::vector<Row> rows;
    for (const gost::ParamSet& set : gost::paramSets) {
        rows.push_back({set, false});
    }
    // The extra row pairs a set with the older digest. The index depends on the order of
    // gost::paramSets and has to point at a set that accepts this digest, because a TC 26 set is
    // refused with it.
    rows.push_back({gost::paramSets[4], true});
    for (const Row& row : rows) {
        // The suffix keeps IDs apart, since the set at index 4 is used in two rows.
        const std::string id = std::string(row.set.dotted) + (row.digest94 ? "/94" : "");
        SCOPED_TRACE(id);
        const bool wide = row.set.wide;
        const CK_KEY_TYPE keyType = wide ? gost::CKK_GOSTR3410_512 : CKK_GOSTR3410;
        // The older digest is checked first, so it overrides the choice that the key width would
        // make.
        const Bytes digestParameter = bytesOf(row.digest94 ? gost::derOid(gost::digest94Der)
                                              : wide       ? gost::derOid(gost::digest2012_512Der)
                                                           : gost::derOid(gost::digest2012_256Der));
        Templates templates = productTemplates(id, keyType, bytesOf(row.set.der), digestParameter);
        CK_OBJECT_HANDLE publicKey = 0;
        CK_OBJECT_HANDLE privateKey = 0;
        ASSERT_EQ(generate(wide ? gost::CKM_GOSTR3410_512_KEY_PAIR_GEN : CKM_GOSTR3410_KEY_PAIR_GEN, templates,
                           &publicKey, &privateKey),
                  CKR_OK);

        // The value holds both coordinates of the point: 2 x 32 bytes for a 256-bit key and 2 x 64
        // for a 512-bit one.
        EXPECT_EQ(attribute(session_, publicKey, CKA_VALUE).size(), wide ? 128u : 64u);
        EXPECT_EQ(attribute(session_, publicKey, CKA_ID), bytesOf(id));
        EXPECT_EQ(attribute(session_, privateKey, CKA_ID), bytesOf(id));
        EXPECT_EQ(attribute(session_, privateKey, CKA_GOSTR3410_PARAMS), bytesOf(row.set.der));
        EXPECT_EQ(attribute(session_, privateKey, CKA_DERIVE), Bytes{CK_TRUE}) << "the template as sent";
        // None of these attributes is in the template, so the token has to set them itself for a
        // key it generated.
        for (const CK_ATTRIBUTE_TYPE type : {CKA_SENSITIVE, CKA_LOCAL, CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE}) {
            EXPECT_EQ(attribute(session_, privateKey, type), Bytes{CK_TRUE}) << std::hex << type;
        }
        EXPECT_EQ(attribute(session_, privateKey, CKA_EXTRACTABLE), Bytes{CK_FALSE});
        CK_RV rv = CKR_OK;
        // The value must be refused with its own error code, not just come back empty, so both are
        // checked.
        EXPECT_TRUE(attribute(session_, privateKey, CKA_VALUE, &rv).empty());
        EXPECT_EQ(rv, CKR_ATTRIBUTE_SENSITIVE);

        const Bytes digest(wide ? 64 : 32, 0x5A);
        const Bytes signature = sign(wide ? gost::CKM_GOSTR3410_512 : CKM_GOSTR3410, privateKey, digest);
        const Bytes algorithm = bytesOf(row.digest94 ? gost::derOid(gost::algorithm2001Der)
                                        : wide       ? gost::derOid(gost::algorithm2012_512Der)
                                                     : gost::derOid(gost::algorithm2012_256Der));
        EXPECT_TRUE(verifiesWithPublicObject(publicKey, algorithm, digest, signature));
        // The same key and digest passed a moment ago, so a rejection here comes from the
        // signature's byte order alone.
        EXPECT_FALSE(verifiesWithPublicObject(publicKey, algorithm, digest, reversed(signature)));
    }
}

TEST_F(KeyPairs, TemplatesThatDoNotFitTheMechanismMakeNothing) {
    const Bytes setA = bytesOf(gost::derOid(gost::paramSetTc26_256A));
    const Bytes setB = bytesOf(gost::derOid(gost::paramSetTc26_256B));
    const Bytes wideA = bytesOf(gost::derOid(gost::paramSetTc26_512A));
    const Bytes digest256 = bytesOf(gost::derOid(gost::digest2012_256Der));
    const Bytes digest512 = bytesOf(gost::derOid(gost::digest2012_512Der));
    const Bytes digest94 = bytesOf(gost::derOid(gost::digest94Der));
    // Builds the smallest template pair for a case. An empty argument leaves that attribute out,
    // and the GOST parameters go into the public template alone, so a case can add a conflicting
    // attribute to the private one.
    const auto only = [](const Bytes& paramSet, const Bytes& digest) {
        Templates made;
        made.publicKey.flag(CKA_TOKEN, true);
        if (!paramSet.empty()) {
            made.publicKey.bytes(CKA_GOSTR3410_PARAMS, paramSet);
        }
        if (!digest.empty()) {
            made.publicKey.bytes(CKA_GOSTR3411_PARAMS, digest);
        }
        made.privateKey.flag(CKA_TOKEN, true);
        return made;
    };
    struct Case {
        const char* what;
        CK_MECHANISM_TYPE mechanism;
        Templates templates;
        CK_RV rv;
    };
    // The expected codes follow a pattern: a parameter of the wrong size for the mechanism gives
    // CKR_ATTRIBUTE_VALUE_INVALID, while attributes that contradict each other or don't belong in
    // the template give CKR_TEMPLATE_INCONSISTENT.
    std::vector<Case> cases;
    cases.push_back({"no parameter set", CKM_GOSTR3410_KEY_PAIR_GEN, only({}, {}), CKR_TEMPLATE_INCOMPLETE});
    {
        Templates made = only(setA, digest256);
        // The public template already names set A, so the disagreement lies between the two
        // templates, not inside one.
        made.privateKey.bytes(CKA_GOSTR3410_PARAMS, setB);
        cases.push_back(
            {"two different parameter sets", CKM_GOSTR3410_KEY_PAIR_GEN, std::move(made), CKR_TEMPLATE_INCONSISTENT});
    }
    cases.push_back(
        {"a 512-bit set for 256-bit keys", CKM_GOSTR3410_KEY_PAIR_GEN, only(wideA, {}), CKR_ATTRIBUTE_VALUE_INVALID});
    cases.push_back({"a 256-bit set for 512-bit keys", gost::CKM_GOSTR3410_512_KEY_PAIR_GEN, only(setA, {}),
                     CKR_ATTRIBUTE_VALUE_INVALID});
    cases.push_back({"the 512-bit digest for 256-bit keys", CKM_GOSTR3410_KEY_PAIR_GEN, only(setA, digest512),
                     CKR_ATTRIBUTE_VALUE_INVALID});
    cases.push_back({"the 94 digest with a TC 26 set", CKM_GOSTR3410_KEY_PAIR_GEN, only(setA, digest94),
                     CKR_TEMPLATE_INCONSISTENT});
    {
        Templates made = only(wideA, digest512);
        // The parameter set and digest both fit the 512-bit mechanism, which leaves the key type
        // as the one thing wrong.
        made.privateKey.ulong(CKA_KEY_TYPE, CKK_GOSTR3410);
        cases.push_back({"a key type of the other mechanism", gost::CKM_GOSTR3410_512_KEY_PAIR_GEN, std::move(made),
                         CKR_TEMPLATE_INCONSISTENT});
    }
    {
        Templates made = only(setA, digest256);
        made.privateKey.bytes(CKA_VALUE, Bytes(32, 1));
        cases.push_back(
            {"a value in a template", CKM_GOSTR3410_KEY_PAIR_GEN, std::move(made), CKR_TEMPLATE_INCONSISTENT});
    }
    cases.push_back({"a digest mechanism", CKM_GOSTR3411, only(setA, {}), CKR_MECHANISM_INVALID});
    // Counted before the first refusal and again after the last, with the user logged in both
    // times, so a single leftover half of a pair would show.
    const std::size_t before = objectCount();
    for (Case& each : cases) {
        SCOPED_TRACE(each.what);
        EXPECT_EQ(generate(each.mechanism, each.templates), each.rv);
    }
    EXPECT_EQ(objectCount(), before) << "a refused generation leaves neither key";

    // These templates agree with the mechanism and with each other, so the refusals below come
    // from the session, the login and the token's mechanism list.
    Templates fits = only(setA, digest256);
    // A login covers all sessions on the token, so this session counts as logged in and the
    // refusal can only be about write access. That is why this check comes before the logout.
    const CK_SESSION_HANDLE readOnly = openSession(0, false);
    CK_MECHANISM mechanism{CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE keys[2];
    EXPECT_EQ(p11().C_GenerateKeyPair(readOnly, &mechanism, fits.publicKey.data(), fits.publicKey.size(),
                                      fits.privateKey.data(), fits.privateKey.size(), &keys[0], &keys[1]),
              CKR_SESSION_READ_ONLY);
    ASSERT_EQ(p11().C_Logout(session_), CKR_OK);
    EXPECT_EQ(generate(CKM_GOSTR3410_KEY_PAIR_GEN, fits), CKR_USER_NOT_LOGGED_IN);

    admin::TokenSpec without = neutralToken(1);
    // The token can sign and digest but doesn't list key pair generation. It sits in a slot of its
    // own and needs its own login, as login state belongs to a token.
    without.mechanisms = std::vector<CK_MECHANISM_TYPE>{CKM_GOSTR3410, CKM_GOSTR3411};
    root().addToken(without);
    const CK_SESSION_HANDLE other = openSession(1);
    ASSERT_EQ(login(other, userPin), CKR_OK);
    EXPECT_EQ(p11().C_GenerateKeyPair(other, &mechanism, fits.publicKey.data(), fits.publicKey.size(),
                                      fits.privateKey.data(), fits.privateKey.size(), &keys[0], &keys[1]),
              CKR_MECHANISM_INVALID)
        << "a mechanism the token does not list";
}

// OpenSSL is the independent reference here: the key bytes and the serial number are read from the
// certificate file with its tools, then compared with what the token holds after the import.
TEST_F(KeyPairs, ImportedKeysCarryTheirCertificatesPublicKey) {
    struct Row {
        const char* algorithm;
        const char* paramSet;
        CK_KEY_TYPE keyType;
        gost::DerOid digest;
    };
    const Row rows[] = {
        {"gost2001", "B", CKK_GOSTR3410, gost::derOid(gost::digest94Der)},
        {"gost2012_256", "TCA", CKK_GOSTR3410, gost::derOid(gost::digest2012_256Der)},
        {"gost2012_512", "B", gost::CKK_GOSTR3410_512, gost::derOid(gost::digest2012_512Der)},
    };
    for (const Row& row : rows) {
        // The ID names the key files as well as the token objects, so it has to differ between
        // rows.
        const std::string id = std::string(row.algorithm) + row.paramSet;
        SCOPED_TRACE(id);
        const KeyFiles files = makeKey(id, row.algorithm, row.paramSet);
        const admin::KeyPairHandles pair = root().importKey(0, files.key, id, "label " + id);
        const CK_OBJECT_HANDLE certificate = root().importCertificate(0, files.certificate, id, "label " + id);

        // The certificate's key bytes as OpenSSL's parser shows them: the OCTET STRING inside subjectPublicKey.
        const auto parsed = openssl({"asn1parse", "-in", files.certificate.string()}, work("."));
        std::smatch match;
        // Captures the offset at which the subject key's BIT STRING starts. A line such as
        // "100:d=3 hl=2 l= 67 prim: BIT STRING" yields 100. Depth 3 singles it out, because the
        // certificate's signature is also a BIT STRING but sits at depth 1.
        ASSERT_TRUE(
            std::regex_search(parsed.output, match, std::regex(R"((\d+):d=3\s+hl=\d+ l=\s*\d+ prim: BIT STRING)")))
            << parsed.output;
        // With -strparse OpenSSL parses the content of the element at that offset, which exposes
        // the OCTET STRING with the raw key bytes.
        const auto inner =
            openssl({"asn1parse", "-in", files.certificate.string(), "-strparse", match[1].str()}, work("."));
        std::smatch octets;
        ASSERT_TRUE(std::regex_search(inner.output, octets, std::regex(R"(OCTET STRING\s+\[HEX DUMP\]:([0-9A-F]+))")))
            << inner.output;
        std::string expected = octets[1].str();
        // OpenSSL dumps upper-case hex and hexOf gives lower case.
        std::transform(expected.begin(), expected.end(), expected.begin(), ::tolower);
        EXPECT_EQ(hexOf(attribute(session_, pair.publicKey, CKA_VALUE)), expected);

        EXPECT_EQ(attribute(session_, pair.privateKey, CKA_KEY_TYPE).size(), sizeof(CK_ULONG));
        EXPECT_EQ(attribute(session_, pair.publicKey, CKA_GOSTR3411_PARAMS), bytesOf(row.digest));
        // An imported key wasn't made on the token, so this is false where a generated key has
        // true.
        EXPECT_EQ(attribute(session_, pair.privateKey, CKA_LOCAL), Bytes{CK_FALSE});
        EXPECT_EQ(attribute(session_, pair.privateKey, CKA_LABEL), bytesOf("label " + id));
        CK_RV rv = CKR_OK;
        attribute(session_, pair.privateKey, CKA_VALUE, &rv);
        EXPECT_EQ(rv, CKR_ATTRIBUTE_SENSITIVE);
        // The certificate is found as the product finds it: by class and the DER of its serial number.
        const auto serialRun = openssl({"x509", "-in", files.certificate.string(), "-noout", "-serial"}, work("."));
        const Bytes serial = attribute(session_, certificate, CKA_SERIAL_NUMBER);
        // Tag, length and at least one value byte must be there before the code indexes and slices
        // below.
        ASSERT_GE(serial.size(), 3u);
        EXPECT_EQ(serial[0], 0x02);
        // Skips the tag and a one-byte length, leaving the number itself.
        std::string serialHex = hexOf(Bytes(serial.begin() + 2, serial.end()));
        std::transform(serialHex.begin(), serialHex.end(), serialHex.begin(), ::toupper);
        // DER puts a 00 byte before a serial whose top bit is set, and OpenSSL prints the number
        // without it: 02 02 00 9F becomes 009F here and is searched for as 9F. The serial must not
        // be zero, as substr would then throw.
        EXPECT_NE(serialRun.output.find(serialHex.substr(serialHex.find_first_not_of('0'))), std::string::npos)
            << serialRun.output;
        // The search has to return this certificate and nothing else, so serials must differ
        // between the rows already imported.
        EXPECT_EQ(find(session_, Template().ulong(CKA_CLASS, CKO_CERTIFICATE).bytes(CKA_SERIAL_NUMBER, serial)),
                  std::vector<CK_OBJECT_HANDLE>{certificate});
    }
}

}  // namespace
}  // namespace softtoken_test
