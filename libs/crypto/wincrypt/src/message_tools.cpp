/*
 * Verifies signed messages with the CryptMsg functions and proves that a private key can sign.
 * Verification works on one message handle in a fixed order: feed the signature, find the signer's
 * certificate inside the message, feed the detached content if there is any, then check the
 * signature. Input is read in blocks, and decoded output goes through a callback into a stream
 * that drops it. A private key is handed out only after a trial signature has succeeded.
 */
#include "wincrypt/message_tools.h"

#include "backend_internal.h"
#include "block_reader.h"
#include "crypto_core/i_certificate.h"
#include "crypto_core/i_private_key.h"
#include "process/crypto_exception.h"
#include "process/exception.h"
#include "wincrypt/certificate.h"
#include "wincrypt/hash.h"
#include "wincrypt/private_key.h"
#include "wincrypt/scoped_handle.h"
#include "wincrypt/tools.h"
#include "wincrypt/wincrypt_api.h"
#include "wincrypt/wincrypt_ex.h"

#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>

#include <sstream>
#include <streambuf>

namespace korvo::plugin::wincrypt::tools {
namespace {

using crypto::exception::CryptoErrors;
using crypto::exception::CryptoException;

// Takes the content that the library decodes and keeps none of it, so that verifying an attached signature of any
// size needs constant memory.
class DiscardingBuffer : public std::streambuf {
protected:
    // Returning eof would set the stream's badbit and make writeDecoded() report failure, so even
    // an eof argument is mapped to another value.
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    // Claims the full count, since a smaller number would count as a failed write.
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// Callback for the decoder; argument is the stream pointer stored in CMSG_STREAM_INFO. A result of
// 0 tells the library to stop decoding.
BOOL writeDecoded(const void* argument, BYTE* data, DWORD length, BOOL) {
    auto* out = static_cast<std::ostream*>(const_cast<void*>(argument));
    out->write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
    return out->fail() ? 0 : 1;
}

[[noreturn]] void unreadable() {
    exception::ApplicationException failure(exception::ApplicationErrors::generalError);
    exception::setValue(failure, "message: the data could not be read");
    KORVO_THROW(failure);
}

}  // namespace

// Throws when the message has no signer with this index, so callers can use the result as
// CERT_INFO without a null check.
Buffer certInfo(::HCRYPTMSG message, DWORD signerIndex) {
    Buffer info = CryptMsgGetParamEx(message, CMSG_SIGNER_CERT_INFO_PARAM, signerIndex);
    if (info.as<CERT_INFO>() == nullptr) {
        raiseLastError("CryptMsgGetParam", BOOST_CURRENT_LOCATION);
    }
    return info;
}

// Hashes the bare public key bits, without the algorithm identifier. A null info gives an empty
// string, not an error.
std::string exportHashInfoFromPubKey(const crypto::IProvider& provider, const CERT_PUBLIC_KEY_INFO* info,
                                     ALG_ID algorithm) {
    if (info == nullptr) {
        return std::string();
    }
    std::istringstream bits(std::string(reinterpret_cast<const char*>(info->publicKey.data), info->publicKey.length));
    return Hash(provider, algorithm).create(bits);
}

// Rewinds first, so the stream must be seekable and its current position does not matter. Returns
// true or throws, never false.
bool read(::HCRYPTMSG message, std::istream& stream) {
    stream.clear();
    stream.seekg(0, std::ios::beg);
    if (stream.fail()) {
        unreadable();
    }
    internal::BlockReader blocks(stream);
    bool final = false;
    while (!final) {
        // The final flag has to be set on exactly one call per pass. If atEnd() spots the end, the
        // last full block carries it; otherwise next() fails and a closing call does. An empty
        // stream therefore still makes one final call.
        final = !blocks.next() || blocks.atEnd();
        // Checked before the update, so that a failed read is not passed on as the regular end of
        // the message.
        if (blocks.bad()) {
            unreadable();
        }
        KORVO_WINCRYPT_CHECK(CryptMsgUpdate, message, reinterpret_cast<const BYTE*>(blocks.data()),
                             static_cast<DWORD>(blocks.size()), final ? 1 : 0);
    }
    return true;
}

// Looks only at signer 0 and matches its issuer and serial number against the certificates carried
// in the message. Null means that none matched; a store that does not open or a missing signer
// throws.
boost::shared_ptr<Certificate> certificate(::HCRYPTMSG message) {
    const HCERTSTORE store(message);
    if (store.empty()) {
        raiseLastError("CertOpenStore", BOOST_CURRENT_LOCATION);
    }
    Buffer info = certInfo(message, 0);
    const PCCERT_CONTEXT found = CertGetSubjectCertificateFromStore(store.get(), internal::standardEncoding,
                                                                    const_cast<CERT_INFO*>(info.as<CERT_INFO>()));
    return found != nullptr ? boost::make_shared<Certificate>(found) : boost::shared_ptr<Certificate>();
}

// A null content means an attached signature, whose content is decoded while the message itself is
// read. A null signer accepts whichever certificate signed. Exceptions raised inside the try block
// end as false, so a caller cannot tell a bad signature from unreadable input except by the log.
bool verify(std::istream& signature, std::istream* content, const boost::shared_ptr<crypto::ICertificate>& signer) {
    DiscardingBuffer discarded;
    std::ostream decoded(&discarded);
    // Holds a pointer to decoded, so both are declared outside the try block and outlive the
    // message that calls back into them.
    CMSG_STREAM_INFO streamInfo{CMSG_INDEFINITE_LENGTH, &writeDecoded, &decoded};
    try {
        HCRYPTMSG message;
        *message.put() = CryptMsgOpenToDecode(internal::standardEncoding, content != nullptr ? CMSG_DETACHED_FLAG : 0,
                                              0, 0, nullptr, &streamInfo);
        if (message.empty()) {
            raiseLastError("CryptMsgOpenToDecode", BOOST_CURRENT_LOCATION);
        }
        read(message.get(), signature);
        if (param(message.get(), CMSG_CERT_COUNT_PARAM) == 0) {
            KORVO_THROW(CryptoException(CryptoErrors::SystemStoreCertificateNotFound));
        }
        const boost::shared_ptr<Certificate> found = certificate(message.get());
        if (!found) {
            return false;
        }
        // A valid signature of someone else is no proof for the certificate the caller asked about.
        if (signer && signer->raw() != found->raw()) {
            BOOST_LOG_TRIVIAL(warning) << "wincrypt: verify: the message is signed by another certificate";
            return false;
        }
        // Detached content can go in only after the signature has been read to its end, and must
        // be complete before the signature check, which needs its hash.
        if (content != nullptr) {
            read(message.get(), *content);
        }
        KORVO_WINCRYPT_CHECK(CryptMsgControl, message.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE, found->context()->info);
        return true;
    } catch (const std::exception& e) {
        BOOST_LOG_TRIVIAL(error) << "Verify failed: " << e.what();
    } catch (...) {
    }
    return false;
}

// Getting a context does not prove that the key works, hence the trial signature. Only
// SystemException is turned into PrivateKeyNotFound; other exceptions reach the caller as they
// are.
boost::shared_ptr<crypto::IPrivateKey> privateKey(const boost::shared_ptr<crypto::ICertificate>& certificate) {
    try {
        auto key = boost::make_shared<PrivateKey>(certificate);
        sign(key);
        return key;
    } catch (const crypto::exception::SystemException& e) {
        BOOST_LOG_TRIVIAL(warning) << "Can't get privateKey: " << e.what();
        KORVO_THROW(CryptoException(CryptoErrors::PrivateKeyNotFound));
    }
}

// Signs a fixed text and throws the output away; only success counts. A null key is treated like
// one that wrote nothing.
void sign(const boost::shared_ptr<crypto::IPrivateKey>& key) {
    std::istringstream data("test");
    std::ostringstream dropped;
    // A key that writes nothing (one of a certificate this back end cannot open) proves nothing.
    if (!key || !key->sign(data, dropped, 0, crypto::ICertificate::Format::Ber, {})) {
        BOOST_LOG_TRIVIAL(warning) << "wincrypt: the trial signature wrote nothing";
        KORVO_THROW(CryptoException(CryptoErrors::PrivateKeyNotFound));
    }
}

}  // namespace korvo::plugin::wincrypt::tools
