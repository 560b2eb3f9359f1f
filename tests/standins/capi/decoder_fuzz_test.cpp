// A short deterministic mutation run over the decoders, the certificate parser and the message reader:
// malformed bytes give CRYPT_E_ASN1_BADTAG, never a crash, and what does decode is a well-formed flat result.
#include "key_helpers.h"
#include "message_helpers.h"

#include <algorithm>
#include <random>

namespace korvo::plugin::capi_test {
namespace {

// Feeds randomly damaged encodings to the C API and requires each outcome to be an expected error
// code or a usable result. One valid sample per structure is built through the API's own encoders,
// a copy is damaged by a few random edits, and the test bodies decode what comes out. The
// generators start from fixed numbers, so the sequence of random draws repeats from run to run
// while the order of draws in the code is unchanged. Both tests count accepted and refused inputs
// and demand a minimum of each, so a run that lands almost wholly on one side fails.
class CapiDecoderFuzz : public CapiTest {};

// A null type marks the certificate, which has no structure type of its own here; the decoding
// loop then draws one at random. The pointer is passed on to the API and is not owned.
struct Seed {
    const char* type;
    Bytes bytes;
};

// The type decides how info is read, and info is untyped, so a mismatched pair compiles and is
// then read with the wrong layout.
Bytes encoded(const char* type, const void* info) {
    return CapiTest::sized([&](BYTE* out, DWORD* size) { return capi().CryptEncodeObject(1, type, info, out, size); });
}

// The order of the first entries matters: later samples embed the encodings at index 0 (name
// value), 2 (key usage) and 4 (integer). Inserting a seed before them silently changes what gets
// nested.
std::vector<Seed> seeds(const Bytes& certificate) {
    std::vector<Seed> result;
    const std::wstring text = wide("Тест значение");
    // The length is in bytes at four per wide character and leaves out the terminator: 13
    // characters give 52. The const_cast is needed because the blob holds a pointer to mutable
    // bytes.
    const CERT_NAME_VALUE value{
        13, {static_cast<DWORD>(text.size() * 4), reinterpret_cast<BYTE*>(const_cast<wchar_t*>(text.c_str()))}};
    result.push_back({X509_NAME_VALUE, encoded(X509_NAME_VALUE, &value)});
    char cn[] = "2.5.4.3";
    char o[] = "2.5.4.10";
    CERT_RDN_ATTR attributes[] = {{cn, 13, value.value}, {o, 13, value.value}};
    // Both entries share one array: the first takes two attributes and the second just the first
    // of them, so the sample holds a multi-valued and a single-valued RDN.
    CERT_RDN rdns[] = {{2, attributes}, {1, attributes}};
    const CERT_NAME_INFO name{2, rdns};
    result.push_back({CAPI_X509_NAME, encoded(CAPI_X509_NAME, &name)});
    BYTE bits[] = {0x86, 0x80};
    const CRYPT_BIT_BLOB usage{2, bits, 7};
    result.push_back({X509_KEY_USAGE, encoded(X509_KEY_USAGE, &usage)});
    char eku[] = "1.3.6.1.5.5.7.3.2";
    char* oids[] = {eku, eku};
    const CTL_USAGE usages{2, oids};
    result.push_back({X509_ENHANCED_KEY_USAGE, encoded(X509_ENHANCED_KEY_USAGE, &usages)});
    // A negative number that needs three content bytes in two's complement, FE 1D C0, so mutations
    // can hit the sign byte as well as the length.
    std::int32_t number = -123456;
    result.push_back({X509_INTEGER, encoded(X509_INTEGER, &number)});
    FILETIME time{0x12345678, 0x01D00000};
    result.push_back({X509_CHOICE_OF_TIME, encoded(X509_CHOICE_OF_TIME, &time)});
    std::wstring dns = L"example.org";
    // The choice number tells which union member is read, so each choice has to be set together
    // with the member that belongs to it.
    CERT_ALT_NAME_ENTRY entries[2] = {};
    entries[0].choice = 3;
    entries[0].value.text = dns.data();
    entries[1].choice = 9;
    entries[1].value.registeredId = eku;
    const CERT_ALT_NAME_INFO alternatives{2, entries};
    result.push_back({X509_ALTERNATE_NAME, encoded(X509_ALTERNATE_NAME, &alternatives)});
    // The qualifier's value must already be a complete encoded element, so the first seed's bytes
    // are reused.
    CERT_POLICY_QUALIFIER_INFO qualifier{eku, {static_cast<DWORD>(result[0].bytes.size()), result[0].bytes.data()}};
    CERT_POLICY_INFO policy{eku, 1, &qualifier};
    const CERT_POLICIES_INFO policies{1, &policy};
    result.push_back({X509_CERT_POLICIES, encoded(X509_CERT_POLICIES, &policies)});
    // These blobs point into seeds held by the vector while more seeds are still appended. Growth
    // moves the seeds, and a moved byte vector keeps its buffer, so the pointers stay valid.
    CRYPTOAPI_BLOB items[] = {{static_cast<DWORD>(result[2].bytes.size()), result[2].bytes.data()},
                              {static_cast<DWORD>(result[4].bytes.size()), result[4].bytes.data()}};
    const CRYPT_SEQUENCE_OF_ANY sequence{2, items};
    result.push_back({X509_SEQUENCE_OF_ANY, encoded(X509_SEQUENCE_OF_ANY, &sequence)});
    const CERT_EXTENSION extension{eku, 1, items[0]};
    const CERT_EXTENSIONS extensions{1, const_cast<CERT_EXTENSION*>(&extension)};
    result.push_back({CAPI_X509_EXTENSIONS, encoded(CAPI_X509_EXTENSIONS, &extensions)});
    const CRYPT_ENROLLMENT_NAME_VALUE_PAIR pair{dns.data(), dns.data()};
    result.push_back({szOID_ENROLLMENT_NAME_VALUE_PAIR, encoded(szOID_ENROLLMENT_NAME_VALUE_PAIR, &pair)});
    // The identifier's content is opaque, so the key usage encoding serves as its payload.
    result.push_back({szOID_SUBJECT_KEY_IDENTIFIER, encoded(szOID_SUBJECT_KEY_IDENTIFIER, &items[0])});
    result.push_back({nullptr, certificate});
    return result;
}

// Works on its own copy and applies one to four edits, each drawing a position in the bytes as
// they are after the previous edit. The result may be empty. Adding or reordering draws changes
// every later input of the run.
Bytes mutate(Bytes bytes, std::mt19937& random) {
    const int rounds = 1 + static_cast<int>(random() % 4);
    for (int round = 0; round < rounds; ++round) {
        const std::size_t at = bytes.empty() ? 0 : random() % bytes.size();
        switch (random() % 7) {
            case 0:
                if (!bytes.empty()) {
                    bytes[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
                }
                break;
            case 1:
                if (!bytes.empty()) {
                    bytes[at] = static_cast<std::uint8_t>(random());
                }
                break;
            case 2:
                // Needs no guard for empty input, since the position is then 0, which is also the
                // end.
                bytes.insert(bytes.begin() + static_cast<long>(at), static_cast<std::uint8_t>(random()));
                break;
            case 3:
                if (!bytes.empty()) {
                    bytes.erase(bytes.begin() + static_cast<long>(at));
                }
                break;
            case 4:
                // The position is below the size, so at least one byte goes; position 0 leaves
                // nothing.
                bytes.resize(at);
                break;
            case 5:
                // Lengths are where decoders break: a long-form or indefinite length octet.
                if (!bytes.empty()) {
                    // Gives 0x80 to 0x85: 0x80 is the indefinite form, and 0x81 to 0x85 announce
                    // one to five further length octets.
                    bytes[at] = static_cast<std::uint8_t>(0x80 + random() % 6);
                }
                break;
            default:
                if (bytes.size() > 2) {
                    const std::size_t length = 1 + random() % (bytes.size() - at);
                    bytes.insert(bytes.end(), bytes.begin() + static_cast<long>(at),
                                 bytes.begin() + static_cast<long>(at + length));
                }
                break;
        }
    }
    return bytes;
}

TEST_F(CapiDecoderFuzz, MutatedInputsNeverCrashTheDecoders) {
    makeContainer(80, "Fuzz");
    // The name refers to the container made just above, so that call has to come first.
    const std::string certificate = controlOk(
        "container.issue type=80 name=Fuzz subject=CN=Fuzz;O=Test key-usage=c0 eku=1.3.6.1.5.5.7.3.2 "
        "subject-means=x issuer-means=a;b;c;d key-period=20240101000000Z;20250101000000Z");
    const std::vector<Seed> corpus = seeds(toBytes(certificate));
    // Holds the type of each typed seed. A new seed type belongs here too, or other seeds' bytes
    // are never fed to its decoder.
    const std::vector<const char*> types = {X509_NAME_VALUE,
                                            CAPI_X509_NAME,
                                            X509_KEY_USAGE,
                                            X509_ENHANCED_KEY_USAGE,
                                            X509_INTEGER,
                                            X509_CHOICE_OF_TIME,
                                            X509_ALTERNATE_NAME,
                                            X509_CERT_POLICIES,
                                            X509_SEQUENCE_OF_ANY,
                                            CAPI_X509_EXTENSIONS,
                                            szOID_ENROLLMENT_NAME_VALUE_PAIR,
                                            szOID_SUBJECT_KEY_IDENTIFIER};
    std::mt19937 random(20240611);
    int decoded = 0;
    int refused = 0;
    for (int iteration = 0; iteration < 12000; ++iteration) {
        const Seed& seed = corpus[random() % corpus.size()];
        const Bytes input = mutate(seed.bytes, random);
        // Mostly the seed's own type, sometimes another: cross-fed bytes must be refused just as cleanly.
        const char* type = seed.type != nullptr && random() % 4 != 0 ? seed.type : types[random() % types.size()];
        // The null buffer asks for the size alone, so bad input has to be refused already in this
        // pass.
        DWORD size = 0;
        if (!capi().CryptDecodeObject(1, type, input.data(), static_cast<DWORD>(input.size()), 0, nullptr, &size)) {
            ASSERT_EQ(capi().GetLastError(), CRYPT_E_ASN1_BADTAG) << hex(input);
            ++refused;
            continue;
        }
        Bytes result(size);
        ASSERT_TRUE(
            capi().CryptDecodeObject(1, type, input.data(), static_cast<DWORD>(input.size()), 0, result.data(), &size))
            << "the fill fails where the query succeeded: " << hex(input);
        ASSERT_EQ(size, result.size());
        // This holds for negative integers too, whose own top byte is 0xFF on a little-endian
        // machine, so the result has to extend beyond the value itself.
        ASSERT_EQ(result.back(), 0);
        ++decoded;
    }
    // Each completed iteration raises exactly one counter, so the two add up to 12000. Changes to
    // the seeds, the types or the mutations shift the split.
    EXPECT_GT(decoded, 500);
    EXPECT_GT(refused, 5000);

    for (int iteration = 0; iteration < 3000; ++iteration) {
        const Bytes input = mutate(toBytes(certificate), random);
        const PCCERT_CONTEXT context =
            capi().CertCreateCertificateContext(0x10001, input.data(), static_cast<DWORD>(input.size()));
        if (context == nullptr) {
            // Truncation can leave no bytes at all, and for that input no particular code is
            // demanded.
            ASSERT_TRUE(capi().GetLastError() == CRYPT_E_ASN1_BADTAG || input.empty()) << hex(input);
            continue;
        }
        // Whatever parses gives names and usages without failing.
        EXPECT_GE(capi().CertNameToStrW(0x10001, &context->info->subject, 0x50000002, nullptr, 0), 1u);
        DWORD size = 0;
        // The result is ignored on purpose: a mutation may have damaged the usage extension, so
        // failure is a legitimate answer.
        capi().CertGetEnhancedKeyUsage(context, 0, nullptr, &size);
        ASSERT_TRUE(capi().CertFreeCertificateContext(context));
    }
}

TEST_F(CapiDecoderFuzz, MutatedMessagesNeverCrashTheReader) {
    makeContainer(80, "Signer");
    SignRequest request;
    request.certificate = toBytes(controlOk("container.issue type=80 name=Signer subject=CN=Signer store=1"));
    request.provider = acquire("Signer", "", 80, 0);
    std::vector<Bytes> corpus;
    // Four messages come out, one for each pairing of definite or indefinite lengths with detached
    // or attached content.
    for (const bool definite : {false, true}) {
        for (const bool detached : {false, true}) {
            request.definite = definite;
            request.detached = detached;
            Bytes message;
            ASSERT_EQ(signMessage(request, patterned(300), message), 0u);
            corpus.push_back(message);
        }
    }
    // Built from the undamaged certificate and kept for the whole loop, because each signature
    // check reads its info.
    const PCCERT_CONTEXT signer = capi().CertCreateCertificateContext(0x10001, request.certificate.data(),
                                                                      static_cast<DWORD>(request.certificate.size()));
    // What a check of a damaged message may answer.
    const std::vector<DWORD> verdicts = {CRYPT_E_HASH_VALUE, NTE_BAD_SIGNATURE, CRYPT_E_SIGNER_NOT_FOUND, NTE_BAD_ALGID,
                                         CRYPT_E_ASN1_BADTAG};
    std::mt19937 random(20240612);
    int read = 0;
    int refused = 0;
    for (int iteration = 0; iteration < 3000; ++iteration) {
        const Bytes input = mutate(corpus[random() % corpus.size()], random);
        // Declared inside the loop so that each message gets a fresh collection, and before the
        // handle so that both outlive it.
        Collected content;
        CMSG_STREAM_INFO stream = collector(content);
        const HCRYPTMSG message = capi().CryptMsgOpenToDecode(0x10001, 0, 0, 0, nullptr, &stream);
        ASSERT_NE(message, nullptr);
        // Pieces of any size: headers split across updates must not matter.
        bool ok = true;
        std::size_t offset = 0;
        // The body runs at least once, so an empty input still gets one update of zero bytes that
        // is flagged as final.
        do {
            const std::size_t count = std::min<std::size_t>(1 + random() % 300, input.size() - offset);
            // The last argument is true just for the piece that reaches the end. With 700 bytes
            // cut as 300, 300 and 100, the third call alone is final.
            ok = capi().CryptMsgUpdate(message, input.data() + offset, static_cast<DWORD>(count),
                                       offset + count == input.size()) != 0;
            offset += count;
        } while (ok && offset < input.size());
        // Success here means that the final update was accepted, since the loop otherwise ends on
        // the first refusal.
        if (!ok) {
            const DWORD error = capi().GetLastError();
            ASSERT_TRUE(error == CRYPT_E_ASN1_BADTAG || error == CRYPT_E_INVALID_MSG_TYPE) << std::hex << error;
            ++refused;
        } else {
            ++read;
            DWORD count = 0;
            DWORD size = sizeof count;
            ASSERT_TRUE(capi().CryptMsgGetParam(message, CMSG_CERT_COUNT_PARAM, 0, &count, &size));
            const HCERTSTORE store = capi().CertOpenStore(reinterpret_cast<const char*>(1), 0x10001, 0, 0, message);
            ASSERT_NE(store, nullptr);
            EXPECT_TRUE(capi().CertCloseStore(store, 0));
            // Success is allowed as well, because a mutation may miss everything the signature
            // covers; a refusal must give one of the listed codes.
            if (!capi().CryptMsgControl(message, 0, CMSG_CTRL_VERIFY_SIGNATURE, signer->info)) {
                const DWORD error = capi().GetLastError();
                ASSERT_NE(std::find(verdicts.begin(), verdicts.end(), error), verdicts.end()) << std::hex << error;
            }
        }
        ASSERT_TRUE(capi().CryptMsgClose(message));
    }
    EXPECT_GT(read, 100);
    EXPECT_GT(refused, 1000);
    EXPECT_TRUE(capi().CertFreeCertificateContext(signer));
    EXPECT_TRUE(capi().CryptReleaseContext(request.provider, 0));
}

}  // namespace
}  // namespace korvo::plugin::capi_test
