/*
 * Creates GOST keys through OpenSSL's "gost" engine, carries them as PEM, computes digests, signs
 * and verifies with them, and runs commands with their output captured. A KeyKind selects the
 * algorithm and parameter set for a new key, which the other helpers then take as a plain
 * EVP_PKEY. The engine has to be available before a key is generated; softwareKeyPem arranges that
 * itself by creating and releasing a ProductEngine around the work. Failures are reported by an
 * empty string, a null key or false, so callers must check results before using them.
 */
#include "gost_tools.h"

#include "product_engine.h"

#include "testsupport/child_process.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

#include <openssl/engine.h>
#include <openssl/pem.h>

namespace rtengine_test {
namespace {

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The memory still belongs to the BIO, so the text is copied out; a length of zero or less gives
// an empty string.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, length > 0 ? static_cast<std::size_t>(length) : 0);
}

const unsigned char* bytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

const std::vector<KeyKind> keyKinds = {
    {"gost2001", NID_id_GostR3410_2001, "A", "gost2001", "md_gost94"},
    {"gost2012_256", NID_id_GostR3410_2012_256, "A", "gost2012_256", "md_gost12_256"},
    {"gost2012_512", NID_id_GostR3410_2012_512, "A", "gost2012_512", "md_gost12_512"},
};

// Finds the engine by its id and returns a null key when it isn't registered, so the caller has to
// load it first.
Key generateKey(const KeyKind& kind) {
    std::unique_ptr<ENGINE, decltype(&ENGINE_free)> gost(ENGINE_by_id("gost"), ENGINE_free);
    if (!gost) {
        return {nullptr, EVP_PKEY_free};
    }
    KeyContext context(EVP_PKEY_CTX_new_id(kind.keyType, gost.get()), EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    // The order matters: the parameter set can be given only after the init, and the key is
    // generated from it.
    if (!context || EVP_PKEY_keygen_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_ctrl_str(context.get(), "paramset", kind.paramset) <= 0 ||
        EVP_PKEY_keygen(context.get(), &key) <= 0) {
        return {nullptr, EVP_PKEY_free};
    }
    return {key, EVP_PKEY_free};
}

std::string softwareKeyPem(const KeyKind& kind) {
    ProductEngine engine;
    const Outcome created = engine.create();
    if (created.failed != Step::None) {
        engine.tidyFailedCreate(created);
        return {};
    }
    // The text is made while the engine is still up, and the temporary key is gone at the end of
    // this statement, before the release. If the release fails, the PEM is dropped and the result
    // is empty.
    const std::string pem = privateKeyPem(generateKey(kind).get());
    return engine.release().failed == Step::None ? pem : std::string();
}

std::string privateKeyPem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()), BIO_free);
    // No cipher and no password are given, so the private key is written unencrypted.
    if (!PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)) {
        return {};
    }
    return bioText(bio.get());
}

std::string publicKeyPem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!PEM_write_bio_PUBKEY(bio.get(), key)) {
        return {};
    }
    return bioText(bio.get());
}

// The BIO reads straight from the string without copying it. Text that can't be parsed gives a
// null key.
Key readPrivateKey(const std::string& pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    return {PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free};
}

// Returns raw bytes, not hex. A null md, as an unavailable algorithm would give, leads to an empty
// result.
std::string digest(const EVP_MD* md, const std::string& data) {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (md == nullptr || !EVP_Digest(data.data(), data.size(), value, &length, md, nullptr)) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(value), length);
}

std::string sign(EVP_PKEY* key, const EVP_MD* md, const std::string& data) {
    DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t length = 0;
    // The first final call has no buffer and only reports the largest size; the second writes the
    // signature and sets the true length, to which the string is then cut.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, md, nullptr, key) <= 0 ||
        EVP_DigestSignUpdate(context.get(), data.data(), data.size()) <= 0 ||
        EVP_DigestSignFinal(context.get(), nullptr, &length) <= 0) {
        return {};
    }
    std::string signature(length, '\0');
    if (EVP_DigestSignFinal(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length) <= 0) {
        return {};
    }
    signature.resize(length);
    return signature;
}

bool verify(EVP_PKEY* key, const EVP_MD* md, const std::string& data, const std::string& signature) {
    DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Only 1 means a valid signature. A mismatch (0) and an error (negative) both come out as
    // false.
    return context && EVP_DigestVerifyInit(context.get(), nullptr, md, nullptr, key) > 0 &&
           EVP_DigestVerify(context.get(), bytes(signature), signature.size(), bytes(data), data.size()) == 1;
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string result;
    // The unsigned type keeps the shift from going negative for bytes above 0x7F: 0xD3 gives 13
    // and 3, so "d3".
    for (const unsigned char c : bytes) {
        result += digits[c >> 4];
        result += digits[c & 0x0F];
    }
    return result;
}

std::string patternBytes(std::size_t size) {
    std::string result(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // Repeatable data without a 256-byte period: the first part alone repeats every 256 bytes,
        // but i / 251 shifts it. Byte 0 is 0, while byte 256 is 1, so swapped or repeated blocks
        // show up.
        result[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    }
    return result;
}

CommandResult runCommand(const std::string& program, const std::vector<std::string>& args) {
    namespace testsupport = korvo::plugin::testsupport;
    // Both streams go to files in this folder, so it must live until they have been read.
    const testsupport::TempDir folder;
    testsupport::ChildOptions streams{folder.path() / "output"};
    streams.errorsToOutput = false;
    streams.errors = folder.path() / "errors";
    streams.noInput = true;
    testsupport::ChildProcess child;
    CommandResult result;
    if (child.start(program, args, {}, streams) != 0) {
        result.errors = "cannot start " + program;
        return result;
    }
    // Waiting comes before reading, otherwise the files could still be incomplete.
    result.exitCode = child.wait().exitCode;
    result.output = testsupport::readFile(streams.output);
    result.errors = testsupport::readFile(streams.errors);
    return result;
}

}  // namespace rtengine_test
