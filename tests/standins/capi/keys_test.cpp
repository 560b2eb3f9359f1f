// Keys: generation with parameter sets, exported public keys, encrypted key files, certificates of keys and
// imported public keys, judged by OpenSSL's command-line programs.
#include "key_helpers.h"

#include <testsupport/files.h>

#include <boost/filesystem/operations.hpp>

namespace korvo::plugin::capi_test {
namespace {

// Reads the key files underneath the API and hands them to openssl, so that what the library
// stored is judged without its own decryption.
class CapiKeys : public CapiTest {
protected:
    // A container's key file decrypted by OpenSSL with the password, into the PEM file `out`.
    ToolRun decryptKeyFile(const std::string& name, DWORD spec, const std::string& password,
                           const std::string& out = "decrypted.pem") {
        // The file name carries the key spec: AT_KEYEXCHANGE, 1, gives key1.p8 and AT_SIGNATURE,
        // 2, gives key2.p8. Only the cryptopro folder is searched, which suits the type 80
        // containers that the tests pass in.
        return openssl({"pkcs8", "-inform", "DER", "-passin", "pass:" + password, "-in",
                        (containerFolder("cryptopro", name) / ("key" + std::to_string(spec) + ".p8")).string(), "-out",
                        out});
    }
    // A self-signed certificate that OpenSSL makes for a container's key (decrypted with the PIN).
    Bytes certificateFor(const std::string& name, const std::string& pin, const std::string& file) {
        // These are EXPECTs because ASSERT cannot be used in a function that returns a value.
        // After a failure the later steps still run.
        const ToolRun key = decryptKeyFile(name, AT_KEYEXCHANGE, pin, file + ".pem");
        EXPECT_EQ(key.exitCode, 0) << key.err;
        // The digest matches the 256-bit keys of type 80 containers, the one kind this helper is
        // called for.
        const ToolRun made = openssl({"req", "-new", "-x509", "-key", file + ".pem", "-subj", "/CN=Key Test", "-days",
                                      "1", "-md_gost12_256", "-outform", "DER", "-out", file});
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return readWork(file);
    }
};

// One row of input, the provider type and parameter set, with what must come out: the key's OID,
// the algorithm id and the name openssl prints for the set.
struct KeyCase {
    DWORD type;
    const char* paramSet;  // empty: the family's default
    const char* keyOid;
    ALG_ID algId;
    const char* openSslName;
};

TEST_F(CapiKeys, KeysOfEachFamilyAndParameterSetAreWhatOpenSslReads) {
    // The key OID and algorithm id follow the provider type, not the parameter set: type 80 keeps
    // its 2012 OID even with the sets that openssl prints under 2001 names. An empty set leaves
    // the choice to the provider.
    const std::vector<KeyCase> cases = {
        {75, "", "1.2.643.2.2.19", 0x2E23, "id-GostR3410-2001-CryptoPro-XchA-ParamSet"},
        {75, "1.2.643.2.2.35.1", "1.2.643.2.2.19", 0x2E23, "id-GostR3410-2001-CryptoPro-A-ParamSet"},
        {2, "1.2.643.2.2.36.1", "1.2.643.2.2.19", 0x2E23, "id-GostR3410-2001-CryptoPro-XchB-ParamSet"},
        {80, "", "1.2.643.7.1.1.1.1", 0x2E49, "id-GostR3410-2001-CryptoPro-XchA-ParamSet"},
        {80, "1.2.643.2.2.35.3", "1.2.643.7.1.1.1.1", 0x2E49, "id-GostR3410-2001-CryptoPro-C-ParamSet"},
        {80, "1.2.643.7.1.2.1.1.1", "1.2.643.7.1.1.1.1", 0x2E49, "GOST R 34.10-2012 (256 bit) ParamSet A"},
        {77, "1.2.643.7.1.2.1.1.4", "1.2.643.7.1.1.1.1", 0x2E49, "GOST R 34.10-2012 (256 bit) ParamSet D"},
        {81, "", "1.2.643.7.1.1.1.2", 0x2E3D, "GOST R 34.10-2012 (512 bit) ParamSet A"},
        {78, "1.2.643.7.1.2.1.2.3", "1.2.643.7.1.1.1.2", 0x2E3D, "GOST R 34.10-2012 (512 bit) ParamSet C"},
    };
    int index = 0;
    for (const KeyCase& c : cases) {
        const std::string label = std::to_string(c.type) + " " + c.paramSet;
        const std::string name = "key" + std::to_string(++index);
        // Each case gets its own container, key1 to key9, so that no case reads the files of
        // another.
        const HCRYPTPROV context = acquire(name, "", c.type, CRYPT_NEWKEYSET);
        ASSERT_NE(context, 0u) << label;
        // The set has to be chosen before CryptGenKey, which creates the key on it.
        if (*c.paramSet != '\0') {
            std::string oid = c.paramSet;
            ASSERT_TRUE(capi().CryptSetProvParam(context, PP_KEY_PARAMSET_OID, reinterpret_cast<BYTE*>(oid.data()), 0));
        }
        HCRYPTKEY key = 0;
        ASSERT_TRUE(capi().CryptGenKey(context, AT_KEYEXCHANGE, CRYPT_EXPORTABLE, &key)) << label;

        // Both forms of the encoding argument get used: 1 is X509_ASN_ENCODING alone, and 0x10001
        // adds PKCS_7_ASN_ENCODING.
        const Bytes flat = exportPublicKey(context, AT_KEYEXCHANGE, c.type == 80 ? 1 : 0x10001);
        const CERT_PUBLIC_KEY_INFO& info = publicKeyInfo(flat);
        expectFlat(flat, {info.algorithm.oid, info.algorithm.parameters.data, info.publicKey.data});
        EXPECT_STREQ(info.algorithm.oid, c.keyOid) << label;
        EXPECT_EQ(info.publicKey.unusedBits, 0u);
        EXPECT_EQ(info.publicKey.data[0], 0x04) << "the key's own OCTET STRING header stays in";
        const Bytes spki = encodeInfo(info);
        // The folder depends on the provider that the type selects: types 2, 77 and 78 keep their
        // containers under dravex, and 75, 80 and 81 under cryptopro.
        const std::string domain = c.type == 77 || c.type == 78 || c.type == 2 ? "dravex" : "cryptopro";
        // The structure re-encoded by OpenSSL must equal the stored pub1.der byte for byte, so an
        // error in the OID, the parameters or the key bits shows here even if openssl could still
        // read the key.
        EXPECT_EQ(spki, toBytes(testsupport::readFile(containerFolder(domain, name) / "pub1.der"))) << label;
        writeWork(name + ".der", spki);
        const ToolRun read = openssl({"pkey", "-pubin", "-inform", "DER", "-in", name + ".der", "-text", "-noout"});
        EXPECT_EQ(read.exitCode, 0) << read.err;
        EXPECT_NE(read.out.find(std::string("Parameter set: ") + c.openSslName), std::string::npos) << label << "\n"
                                                                                                    << read.out;

        ALG_ID algorithm = 0;
        // The size goes in as the room available and may be written by the call, so it is set
        // afresh for each key.
        DWORD size = sizeof algorithm;
        EXPECT_TRUE(capi().CryptGetKeyParam(key, KP_ALGID, reinterpret_cast<BYTE*>(&algorithm), &size, 0));
        EXPECT_EQ(algorithm, c.algId) << label;
        // exportable1 reports on key spec 1 and reflects the CRYPT_EXPORTABLE flag given at
        // generation.
        EXPECT_NE(controlOk("container.info type=" + std::to_string(c.type) + " name=" + name).find("exportable1=1"),
                  std::string::npos);
        EXPECT_TRUE(capi().CryptDestroyKey(key));
        EXPECT_TRUE(capi().CryptReleaseContext(context, 0));
    }
}

TEST_F(CapiKeys, KeyFilesArePbes2UnderThePinAndHoldNoClearKey) {
    // %20 is decoded before the PIN is used, so the password that opens the file below contains a
    // real space.
    makeContainer(80, "Sealed", "pin=Secret%201");
    const fs::path keyFile = containerFolder("cryptopro", "Sealed") / "key1.p8";
    EXPECT_EQ(fs::status(keyFile).permissions(), fs::owner_read | fs::owner_write);
    const ToolRun parsed = openssl({"asn1parse", "-inform", "DER", "-in", keyFile.string()});
    ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
    // asn1parse prints integers in hex: 2710 is 10000, the PBKDF2 iteration count.
    for (const char* part : {":PBES2", ":PBKDF2", ":hmacWithSHA256", ":aes-256-cbc", "INTEGER           :2710"}) {
        EXPECT_NE(parsed.out.find(part), std::string::npos) << part << "\n" << parsed.out;
    }
    // The key's algorithm OIDs are inside the encrypted part. If the structure were readable,
    // asn1parse would print their GOST names.
    EXPECT_EQ(parsed.out.find("GOST"), std::string::npos) << "no key structure in the clear";

    EXPECT_NE(decryptKeyFile("Sealed", AT_KEYEXCHANGE, "Secret 2").exitCode, 0);
    const ToolRun opened = decryptKeyFile("Sealed", AT_KEYEXCHANGE, "Secret 1", "sealed.pem");
    ASSERT_EQ(opened.exitCode, 0) << opened.err;
    const ToolRun clear = openssl({"pkey", "-in", "sealed.pem", "-outform", "DER", "-out", "clear.der"});
    ASSERT_EQ(clear.exitCode, 0) << clear.err;
    const Bytes privateKey = readWork("clear.der");
    // The last 32 bytes of the clear DER are taken as the private value, the length of a 256-bit
    // key. The same bytes must not occur in the stored file.
    const Bytes secretValue(privateKey.end() - 32, privateKey.end());
    const std::string stored = testsupport::readFile(keyFile);
    EXPECT_EQ(stored.find(toString(secretValue)), std::string::npos);
    const ToolRun publicPart =
        openssl({"pkey", "-in", "sealed.pem", "-pubout", "-outform", "DER", "-out", "public.der"});
    ASSERT_EQ(publicPart.exitCode, 0) << publicPart.err;
    // The public key computed from the decrypted private key equals pub1.der, so the two files
    // belong to one key pair.
    EXPECT_EQ(readWork("public.der"),
              toBytes(testsupport::readFile(containerFolder("cryptopro", "Sealed") / "pub1.der")));

    // Without a PIN the password is the root's secret, never an empty one.
    makeContainer(80, "Plain");
    std::string secret;
    // The password is the secret file in lowercase hex, high digit first: a byte 0xA7 adds "a7".
    // The 64 digits checked below mean a secret of 32 bytes.
    for (std::uint8_t byte : toBytes(testsupport::readFile(root() / "secret"))) {
        static const char* digits = "0123456789abcdef";
        secret += digits[byte >> 4];
        secret += digits[byte & 0xF];
    }
    EXPECT_EQ(secret.size(), 64u);
    EXPECT_NE(decryptKeyFile("Plain", AT_KEYEXCHANGE, "").exitCode, 0);
    EXPECT_EQ(decryptKeyFile("Plain", AT_KEYEXCHANGE, secret).exitCode, 0);
}

TEST_F(CapiKeys, ChangingThePinReencryptsEveryKey) {
    // keyspec=both creates two key files, and a change of PIN has to reach both of them.
    makeContainer(80, "Both", "keyspec=both pin=1111");
    // A wrong old PIN and a missing one give the same error, and neither changes anything: 1111 is
    // still accepted as the old PIN right after.
    EXPECT_EQ(control("container.pin type=80 name=Both pin=2222 old=1112").code, SCARD_W_WRONG_CHV);
    EXPECT_EQ(control("container.pin type=80 name=Both pin=2222").code, SCARD_W_WRONG_CHV);
    controlOk("container.pin type=80 name=Both pin=2222 old=1111");
    // Checking both PINs on both files would reveal a change that stopped after the first key.
    for (DWORD spec : {AT_KEYEXCHANGE, AT_SIGNATURE}) {
        EXPECT_NE(decryptKeyFile("Both", spec, "1111").exitCode, 0);
        EXPECT_EQ(decryptKeyFile("Both", spec, "2222").exitCode, 0);
    }
    // An empty pin= removes the PIN, which container.info then reports as pin=0.
    controlOk("container.pin type=80 name=Both pin= old=2222");
    EXPECT_NE(controlOk("container.info type=80 name=Both").find("pin=0\n"), std::string::npos);
    const HCRYPTPROV context = acquire("Both", "", 80, 0);
    HCRYPTKEY key = 0;
    // Generation replaces a key in the container without any PIN having been set on this context.
    EXPECT_TRUE(capi().CryptGenKey(context, AT_SIGNATURE, 0, &key)) << "no PIN needed any more";
    EXPECT_TRUE(capi().CryptDestroyKey(key));
    EXPECT_TRUE(capi().CryptReleaseContext(context, 0));
}

TEST_F(CapiKeys, GenerationRefusals) {
    // 0xF0000040 is CRYPT_VERIFYCONTEXT together with CRYPT_SILENT: a context without a container,
    // in which no key can be generated.
    const HCRYPTPROV verification = acquire("", "", 80, 0xF0000040);
    // The starting value is not zero, so that the check below proves the failed call cleared the
    // handle.
    HCRYPTKEY key = 5;
    EXPECT_FALSE(capi().CryptGenKey(verification, AT_KEYEXCHANGE, 0, &key));
    EXPECT_EQ(capi().GetLastError(), NTE_PERM);
    EXPECT_EQ(key, 0u);
    EXPECT_TRUE(capi().CryptReleaseContext(verification, 0));

    const HCRYPTPROV context = acquire("Keys", "", 80, CRYPT_NEWKEYSET);
    // Key specs are 1 and 2 here, so 3 is refused as an algorithm, before any key is made.
    EXPECT_FALSE(capi().CryptGenKey(context, 3, 0, &key));
    EXPECT_EQ(capi().GetLastError(), NTE_BAD_ALGID);
    EXPECT_FALSE(capi().CryptGenKey(context, AT_KEYEXCHANGE, 4, &key));
    EXPECT_EQ(capi().GetLastError(), NTE_BAD_FLAGS);
    // The number was never returned as a context handle, and the error is about the context, not
    // about the key.
    EXPECT_FALSE(capi().CryptGenKey(12345, AT_KEYEXCHANGE, 0, &key));
    EXPECT_EQ(capi().GetLastError(), NTE_BAD_UID);
    // The upper 16 bits of the flags carry a key size in bits: 0x02000000 shifted right by 16 is
    // 0x200, or 512. It must not be refused as an unknown flag, as 4 was above.
    EXPECT_TRUE(capi().CryptGenKey(context, AT_KEYEXCHANGE, 0x02000000, &key)) << "a key size in the upper half";
    EXPECT_TRUE(capi().CryptDestroyKey(key));
    // A handle is good for one destruction; the second finds no such key.
    EXPECT_FALSE(capi().CryptDestroyKey(key));
    EXPECT_EQ(capi().GetLastError(), NTE_BAD_KEY);
    EXPECT_TRUE(capi().CryptReleaseContext(context, 0));
}

TEST_F(CapiKeys, UserKeysExistPerSpec) {
    // keyspec=2 creates the signature key only, so each question about AT_KEYEXCHANGE must fail
    // although the container exists.
    makeContainer(80, "Signing", "keyspec=2");
    const HCRYPTPROV context = acquire("Signing", "", 80, CRYPT_SILENT);
    HCRYPTKEY key = 9;
    EXPECT_FALSE(capi().CryptGetUserKey(context, AT_KEYEXCHANGE, &key));
    EXPECT_EQ(capi().GetLastError(), NTE_NO_KEY);
    EXPECT_EQ(key, 0u);
    EXPECT_TRUE(capi().CryptGetUserKey(context, AT_SIGNATURE, &key));
    EXPECT_TRUE(capi().CryptDestroyKey(key));
    DWORD size = 0;
    EXPECT_FALSE(capi().CryptExportPublicKeyInfo(context, AT_KEYEXCHANGE, 0x10001, nullptr, &size));
    EXPECT_EQ(capi().GetLastError(), NTE_NO_KEY);
    // The signature key exists, so this failure comes from the encoding value 2 alone; the next
    // call differs only in passing 1 and succeeds.
    EXPECT_FALSE(capi().CryptExportPublicKeyInfo(context, AT_SIGNATURE, 2, nullptr, &size));
    EXPECT_EQ(capi().GetLastError(), E_INVALIDARG);
    EXPECT_TRUE(capi().CryptExportPublicKeyInfo(context, AT_SIGNATURE, 1, nullptr, &size));
    EXPECT_TRUE(capi().CryptReleaseContext(context, 0));

    // A verification context has no container, and therefore no user key of either spec.
    const HCRYPTPROV verification = acquire("", "", 80, 0xF0000040);
    EXPECT_FALSE(capi().CryptGetUserKey(verification, AT_KEYEXCHANGE, &key));
    EXPECT_EQ(capi().GetLastError(), NTE_NO_KEY);
    EXPECT_TRUE(capi().CryptReleaseContext(verification, 0));
}

TEST_F(CapiKeys, CertificatesStoredWithAKeyMustBeOfThatKey) {
    // Both containers have the same PIN and type, so their certificates differ in the key, which
    // is what the refusal below has to detect.
    makeContainer(80, "Certified", "pin=12");
    makeContainer(80, "Other", "pin=12");
    const Bytes own = certificateFor("Certified", "12", "own.der");
    const Bytes foreign = certificateFor("Other", "12", "foreign.der");
    const HCRYPTPROV context = acquire("Certified", "", 80, 0);
    HCRYPTKEY key = 0;
    ASSERT_TRUE(capi().CryptGetUserKey(context, AT_KEYEXCHANGE, &key));
    DWORD size = 0;
    // The key exists without a certificate, and the error says so instead of reporting a missing
    // key.
    EXPECT_FALSE(capi().CryptGetKeyParam(key, KP_CERTIFICATE, nullptr, &size, 0));
    EXPECT_EQ(capi().GetLastError(), SCARD_E_NO_SUCH_CERTIFICATE);

    Bytes copy = own;
    // Storing a certificate changes the container and so needs the PIN, although fetching the key
    // handle did not.
    EXPECT_FALSE(capi().CryptSetKeyParam(key, KP_CERTIFICATE, copy.data(), 0));
    EXPECT_EQ(capi().GetLastError(), SCARD_W_CARD_NOT_AUTHENTICATED);
    std::string pin = "12";
    // The PIN is set on the context after the key handle was fetched, and the same handle benefits
    // from it in the calls below.
    ASSERT_TRUE(capi().CryptSetProvParam(context, PP_KEYEXCHANGE_PIN, reinterpret_cast<BYTE*>(pin.data()), 0));
    Bytes other = foreign;
    EXPECT_FALSE(capi().CryptSetKeyParam(key, KP_CERTIFICATE, other.data(), 0));
    EXPECT_EQ(capi().GetLastError(), NTE_BAD_PUBLIC_KEY);
    // This is well-formed DER, a SEQUENCE holding the INTEGER 1, plus one stray byte, but its
    // contents are not those of a certificate.
    Bytes garbage = {0x30, 0x03, 0x02, 0x01, 0x01, 0xFF};
    EXPECT_FALSE(capi().CryptSetKeyParam(key, KP_CERTIFICATE, garbage.data(), 0));
    EXPECT_EQ(capi().GetLastError(), CRYPT_E_ASN1_BADTAG);
    // The length comes from the DER header alone: bytes after the certificate are not part of it.
    copy.push_back(0xAB);
    ASSERT_TRUE(capi().CryptSetKeyParam(key, KP_CERTIFICATE, copy.data(), 0)) << std::hex << capi().GetLastError();
    // What comes back equals own, without the 0xAB that was appended before storing.
    EXPECT_EQ(
        sized([&](BYTE* data, DWORD* length) { return capi().CryptGetKeyParam(key, KP_CERTIFICATE, data, length, 0); }),
        own);
    EXPECT_NE(controlOk("container.info type=80 name=Certified").find("cert1=" + hex(sha1(own))), std::string::npos);

    HCRYPTKEY fresh = 0;
    ASSERT_TRUE(capi().CryptGenKey(context, AT_KEYEXCHANGE, 0, &fresh));
    // The question goes to the old handle, not to fresh, so handles fetched before the generation
    // lose sight of the certificate too.
    EXPECT_FALSE(capi().CryptGetKeyParam(key, KP_CERTIFICATE, nullptr, &size, 0))
        << "a new key drops the old certificate";
    EXPECT_EQ(capi().GetLastError(), SCARD_E_NO_SUCH_CERTIFICATE);
    EXPECT_FALSE(capi().CryptSetKeyParam(key, 99, copy.data(), 0));
    EXPECT_EQ(capi().GetLastError(), NTE_BAD_TYPE);
    EXPECT_TRUE(capi().CryptDestroyKey(fresh));
    EXPECT_TRUE(capi().CryptDestroyKey(key));
    EXPECT_TRUE(capi().CryptReleaseContext(context, 0));
}

TEST_F(CapiKeys, ImportedPublicKeysServeVerificationOnly) {
    makeContainer(81, "Source");
    const HCRYPTPROV source = acquire("Source", "", 81, CRYPT_SILENT);
    Bytes flat = exportPublicKey(source, AT_KEYEXCHANGE);
    // The copy is shallow: its pointers still lead into flat, which has to live as long as info
    // and the altered copies made from it.
    CERT_PUBLIC_KEY_INFO info = publicKeyInfo(flat);
    // The context is of type 80 while the key comes from type 81, so importing does not depend on
    // the context's own key family.
    const HCRYPTPROV verification = acquire("", "", 80, 0xF0000040);
    HCRYPTKEY key = 0;
    ASSERT_TRUE(capi().CryptImportPublicKeyInfo(verification, 65537, &info, &key)) << std::hex << capi().GetLastError();
    ALG_ID algorithm = 0;
    DWORD size = sizeof algorithm;
    EXPECT_TRUE(capi().CryptGetKeyParam(key, KP_ALGID, reinterpret_cast<BYTE*>(&algorithm), &size, 0));
    // The imported key reports the same algorithm id as the type 81 keys in the table of cases
    // above.
    EXPECT_EQ(algorithm, 0x2E3Du);
    EXPECT_FALSE(capi().CryptGetKeyParam(key, KP_CERTIFICATE, nullptr, &size, 0));
    EXPECT_EQ(capi().GetLastError(), SCARD_E_NO_SUCH_CERTIFICATE);
    // An empty SEQUENCE is no certificate either, yet the error is about the key, not about the
    // bytes: an imported key has no container to store one in.
    Bytes certificate = {0x30, 0x00};
    EXPECT_FALSE(capi().CryptSetKeyParam(key, KP_CERTIFICATE, certificate.data(), 0));
    EXPECT_EQ(capi().GetLastError(), NTE_BAD_KEY);
    EXPECT_TRUE(capi().CryptDestroyKey(key));

    char rsa[] = "1.2.840.113549.1.1.1";
    CERT_PUBLIC_KEY_INFO other = info;
    // Only the OID changes, with the parameters and key bits still valid, so the refusal rests on
    // the algorithm.
    other.algorithm.oid = rsa;
    EXPECT_FALSE(capi().CryptImportPublicKeyInfo(verification, 65537, &other, &key));
    EXPECT_EQ(capi().GetLastError(), NTE_BAD_ALGID);
    // A proper OCTET STRING, but with 3 bytes of content where a 512-bit GOST key has two
    // coordinates of 64 bytes, 128 in all.
    BYTE broken[] = {0x04, 0x03, 0x01, 0x02, 0x03};
    other = info;
    other.publicKey.data = broken;
    other.publicKey.length = sizeof broken;
    EXPECT_FALSE(capi().CryptImportPublicKeyInfo(verification, 65537, &other, &key));
    EXPECT_EQ(capi().GetLastError(), NTE_BAD_PUBLIC_KEY);
    // The info is the one that imported well before, so only the encoding value 2 can be at fault.
    EXPECT_FALSE(capi().CryptImportPublicKeyInfo(verification, 2, &info, &key));
    EXPECT_EQ(capi().GetLastError(), E_INVALIDARG);
    EXPECT_TRUE(capi().CryptReleaseContext(verification, 0));
    EXPECT_TRUE(capi().CryptReleaseContext(source, 0));
}

}  // namespace
}  // namespace korvo::plugin::capi_test
