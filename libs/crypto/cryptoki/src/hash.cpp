/*
 * Computes a GOST digest of a stream on the token and, when a certificate is given, signs that
 * digest with the certificate's private key. Both happen in create(): it checks the token's
 * mechanisms, opens a session, feeds the data in blocks, then finds the certificate, logs in and
 * signs. The results stay in the object, so sign() only hands out what an earlier create() made.
 * Two tables keyed by the digest algorithm's OID choose the mechanisms, and an algorithm must
 * appear in both.
 */
#include "cryptoki/hash.h"

#include "crypto_core/device.h"
#include "cryptoki/checked.h"
#include "cryptoki/i_cryptoki.h"
#include "cryptoki/token.h"
#include "cryptoki/tools.h"
#include "session_tools.h"

#include "crypto_core/i_certificate.h"
#include "crypto_core/public_key.h"
#include "process/crypto_exception.h"
#include "process/exception.h"

#include <algorithm>
#include <array>
#include <istream>
#include <mutex>
#include <utility>
#include <vector>

namespace korvo::plugin::cryptoki {

namespace internal {
namespace {

// The GOST extension's vendor-defined mechanisms.
constexpr CK_MECHANISM_TYPE mechanism_gost_r3411_2012_256 = 0xD4321012UL;
constexpr CK_MECHANISM_TYPE mechanism_gost_r3411_2012_512 = 0xD4321013UL;
constexpr CK_MECHANISM_TYPE mechanism_gost_r3410_2012_512 = 0xD4321006UL;

// The mechanism points at the parameter's bytes without copying them, so they must outlive the
// tables below. The cast is needed because pParameter is not a pointer to const.
CK_MECHANISM digestMechanism(CK_MECHANISM_TYPE type, boost::string_view parameter) {
    return CK_MECHANISM{type, const_cast<char*>(parameter.data()), static_cast<CK_ULONG>(parameter.size())};
}

}  // namespace

const std::map<std::string, CK_MECHANISM> hash_mechanisms = {
    {"1.2.643.2.2.9", digestMechanism(CKM_GOSTR3411, constant::parameters_gost_r3411_1994)},
    {"1.2.643.7.1.1.2.2", digestMechanism(mechanism_gost_r3411_2012_256, constant::parameters_gost_r3411_2012_256)},
    {"1.2.643.7.1.1.2.3", digestMechanism(mechanism_gost_r3411_2012_512, constant::parameters_gost_r3411_2012_512)},
};

// Has the same keys as hash_mechanisms: the OID is that of the digest, and the value is the
// mechanism that signs such a digest. The first two digests share one signature mechanism.
const std::map<std::string, CK_MECHANISM_TYPE> signature_mechanisms = {
    {"1.2.643.2.2.9", CKM_GOSTR3410},
    {"1.2.643.7.1.1.2.2", CKM_GOSTR3410},
    {"1.2.643.7.1.1.2.3", mechanism_gost_r3410_2012_512},
};

}  // namespace internal

namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

// The digest is fed to the token in blocks of this size through one buffer.
constexpr std::size_t blockSize = 4096;

// Takes the location as an argument so that the exception names the place of the refusal; the
// macro below captures it at the point of use.
[[noreturn]] void unsupported(const std::string& text, const boost::source_location& site) {
    const CryptoException e(CryptoErrors::MechanismNotSupported);
    plugin::exception::setValue(e, text);
    e << plugin::exception::Message_(text);
    boost::throw_exception(e, site);
}

#define KORVO_HASH_UNSUPPORTED(text) unsupported((text), ::boost::source_location(__FILE__, __LINE__, __func__))

bool offered(const std::vector<CK_MECHANISM_TYPE>& mechanisms, CK_MECHANISM_TYPE type) {
    return std::find(mechanisms.begin(), mechanisms.end(), type) != mechanisms.end();
}

// The token's mechanisms for the slot: a count call, then a list call.
std::vector<CK_MECHANISM_TYPE> mechanisms(ICryptoki& library, CK_SLOT_ID slot) {
    CK_ULONG count = 0;
    KORVO_CRYPTOKI_CHECK(library.C_GetMechanismList(slot, nullptr, &count));
    if (count == 0) {
        KORVO_HASH_UNSUPPORTED("Нет механизмов.");
    }
    std::vector<CK_MECHANISM_TYPE> list(count);
    KORVO_CRYPTOKI_CHECK(library.C_GetMechanismList(slot, list.data(), &count));
    // The second call may report fewer entries than the first. The list is cut to that number, so
    // no zero-filled tail is mistaken for a mechanism.
    list.resize(std::min<CK_ULONG>(count, list.size()));
    return list;
}

}  // namespace

Hash::Hash(boost::shared_ptr<Device> device, boost::shared_ptr<crypto::ICertificate> certificate,
           boost::string_view algorithm)
    : device(std::move(device)), certificate(std::move(certificate)), algorithm(algorithm) {}

Hash::~Hash() = default;

std::string Hash::create(std::istream& data) {
    const auto library = internal::requireLibrary(device.get());
    const auto list = mechanisms(*library, device->slot);

    const auto digestEntry = internal::hash_mechanisms.find(algorithm);
    if (digestEntry == internal::hash_mechanisms.end()) {
        KORVO_HASH_UNSUPPORTED("Механизм хэширования для алгоритма " + algorithm + " не поддерживается");
    }
    // A copy of the table's entry, so that clearing the parameter for one model leaves the shared
    // table unchanged for other tokens.
    CK_MECHANISM digestMechanism = digestEntry->second;
    // This token refuses the digest mechanism with a parameter.
    if (device->model == "ESMARTToken GOST") {
        digestMechanism.pParameter = nullptr;
        digestMechanism.ulParameterLen = 0;
    }
    if (!offered(list, digestMechanism.mechanism)) {
        KORVO_HASH_UNSUPPORTED("Отсутствуют поддерживаемые механизмы хеширования для алгоритма " + algorithm);
    }
    // Checked with or without a certificate, before a session is opened or any data is read.
    const auto signatureEntry = internal::signature_mechanisms.find(algorithm);
    if (signatureEntry == internal::signature_mechanisms.end()) {
        KORVO_HASH_UNSUPPORTED("Механизм подписи для алгоритма " + algorithm + " не поддерживается");
    }
    CK_MECHANISM signatureMechanism{signatureEntry->second, nullptr, 0};
    if (!offered(list, signatureMechanism.mechanism)) {
        KORVO_HASH_UNSUPPORTED("Отсутствуют поддерживаемые механизмы подписи для алгоритма " + algorithm);
    }

    // A digest without a signature needs no login, and so no turn on the device.
    const auto lock = certificate ? internal::exclusive(*device) : process::TokenTurn();
    // Locals are destroyed in reverse order: the login guard goes first, then this session, and
    // the turn on the device last. Declaring them in another order would let another operation in
    // before this one has finished.
    const internal::OpenSession session(*library, *device);
    KORVO_CRYPTOKI_CHECK(library->C_DigestInit(session.handle, &digestMechanism));
    std::array<char, blockSize> buffer{};
    while (data.good()) {
        data.read(buffer.data(), buffer.size());
        // The last block is usually short, so the count comes from the stream: 5000 bytes arrive
        // as 4096 and then 904, after which the end of the data stops the loop.
        const auto read = static_cast<CK_ULONG>(data.gcount());
        KORVO_CRYPTOKI_CHECK(
            library->C_DigestUpdate(session.handle, reinterpret_cast<CK_BYTE_PTR>(buffer.data()), read));
    }
    // Reaching the end sets eofbit and failbit, which is normal here; only badbit means that
    // reading itself failed.
    if (data.bad()) {
        plugin::exception::ApplicationException failure(plugin::exception::ApplicationErrors::generalError);
        plugin::exception::setValue(failure, "hash: the data could not be read");
        KORVO_THROW(failure);
    }
    CK_ULONG length = 0;
    // With a null buffer the token only reports the length and keeps the digest operation open;
    // the second call fetches the value and ends it.
    KORVO_CRYPTOKI_CHECK(library->C_DigestFinal(session.handle, nullptr, &length));
    std::string value(length, '\0');
    KORVO_CRYPTOKI_CHECK(library->C_DigestFinal(
        session.handle, value.empty() ? nullptr : reinterpret_cast<CK_BYTE_PTR>(&value[0]), &length));
    value.resize(std::min<CK_ULONG>(length, value.size()));
    digest = value;
    if (!certificate) {
        return digest;
    }

    // Looked up before the login, so a certificate missing from the token is reported without
    // asking for the PIN.
    if (internal::findBySerial(*library, session.handle, *certificate).empty()) {
        KORVO_THROW(CryptoException(CryptoErrors::CertificateNotInStore));
    }
    const internal::LoggedIn user(*library, session.handle, lock);
    // The PIN prompt is the token base's service: a module of another kind cannot log in.
    const auto* owner = internal::owner(*device);
    if (owner == nullptr || !owner->login(*device, session.handle)) {
        KORVO_THROW(CryptoException(CryptoErrors::TokenLoginFailed));
    }
    // Must follow the login: a token shows private objects only to a logged-in session.
    const CK_OBJECT_HANDLE key =
        internal::signingKeyPair(*library, session.handle, *certificate, CryptoErrors::PrivateKeyNotFound).privateKey;
    KORVO_CRYPTOKI_CHECK(library->C_SignInit(session.handle, &signatureMechanism, key));
    CK_BYTE_PTR input = digest.empty() ? nullptr : reinterpret_cast<CK_BYTE_PTR>(&digest[0]);
    CK_ULONG signatureLength = 0;
    // As with the digest, a null buffer asks only for the size and leaves the operation active, so
    // one C_SignInit serves both C_Sign calls.
    KORVO_CRYPTOKI_CHECK(library->C_Sign(session.handle, input, digest.size(), nullptr, &signatureLength));
    std::string made(signatureLength, '\0');
    KORVO_CRYPTOKI_CHECK(library->C_Sign(session.handle, input, digest.size(),
                                         made.empty() ? nullptr : reinterpret_cast<CK_BYTE_PTR>(&made[0]),
                                         &signatureLength));
    // The second call says how many bytes the signature really has.
    made.resize(std::min<CK_ULONG>(signatureLength, made.size()));
    // The token gives the value most significant byte first; GOST signature values travel the other way round.
    std::reverse(made.begin(), made.end());
    signature = made;
    return digest;
}

// Does no work on the token; the value comes from a create() call made with a certificate.
std::string Hash::sign() {
    return signature;
}

bool Hash::verify(boost::string_view /*signature*/) {
    return false;
}

}  // namespace korvo::plugin::cryptoki
