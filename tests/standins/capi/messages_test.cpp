// CMS SignedData messages, encoded and decoded in updates through the callback: openssl cms -verify judges
// what the stand-in signs, and messages that openssl cms -sign makes verify through decode and control.
#include "key_helpers.h"
#include "message_helpers.h"

#include <testsupport/files.h>

#include <algorithm>

namespace korvo::plugin::capi_test {
namespace {

class CapiMessages : public CapiTest {
protected:
    // A container with a key and a self-signed certificate stored with it; a context on it.
    SignRequest signer(const std::string& name, DWORD type = 80, const std::string& hashOid = "1.2.643.7.1.1.2.2") {
        makeContainer(type, name);
        SignRequest request;
        // The command's reply is the encoded certificate itself. With store=1 the container keeps
        // a copy too, which TheSignerCertificateMayComeFromTheContainer depends on: there the
        // message's own list lacks the signer.
        request.certificate = toBytes(controlOk("container.issue type=" + std::to_string(type) + " name=" + name +
                                                " subject=CN=" + name + " store=1"));
        // Acquired after the certificate is stored. The caller owns this reference and must hand
        // the request to releaseSigner; copying the request does not add a reference.
        request.provider = acquire(name, "", type, 0);
        request.hashOid = hashOid;
        EXPECT_NE(request.provider, 0u);
        return request;
    }
    Bytes sign(const SignRequest& request, const Bytes& content, Collected* collected = nullptr) {
        Bytes message;
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning
        // void. After a failed signing the caller goes on with whatever bytes were collected, so
        // its later checks may fail as well.
        EXPECT_EQ(signMessage(request, content, message, collected), 0u);
        return message;
    }
    // openssl cms -verify of a message file (and a content file when detached): the content it recovers.
    ToolRun opensslVerify(const std::string& message, const std::string& content = {}) const {
        // The certificates are self-signed, so -noverify skips the chain check while the signature
        // and digest are still checked. With -binary the content is not rewritten as text, which
        // keeps the recovered bytes comparable. They land beside the message, for example
        // m0af.der.out for m0af.der.
        std::vector<std::string> args{"cms",       "-verify", "-inform", "DER",  "-binary",
                                      "-noverify", "-in",     message,   "-out", message + ".out"};
        if (!content.empty()) {
            args.insert(args.end(), {"-content", content});
        }
        return openssl(args);
    }
    std::string parsed(const std::string& file) const {
        // A readable dump of the ASN.1 tree, where an indefinite length prints as l=inf and known
        // object identifiers print by name. The callers search this text instead of parsing DER
        // themselves.
        return openssl({"asn1parse", "-inform", "DER", "-in", file, "-i", "-dlimit", "8"}).out;
    }
    void releaseSigner(const SignRequest& request) { EXPECT_TRUE(capi().CryptReleaseContext(request.provider, 0)); }
};

TEST_F(CapiMessages, OpenSslVerifiesEveryShapeAndSize) {
    const SignRequest base = signer("Signer");
    // The sizes meet the edges of the 4096-byte updates. Zero bytes give a lone empty final
    // update, 4096 give a full update and then an empty final one, and 1048577 give 256 full
    // updates and a final one of a single byte. With two placements and two length forms that
    // makes 12 messages.
    for (const std::size_t size : {std::size_t(0), std::size_t(4096), std::size_t(1024 * 1024 + 1)}) {
        for (const bool detached : {false, true}) {
            for (const bool definite : {false, true}) {
                SCOPED_TRACE(testing::Message() << size << (detached ? " detached" : " attached")
                                                << (definite ? " definite" : " streamed"));
                SignRequest request = base;
                request.detached = detached;
                request.definite = definite;
                const Bytes content = patterned(size);
                Collected collected;
                const Bytes message = sign(request, content, &collected);
                // Exactly one final call, and nothing after it, lets a receiver close its output
                // on the final mark without waiting for more.
                EXPECT_EQ(collected.finals, 1);
                EXPECT_FALSE(collected.afterFinal) << "the last call is the one marked final";
                // The name encodes the shape so the twelve sets of files stay apart: m4096ds is
                // 4096 bytes, detached and streamed, and m0af is empty, attached and definite.
                const std::string name = "m" + std::to_string(size) + (detached ? "d" : "a") + (definite ? "f" : "s");
                writeWork(name + ".der", message);
                writeWork(name + ".bin", content);
                const ToolRun verified = opensslVerify(name + ".der", detached ? name + ".bin" : "");
                EXPECT_EQ(verified.exitCode, 0) << verified.out;
                EXPECT_NE(verified.out.find("Verification successful"), std::string::npos) << verified.out;
                EXPECT_TRUE(readWork(name + ".der.out") == content) << "the content OpenSSL recovers";
                const Verification own = verifyMessage(message, detached ? &content : nullptr);
                EXPECT_EQ(own.error, 0u) << own.failedAt;
                if (!detached) {
                    EXPECT_TRUE(own.content.bytes == content) << "the content through the decode callback";
                    EXPECT_EQ(own.content.finals, 1);
                }
                if (size == 4096) {
                    const std::string tree = parsed(name + ".der");
                    // Compares two truth values, so it holds in both directions: a streamed
                    // message must contain an indefinite length somewhere, and a message with a
                    // declared length must contain none, not even in an inner element.
                    EXPECT_EQ(tree.find("l=inf") != std::string::npos, !definite) << tree;
                    EXPECT_NE(tree.find(":pkcs7-signedData"), std::string::npos) << tree;
                    EXPECT_NE(tree.find(":signingTime"), std::string::npos);
                    EXPECT_NE(tree.find(":messageDigest"), std::string::npos);
                }
            }
        }
    }
    releaseSigner(base);
}

TEST_F(CapiMessages, EveryKeyFamilySigns) {
    struct Case {
        DWORD type;
        const char* hash;
    };
    // Pairs a provider type with a hash that its key accepts. A mismatched pair is refused when
    // the message is opened, as OpeningChecksTheSignersKeyHashAndCertificate shows for type 80
    // with the hash used here for type 81.
    for (const Case& c : {Case{80, "1.2.643.7.1.1.2.2"}, Case{81, "1.2.643.7.1.1.2.3"}, Case{75, "1.2.643.2.2.9"}}) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.hash);
        const SignRequest request = signer("family" + std::to_string(c.type) + c.hash, c.type, c.hash);
        // 5000 bytes take two updates, 4096 and then 904, so the hash has to carry over from one
        // update to the next for each key family.
        const Bytes content = patterned(5000);
        writeWork("family.der", sign(request, content));
        EXPECT_EQ(opensslVerify("family.der").exitCode, 0);
        EXPECT_TRUE(readWork("family.der.out") == content);
        EXPECT_EQ(verifyMessage(readWork("family.der")).error, 0u);
        releaseSigner(request);
    }
}

TEST_F(CapiMessages, MessagesOfOpenSslVerifyThroughDecodeAndControl) {
    // The key and certificate come from openssl alone, with no container involved, so what is
    // tested here is purely reading and checking. ASSERT is used because the later steps need both
    // files, and the openssl in use must offer the GOST algorithms.
    ASSERT_EQ(openssl({"genpkey", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:A", "-out", "key.pem"}).exitCode,
              0);
    ASSERT_EQ(openssl({"req", "-new", "-x509", "-key", "key.pem", "-subj", "/CN=OpenSSL signer", "-days", "30", "-out",
                       "cert.pem"})
                  .exitCode,
              0);
    const Bytes content = patterned(70000);
    writeWork("data.bin", content);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool detached;
    };
    // openssl cms -sign leaves the content out unless told -nodetach, so the detached case needs
    // no option. With -stream the content is written in pieces under indefinite lengths, which the
    // decoder has to join before hashing and before handing it on.
    const std::vector<Case> cases = {
        {"attached", {"-nodetach"}, false},
        {"streamed", {"-nodetach", "-stream"}, false},
        {"detached", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = std::string(c.name) + ".der";
        std::vector<std::string> args{"cms",      "-sign",  "-binary", "-nosmimecap", "-in", "data.bin", "-signer",
                                      "cert.pem", "-inkey", "key.pem", "-outform",    "DER", "-out",     file};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolRun signedByOpenSsl = openssl(args);
        ASSERT_EQ(signedByOpenSsl.exitCode, 0) << signedByOpenSsl.out;
        Bytes message = readWork(file);
        const Verification verified = verifyMessage(message, c.detached ? &content : nullptr);
        EXPECT_EQ(verified.error, 0u) << verified.failedAt;
        if (!c.detached) {
            EXPECT_TRUE(verified.content.bytes == content);
        }
        // One changed content byte: the content's hash no longer matches the signed one.
        Bytes changed = content;
        // A single flipped bit inside the content, far from both ends. The attached branch flips
        // the same byte: its search matches content offset 13000 and then changes the byte 10
        // further on.
        changed[13010] ^= 0x01;
        if (c.detached) {
            EXPECT_EQ(verifyMessage(message, &changed).error, CRYPT_E_HASH_VALUE);
        } else {
            // Within one piece of a streamed content too.
            const auto at =
                std::search(message.begin(), message.end(), content.begin() + 13000, content.begin() + 13064);
            // The search needs 64 consecutive content bytes in the encoded message. If a piece
            // boundary fell inside that window nothing would match, and the test stops here
            // instead of writing through the end iterator.
            ASSERT_NE(at, message.end());
            at[10] ^= 0x01;
            const Verification tampered = verifyMessage(message);
            EXPECT_EQ(tampered.error, CRYPT_E_HASH_VALUE) << tampered.failedAt;
        }
    }
}

TEST_F(CapiMessages, ChangesAndStrangersAreCaught) {
    const SignRequest request = signer("Checked");
    const Bytes content = patterned(9000);
    const Bytes message = sign(request, content);
    Bytes changed = content;
    // The last of 9000 bytes, which travels in the third update (4096, 4096, 808). A hash that
    // left out the final short update would miss this change.
    changed[8999] ^= 0x80;
    Bytes detachedMessage;
    SignRequest detached = request;
    detached.detached = true;
    ASSERT_EQ(signMessage(detached, content, detachedMessage), 0u);
    EXPECT_EQ(verifyMessage(detachedMessage, &changed).error, CRYPT_E_HASH_VALUE);
    // The same message with the right content passes, so the error above comes from the changed
    // byte and not from the detached form.
    EXPECT_EQ(verifyMessage(detachedMessage, &content).error, 0u);

    // The signature is the last element of a DER message.
    SignRequest definite = request;
    // A declared length avoids the end-of-contents octets that close a streamed message. Those
    // would follow the signature, and counting back from the end would then not be a sure way to
    // hit it.
    definite.definite = true;
    Bytes signature;
    ASSERT_EQ(signMessage(definite, content, signature), 0u);
    signature[signature.size() - 10] ^= 0x01;
    const Verification forged = verifyMessage(signature);
    // The content is untouched and its digest still matches, so the failure has to be reported as
    // a bad signature and not as CRYPT_E_HASH_VALUE.
    EXPECT_EQ(forged.error, NTE_BAD_SIGNATURE) << forged.failedAt;

    // The signer's certificate information of another certificate.
    const SignRequest stranger = signer("Stranger");
    const HCRYPTMSG decoded = capi().CryptMsgOpenToDecode(0x10001, 0, 0, 0, nullptr, nullptr);
    ASSERT_TRUE(feed(decoded, message));
    const PCCERT_CONTEXT other = capi().CertCreateCertificateContext(0x10001, stranger.certificate.data(),
                                                                     static_cast<DWORD>(stranger.certificate.size()));
    // The message is intact and fully fed, so only the certificate is wrong. The signer is looked
    // up by the given CERT_INFO, and a stranger's yields a not-found error before any verdict on
    // the signature.
    EXPECT_FALSE(capi().CryptMsgControl(decoded, 0, CMSG_CTRL_VERIFY_SIGNATURE, other->info));
    EXPECT_EQ(capi().GetLastError(), CRYPT_E_SIGNER_NOT_FOUND);
    EXPECT_TRUE(capi().CertFreeCertificateContext(other));
    EXPECT_TRUE(capi().CryptMsgClose(decoded));
    releaseSigner(request);
    releaseSigner(stranger);
}

TEST_F(CapiMessages, OpeningChecksTheSignersKeyHashAndCertificate) {
    const SignRequest request = signer("Opening");
    EXPECT_EQ(openError(request), 0u);
    SignRequest noKey = request;
    // signer made a key that opens under the default AT_KEYEXCHANGE, and the container holds none
    // under the other spec.
    noKey.spec = AT_SIGNATURE;
    EXPECT_EQ(openError(noKey), NTE_NO_KEY) << "the back end retries with AT_SIGNATURE on this";
    SignRequest wideHash = request;
    // This hash is accepted for a type 81 key in EveryKeyFamilySigns, but the key here is of type
    // 80. The error is the same as for an algorithm that is not supported at all.
    wideHash.hashOid = "1.2.643.7.1.1.2.3";
    EXPECT_EQ(openError(wideHash), NTE_BAD_ALGID);
    SignRequest unknownHash = request;
    unknownHash.hashOid = "2.16.840.1.101.3.4.2.1";
    EXPECT_EQ(openError(unknownHash), NTE_BAD_ALGID);
    // Another key's certificate names the signer.
    makeContainer(80, "Foreign");
    SignRequest foreign = request;
    // The subject equals the real signer's, but the key behind the certificate is that of the
    // Foreign container. The refusal shows that the certificate's public key is compared with the
    // provider's key, so a matching name is not enough.
    foreign.certificate = toBytes(controlOk("container.issue type=80 name=Foreign subject=CN=Opening serial=77"));
    EXPECT_EQ(openError(foreign), NTE_BAD_PUBLIC_KEY);

    makeContainer(80, "Locked", "pin=2468");
    SignRequest locked;
    locked.certificate = toBytes(controlOk("container.issue type=80 name=Locked subject=CN=Locked pin=2468 store=1"));
    locked.provider = acquire("Locked", "", 80, 0);
    // A missing PIN shows up when the message is opened, before any content is fed. Once the PIN
    // is presented on the same handle the unlocked state stays with that context, so the identical
    // request then opens.
    EXPECT_EQ(openError(locked), SCARD_W_CARD_NOT_AUTHENTICATED);
    BYTE pin[] = "2468";
    ASSERT_TRUE(capi().CryptSetProvParam(locked.provider, PP_KEYEXCHANGE_PIN, pin, 0));
    EXPECT_EQ(openError(locked), 0u);
    releaseSigner(locked);

    // Structure checks.
    CMSG_SIGNER_ENCODE_INFO signerInfo{};
    signerInfo.size = sizeof signerInfo;
    CMSG_SIGNED_ENCODE_INFO info{};
    info.size = sizeof info;
    // A count of 2 over a single empty entry, which must be refused without producing a handle.
    info.signerCount = 2;
    info.signers = &signerInfo;
    Collected out;
    CMSG_STREAM_INFO stream = collector(out);
    EXPECT_EQ(capi().CryptMsgOpenToEncode(0x10001, 0, CMSG_SIGNED, &info, nullptr, &stream), nullptr);
    EXPECT_EQ(capi().GetLastError(), E_INVALIDARG);
    // The same unacceptable info with another message type gives the type's error, so the message
    // type is judged before the structure.
    EXPECT_EQ(capi().CryptMsgOpenToEncode(0x10001, 0, CMSG_DATA, &info, nullptr, &stream), nullptr);
    EXPECT_EQ(capi().GetLastError(), CRYPT_E_INVALID_MSG_TYPE);
    releaseSigner(request);
}

TEST_F(CapiMessages, TheSignerCertificateMayComeFromTheContainer) {
    SignRequest request = signer("Stored");
    const SignRequest listed = signer("Listed");
    // The list holds another certificate; the container's own copy has the signer's issuer and serial.
    request.listed = {listed.certificate};
    Bytes message;
    ASSERT_EQ(signMessage(request, patterned(10), message), 0u);
    const Verification verified = verifyMessage(message);
    // Signing found the certificate in the container, but the message carries only what was
    // listed. The recipient therefore cannot obtain the signer's certificate from it, and
    // verification stops at that step.
    EXPECT_EQ(verified.error, CRYPT_E_NOT_FOUND) << "the message carries only the listed certificate";
    EXPECT_EQ(verified.failedAt, "signer certificate");
    // A container without a certificate, and a list without the signer's.
    makeContainer(80, "Bare");
    SignRequest bare = listed;
    bare.provider = acquire("Bare", "", 80, 0);
    // Issued without store=1, so the container holds the key but no certificate. With the signer
    // missing from the list as well, neither place can supply it and opening fails.
    bare.certificate = toBytes(controlOk("container.issue type=80 name=Bare subject=CN=Bare"));
    bare.listed = {listed.certificate};
    EXPECT_EQ(openError(bare), CRYPT_E_SIGNER_NOT_FOUND);
    releaseSigner(bare);
    releaseSigner(listed);
    releaseSigner(request);
}

TEST_F(CapiMessages, UpdatesAfterTheEndOrBeyondTheDeclaredLengthFail) {
    const SignRequest request = signer("Updates");
    const Bytes content = patterned(100);
    // One byte less and one byte more than the 100 that are fed. With 99 declared the update
    // overruns the length; with 101 the final mark arrives one byte short. Both end the message
    // for good, so even an empty final update fails afterwards.
    for (const DWORD declared : {DWORD(99), DWORD(101)}) {
        Collected out;
        CMSG_STREAM_INFO stream = collector(out, declared);
        const EncodingMessage message(request, &stream, 0);
        ASSERT_NE(message.handle(), nullptr);
        const BOOL updated = capi().CryptMsgUpdate(message.handle(), content.data(), 100, 1);
        EXPECT_FALSE(updated) << declared;
        EXPECT_EQ(capi().GetLastError(), CRYPT_E_MSG_ERROR);
        EXPECT_FALSE(capi().CryptMsgUpdate(message.handle(), nullptr, 0, 1));
        EXPECT_EQ(capi().GetLastError(), CRYPT_E_MSG_ERROR) << "the message is dead";
    }
    Collected out;
    CMSG_STREAM_INFO stream = collector(out);
    const EncodingMessage message(request, &stream, 0);
    DWORD size = 0;
    // Even the message type cannot be asked for while encoding is under way.
    EXPECT_FALSE(capi().CryptMsgGetParam(message.handle(), CMSG_TYPE_PARAM, 0, nullptr, &size));
    EXPECT_EQ(capi().GetLastError(), CRYPT_E_STREAM_MSG_NOT_READY);
    ASSERT_TRUE(capi().CryptMsgUpdate(message.handle(), content.data(), 100, 1));
    // After the final update one more byte is refused, marked final or not. The callback must not
    // hear of it: finals stays at 1 and the collected bytes still verify.
    EXPECT_FALSE(capi().CryptMsgUpdate(message.handle(), content.data(), 1, 0));
    EXPECT_EQ(capi().GetLastError(), CRYPT_E_MSG_ERROR);
    EXPECT_EQ(out.finals, 1);
    EXPECT_EQ(verifyMessage(out.bytes).error, 0u) << "a refused update leaves the message whole";

    // A callback that refuses its bytes kills the message.
    Collected refusing;
    refusing.refuse = true;
    CMSG_STREAM_INFO refused = collector(refusing);
    const EncodingMessage dead(request, &refused, 0);
    EXPECT_FALSE(capi().CryptMsgUpdate(dead.handle(), content.data(), 100, 0));
    // The first failure names the cause, the callback's refusal to take the bytes. Later calls
    // give only the general message error, so a caller has to keep the first one.
    EXPECT_EQ(capi().GetLastError(), ERROR_WRITE_FAULT);
    EXPECT_FALSE(capi().CryptMsgUpdate(dead.handle(), content.data(), 100, 1));
    EXPECT_EQ(capi().GetLastError(), CRYPT_E_MSG_ERROR);

    // The user's cancel in the provider's dialog, as only a rule produces it.
    controlOk("fail CryptMsgUpdate error=1223 when=final");
    Collected cancelled;
    CMSG_STREAM_INFO cancelStream = collector(cancelled);
    const EncodingMessage cancelling(request, &cancelStream, 0);
    EXPECT_TRUE(capi().CryptMsgUpdate(cancelling.handle(), content.data(), 100, 0));
    EXPECT_FALSE(capi().CryptMsgUpdate(cancelling.handle(), nullptr, 0, 1));
    EXPECT_EQ(capi().GetLastError(), 1223u);

    // Closing null succeeds, so cleanup code may close a handle that was never opened, whereas a
    // pointer that is not a message handle is refused.
    EXPECT_TRUE(capi().CryptMsgClose(nullptr));
    int notAMessage = 0;
    EXPECT_FALSE(capi().CryptMsgClose(&notAMessage));
    EXPECT_EQ(capi().GetLastError(), ERROR_INVALID_HANDLE);
    releaseSigner(request);
}

TEST_F(CapiMessages, DecodingRefusesWhatIsNotASignedMessage) {
    const auto decodeError = [](const Bytes& bytes) {
        const HCRYPTMSG message = capi().CryptMsgOpenToDecode(0x10001, 0, 0, 0, nullptr, nullptr);
        // The error is fetched before CryptMsgClose, which could otherwise overwrite it.
        const DWORD error = feed(message, bytes) ? 0 : capi().GetLastError();
        capi().CryptMsgClose(message);
        return error;
    };
    EXPECT_EQ(decodeError(toBytes("not a message at all")), CRYPT_E_ASN1_BADTAG);
    // No bytes still means one empty final update through feed, so the decoder has to judge an
    // empty message and does not simply keep waiting.
    EXPECT_EQ(decodeError({}), CRYPT_E_ASN1_BADTAG);
    writeWork("plain.bin", toBytes("plain data"));
    // A well-formed CMS structure of the plain data type: its tags parse, so the refusal must be
    // about the message type and not about the encoding.
    ASSERT_EQ(openssl({"cms", "-data_create", "-in", "plain.bin", "-outform", "DER", "-out", "data.der"}).exitCode, 0);
    EXPECT_EQ(decodeError(readWork("data.der")), CRYPT_E_INVALID_MSG_TYPE);

    const SignRequest request = signer("Decoded");
    const Bytes message = sign(request, patterned(5000));
    EXPECT_EQ(decodeError(Bytes(message.begin(), message.end() - 3)), CRYPT_E_ASN1_BADTAG) << "truncated";
    Bytes trailing = message;
    // One byte beyond a complete message is an error too, so trailing data is not silently
    // dropped.
    trailing.push_back(0x00);
    EXPECT_EQ(decodeError(trailing), CRYPT_E_ASN1_BADTAG);

    // Parameters and the message store wait for the final update; the signature check for the detached
    // content's final update too.
    SignRequest detached = request;
    detached.detached = true;
    const Bytes content = patterned(300);
    Bytes signature;
    ASSERT_EQ(signMessage(detached, content, signature), 0u);
    const HCRYPTMSG decoded = capi().CryptMsgOpenToDecode(0x10001, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr);
    ASSERT_TRUE(capi().CryptMsgUpdate(decoded, signature.data(), 100, 0));
    DWORD size = 0;
    EXPECT_FALSE(capi().CryptMsgGetParam(decoded, CMSG_CERT_COUNT_PARAM, 0, nullptr, &size));
    EXPECT_EQ(capi().GetLastError(), CRYPT_E_STREAM_MSG_NOT_READY);
    EXPECT_EQ(capi().CertOpenStore(reinterpret_cast<const char*>(1), 0x10001, 0, 0, decoded), nullptr);
    EXPECT_EQ(capi().GetLastError(), CRYPT_E_STREAM_MSG_NOT_READY);
    // A detached message takes two final updates, the first ending the signature's bytes and the
    // second ending the content. Between them the signer can be named but not yet checked. The
    // content then goes in as 200 and 100 bytes to make up the 300 that were signed.
    ASSERT_TRUE(capi().CryptMsgUpdate(decoded, signature.data() + 100, static_cast<DWORD>(signature.size() - 100), 1));
    const PCCERT_CONTEXT certificate = capi().CertCreateCertificateContext(
        0x10001, request.certificate.data(), static_cast<DWORD>(request.certificate.size()));
    EXPECT_FALSE(capi().CryptMsgControl(decoded, 0, CMSG_CTRL_VERIFY_SIGNATURE, certificate->info));
    EXPECT_EQ(capi().GetLastError(), CRYPT_E_STREAM_MSG_NOT_READY);
    ASSERT_TRUE(capi().CryptMsgUpdate(decoded, content.data(), 200, 0));
    ASSERT_TRUE(capi().CryptMsgUpdate(decoded, content.data() + 200, 100, 1));
    EXPECT_TRUE(capi().CryptMsgControl(decoded, 0, CMSG_CTRL_VERIFY_SIGNATURE, certificate->info));
    EXPECT_FALSE(capi().CryptMsgUpdate(decoded, content.data(), 1, 1));
    EXPECT_EQ(capi().GetLastError(), CRYPT_E_MSG_ERROR) << "the content is complete";
    EXPECT_TRUE(capi().CertFreeCertificateContext(certificate));
    EXPECT_TRUE(capi().CryptMsgClose(decoded));
    releaseSigner(request);
}

TEST_F(CapiMessages, ParametersOfADecodedMessage) {
    const SignRequest request = signer("Params");
    SignRequest definite = request;
    definite.definite = true;
    const Bytes content = toBytes("short content");
    Bytes message;
    ASSERT_EQ(signMessage(definite, content, message), 0u);
    const HCRYPTMSG decoded = capi().CryptMsgOpenToDecode(0x10001, 0, 0, 0, nullptr, nullptr);
    ASSERT_TRUE(feed(decoded, message));
    const auto param = [&](DWORD id, DWORD index) {
        return sized([&](BYTE* out, DWORD* size) { return capi().CryptMsgGetParam(decoded, id, index, out, size); });
    };
    const auto dword = [&](DWORD id) {
        const Bytes bytes = param(id, 0);
        DWORD value = 0;
        EXPECT_EQ(bytes.size(), 4u);
        // The value arrives as raw bytes, so it is copied into a DWORD instead of being read
        // through a cast pointer.
        std::copy(bytes.begin(), bytes.end(), reinterpret_cast<BYTE*>(&value));
        return value;
    };
    EXPECT_EQ(dword(CMSG_TYPE_PARAM), CMSG_SIGNED);
    EXPECT_EQ(dword(CMSG_SIGNER_COUNT_PARAM), 1u);
    EXPECT_EQ(dword(CMSG_CERT_COUNT_PARAM), 1u);
    EXPECT_TRUE(param(CMSG_CERT_PARAM, 0) == request.certificate);
    EXPECT_TRUE(param(CMSG_CONTENT_PARAM, 0) == content);
    EXPECT_EQ(param(CMSG_ENCRYPTED_DIGEST, 0).size(), 64u);
    const Bytes hash = param(CMSG_SIGNER_HASH_ALGORITHM_PARAM, 0);
    EXPECT_STREQ(reinterpret_cast<const CRYPT_ALGORITHM_IDENTIFIER*>(hash.data())->oid, "1.2.643.7.1.1.2.2");
    // The bytes are read in place as a CERT_INFO, so info has to outlive signerInfo.
    const Bytes info = param(CMSG_SIGNER_CERT_INFO_PARAM, 0);
    const auto* signerInfo = reinterpret_cast<const CERT_INFO*>(info.data());
    const PCCERT_CONTEXT certificate = capi().CertCreateCertificateContext(
        0x10001, request.certificate.data(), static_cast<DWORD>(request.certificate.size()));
    EXPECT_TRUE(
        Bytes(signerInfo->issuer.data, signerInfo->issuer.data + signerInfo->issuer.length) ==
        Bytes(certificate->info->issuer.data, certificate->info->issuer.data + certificate->info->issuer.length));
    EXPECT_TRUE(Bytes(signerInfo->serialNumber.data, signerInfo->serialNumber.data + signerInfo->serialNumber.length) ==
                Bytes(certificate->info->serialNumber.data,
                      certificate->info->serialNumber.data + certificate->info->serialNumber.length))
        << "little-endian, as the certificate's own";
    // A CMS signer is identified by issuer and serial number only, so the remaining certificate
    // fields come back empty. This partial CERT_INFO serves to look up the full certificate.
    EXPECT_EQ(signerInfo->subject.length, 0u);
    EXPECT_EQ(signerInfo->extensionCount, 0u);
    expectFlat(info, {signerInfo->issuer.data, signerInfo->serialNumber.data});
    EXPECT_TRUE(capi().CertFreeCertificateContext(certificate));

    DWORD size = 0;
    // With one signer and one certificate, index 1 is the first one past the end. An unknown
    // parameter id gives a different error, so a caller can tell the end of a list from an
    // unsupported question.
    EXPECT_FALSE(capi().CryptMsgGetParam(decoded, CMSG_SIGNER_CERT_INFO_PARAM, 1, nullptr, &size));
    EXPECT_EQ(capi().GetLastError(), CRYPT_E_INVALID_INDEX);
    EXPECT_FALSE(capi().CryptMsgGetParam(decoded, CMSG_CERT_PARAM, 1, nullptr, &size));
    EXPECT_EQ(capi().GetLastError(), CRYPT_E_INVALID_INDEX);
    EXPECT_FALSE(capi().CryptMsgGetParam(decoded, 999, 0, nullptr, &size));
    EXPECT_EQ(capi().GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(capi().CryptMsgControl(decoded, 0, 99, nullptr));
    EXPECT_EQ(capi().GetLastError(), CRYPT_E_CONTROL_TYPE);
    EXPECT_TRUE(capi().CryptMsgClose(decoded));
    releaseSigner(request);
}

TEST_F(CapiMessages, EmptyAttachedContentReachesTheCallbackOnce) {
    const SignRequest request = signer("Empty");
    for (const bool definite : {false, true}) {
        SignRequest shaped = request;
        shaped.definite = definite;
        const Verification verified = verifyMessage(sign(shaped, {}));
        EXPECT_EQ(verified.error, 0u) << verified.failedAt;
        // Empty content still produces one call, with no bytes and the final mark. Without it a
        // receiver waiting for the final call would never learn that the content had ended.
        EXPECT_EQ(verified.content.calls, 1);
        EXPECT_EQ(verified.content.finals, 1);
        EXPECT_TRUE(verified.content.bytes.empty());
    }
    // A detached message read without its content: the content is empty, and the signature is not over it.
    SignRequest detached = request;
    detached.detached = true;
    const Verification missing = verifyMessage(sign(detached, patterned(10)));
    EXPECT_EQ(missing.error, CRYPT_E_HASH_VALUE);
    EXPECT_EQ(missing.content.finals, 1);
    releaseSigner(request);
}

TEST_F(CapiMessages, TheMessageStoreHoldsTheCarriedCertificatesInOrder) {
    SignRequest request = signer("Ordered");
    const SignRequest first = signer("First");
    // The signer is deliberately second, so the order checks below cannot pass by putting it
    // first, and verification has to find it by its identity and not by its position.
    request.listed = {first.certificate, request.certificate};
    const Bytes message = sign(request, patterned(3));
    const HCRYPTMSG decoded = capi().CryptMsgOpenToDecode(0x10001, 0, 0, 0, nullptr, nullptr);
    ASSERT_TRUE(feed(decoded, message));
    const HCERTSTORE store = capi().CertOpenStore(reinterpret_cast<const char*>(1), 0x10001, 0, 0, decoded);
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(capi().CryptMsgClose(decoded)) << "the store outlives the message";
    std::vector<Bytes> found;
    PCCERT_CONTEXT element = nullptr;
    // Passing the previous element back releases it, as in the Windows API, so running the loop
    // until null leaves no context to free. The encoded bytes are copied out because the element
    // is gone after the next call.
    while ((element = capi().CertEnumCertificatesInStore(store, element)) != nullptr) {
        found.emplace_back(element->encoded, element->encoded + element->encodedLength);
    }
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(found[0] == first.certificate);
    EXPECT_TRUE(found[1] == request.certificate);
    EXPECT_TRUE(capi().CertCloseStore(store, 0));
    EXPECT_EQ(verifyMessage(message).error, 0u);
    releaseSigner(first);
    releaseSigner(request);
}

}  // namespace
}  // namespace korvo::plugin::capi_test
