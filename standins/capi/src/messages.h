#pragma once

#include "cms_reader.h"
#include "cms_writer.h"
#include "handles.h"
#include "output.h"

#include <wincrypt_abi/capi_abi.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace capi_standin {

// A message handle: a SignedData message being encoded or decoded in updates. The caller's callback gets the
// output of each slice of an update after the message's lock is released, since it may call back in.
class MessageObject {
public:
    explicit MessageObject(const CMSG_STREAM_INFO* stream);
    virtual ~MessageObject() = default;
    MessageObject(const MessageObject&) = delete;
    MessageObject& operator=(const MessageObject&) = delete;

    // One CryptMsgUpdate. A failure while the message is being read or written kills it; later updates
    // fail with CRYPT_E_MSG_ERROR.
    void update(const std::uint8_t* data, std::size_t length, bool final);
    // CryptMsgGetParam's result under the size protocol.
    virtual void param(DWORD param, DWORD index, void* out, DWORD* size) = 0;
    virtual void control(DWORD control, const void* parameter) = 0;
    // The certificates the message carries, in message order; CRYPT_E_STREAM_MSG_NOT_READY before its end.
    virtual std::vector<Bytes> certificates() = 0;

protected:
    // What one slice of an update gives the callback: bytes, and whether they end the output.
    struct Output {
        Bytes bytes;
        bool final = false;
    };

    // CRYPT_E_MSG_ERROR when the message takes no more updates; under the lock.
    virtual void checkOpen() = 0;
    // Processes one slice under the lock.
    virtual void step(const std::uint8_t* data, std::size_t length, bool final, Output& output) = 0;

    std::mutex mutex_;
    std::optional<CMSG_STREAM_INFO> stream_;
    bool dead_ = false;
};

// A message being encoded: signed by a container's key, its content coming in updates.
class EncodedMessage : public MessageObject {
public:
    EncodedMessage(std::shared_ptr<ProviderContext> context, SignerSetup setup, bool detached,
                   const CMSG_STREAM_INFO* stream);

    void param(DWORD param, DWORD index, void* out, DWORD* size) override;
    void control(DWORD control, const void* parameter) override;
    std::vector<Bytes> certificates() override;

private:
    void checkOpen() override;
    void step(const std::uint8_t* data, std::size_t length, bool final, Output& output) override;

    std::shared_ptr<ProviderContext> context_;  // kept alive for as long as the message
    std::vector<Bytes> certificates_;
    std::unique_ptr<SignedDataWriter> writer_;
    bool started_ = false;
    bool final_ = false;
};

// A message being decoded: the message in updates, then in detached mode its content.
class DecodedMessage : public MessageObject, private ContentEvents {
public:
    DecodedMessage(bool detached, const CMSG_STREAM_INFO* stream);

    void param(DWORD param, DWORD index, void* out, DWORD* size) override;
    void control(DWORD control, const void* parameter) override;
    std::vector<Bytes> certificates() override;

private:
    void checkOpen() override;
    void step(const std::uint8_t* data, std::size_t length, bool final, Output& output) override;
    void contentStarted() override;
    void contentBytes(const std::uint8_t* data, std::size_t length) override;
    void contentEnded() override;

    void startDigests();
    void finishDigests();
    void requireMessage() const;
    const SignerInfoParts& signer(DWORD index) const;
    void verify(const CERT_INFO& certificate) const;

    bool detached_;
    SignedDataReader reader_;
    bool messageFinal_ = false;
    bool contentFinal_ = false;
    std::vector<std::pair<std::string, std::unique_ptr<Digest>>> digests_;
    std::map<std::string, Bytes> values_;  // content digests by hash OID
    std::vector<SignerInfoParts> signers_;
    Bytes content_;  // a copy of an attached content while it is small
    bool contentKept_ = true;
    Output* output_ = nullptr;  // the slice being processed
};

}  // namespace capi_standin
