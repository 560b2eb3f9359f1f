#pragma once

#include "capi_fixture.h"

#include <memory>
#include <string>
#include <vector>

namespace korvo::plugin::capi_test {

// What a message's output callback received.
struct Collected {
    Bytes bytes;
    int calls = 0;
    int finals = 0;
    bool afterFinal = false;  // a call came after the one marked final
    bool refuse = false;      // the callback answers FALSE
};

// A stream description whose callback collects into `collected`.
CMSG_STREAM_INFO collector(Collected& collected, DWORD contentLength = CMSG_INDEFINITE_LENGTH);

// A signature as the back end asks for one: the signer certificate's CERT_INFO, the context and key spec of its
// key, the hash OID, a signing time among the signed attributes, the signer's certificate in the message.
struct SignRequest {
    HCRYPTPROV provider = 0;
    Bytes certificate;
    DWORD spec = AT_KEYEXCHANGE;
    std::string hashOid = "1.2.643.7.1.1.2.2";
    bool detached = false;
    bool definite = false;      // the content length declared up front: a DER message
    std::vector<Bytes> listed;  // the certificates the message carries; empty: the signer's own
};

struct EncodeInfo;

// A message opened to encode for a request, with the descriptions it points to; closed at the end.
class EncodingMessage {
public:
    EncodingMessage(const SignRequest& request, CMSG_STREAM_INFO* stream, DWORD flags);
    ~EncodingMessage();
    EncodingMessage(const EncodingMessage&) = delete;
    EncodingMessage& operator=(const EncodingMessage&) = delete;

    HCRYPTMSG handle() const { return handle_; }
    // The last error of a failed open, else 0.
    DWORD openError() const { return error_; }

private:
    std::unique_ptr<EncodeInfo> info_;
    HCRYPTMSG handle_ = nullptr;
    DWORD error_ = 0;
};

// Opens, feeds the content in 4096-byte updates (the last one short, an empty one after a multiple of 4096)
// and collects the message. The last error of the first failing call, else 0.
DWORD signMessage(const SignRequest& request, const Bytes& content, Bytes& message, Collected* collected = nullptr);
// The error CryptMsgOpenToEncode gives for the request, 0 when it opens.
DWORD openError(const SignRequest& request);

// Feeds bytes in 4096-byte updates, the last marked final (one empty final update for no bytes), as the back
// end reads a stream; false with the last error on failure.
bool feed(HCRYPTMSG message, const Bytes& bytes);

// Verifies as the back end does: decode (detached when content is given), certificate count, the signer's
// certificate from the message's store, the content, then the signature control.
struct Verification {
    DWORD error = 0;       // 0 when the signature verifies
    std::string failedAt;  // the step that failed
    Collected content;     // what the decode callback received
};
Verification verifyMessage(const Bytes& message, const Bytes* detachedContent = nullptr);

// Content of that size with a recognisable pattern.
Bytes patterned(std::size_t size);

}  // namespace korvo::plugin::capi_test
