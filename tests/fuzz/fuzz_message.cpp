// Request messages as the dispatcher gets them: the text of one WebSocket frame (or of a request file) read as a
// message record, its method data decoded by its transfer encoding, and that data read as the request record of
// each method of the crypto module. Reading either succeeds or fails with the binding's error; whatever is read is
// written back to a text that reads as the same record.
#include "fuzz_support.h"

#include "crypto_core/format/records.h"
#include "crypto_core/format/request_forms.h"
#include "crypto_core/format/signature.h"
#include "shared/base64.h"
#include "shared/config_tools.h"
#include "shared/constants.h"
#include "shared/content_encoder.h"
#include "shared/json/binding.h"
#include "shared/message.h"

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

namespace {

using namespace korvo::plugin;

// The message as the WebSocket module reads a frame, or the binding's error text.
std::optional<format::Message> fromFrame(const std::string& text, std::string& error) {
    try {
        return json_dto::from_json<format::Message>(text);
    } catch (const json_dto::ex_t& e) {
        error = e.what();
        return std::nullopt;
    }
}

// The host reads a request file through the stream form: the same record or the same error.
void fromFile(const std::string& text, const std::optional<format::Message>& frame, const std::string& frameError) {
    std::istringstream in(text);
    format::Message message;
    try {
        json_dto::from_stream(in, message);
    } catch (const json_dto::ex_t& e) {
        KORVO_FUZZ_CHECK(!frame && frameError == e.what());
        return;
    }
    KORVO_FUZZ_CHECK(frame && *frame == message);
}

void roundTrip(const format::Message& message) {
    const std::string text = json_dto::to_json(message);
    const auto again = json_dto::from_json<format::Message>(text);
    KORVO_FUZZ_CHECK(again == message);
    KORVO_FUZZ_CHECK(json_dto::to_json(again) == text);
}

// What the WebSocket module does with a message that asks for the received text.
void diagnostics(format::Message message, const std::string& text) {
    const bool asked = message.meta.data.count(constant::meta_category_message_content) != 0;
    const auto before = message.meta.data.size();
    tools::setMetaDataIf(message, constant::meta_category_message_content, [&text] { return text; });
    KORVO_FUZZ_CHECK(message.meta.data.size() == before);
    KORVO_FUZZ_CHECK(!asked || message.meta.data.at(constant::meta_category_message_content) == text);
}

// The method data as the dispatcher hands it to the method: decoded by the message's transfer encoding. Nothing
// when the encoding is unknown (20010) or the data is not in it.
std::optional<std::string> methodData(const format::Message& message) {
    using Adapter = ContentEncoderAdapter<format::Message>;
    const auto encoder = ContentEncoder::create(Adapter::encoding(message));
    const auto& name = Adapter::encoding(message);
    KORVO_FUZZ_CHECK(!encoder == !(name.empty() || name == "binary" || name == "base64"));
    if (!encoder) {
        return std::nullopt;
    }
    std::string data;
    try {
        data = encoder->decode(Adapter::encoded(message));
    } catch (const base64::DecodeError&) {
        KORVO_FUZZ_CHECK(encoder->encoding() == "base64");
        return std::nullopt;
    }
    // A reply's result travels in the request's encoding and must come back as the same bytes.
    KORVO_FUZZ_CHECK(encoder->decode(encoder->encode(data)) == data);
    return data;
}

// The data read as one request record: either the binding's error, or a record whose text reads back alike.
template <class Record>
void readAs(const std::string& data) {
    Record record;
    try {
        record = crypto::format::readRequest<Record>(data);
    } catch (const json_dto::ex_t&) {
        return;
    }
    const std::string text = json_dto::to_json(record);
    KORVO_FUZZ_CHECK(json_dto::to_json(crypto::format::readRequest<Record>(text)) == text);
}

void requestRecords(const std::string& data) {
    namespace f = crypto::format;
    readAs<f::Signature>(data);
    readAs<f::VerifySignature>(data);
    readAs<f::HashRequest>(data);
    readAs<f::AddCertificate>(data);
    readAs<f::CertificateFields>(data);
    readAs<f::FindCertificate>(data);
    readAs<f::CertificateRequest>(data);
    readAs<f::ProvidersRequest>(data);
    readAs<f::TokensRequest>(data);
    readAs<f::DeleteCertificateRequest>(data);
    readAs<f::NormalizeRequest>(data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = korvo::plugin::fuzz::text(data, size);
    std::string error;
    const std::optional<format::Message> message = fromFrame(text, error);
    fromFile(text, message, error);
    if (!message) {
        return 0;
    }
    roundTrip(*message);
    diagnostics(*message, text);
    if (const auto methodText = methodData(*message)) {
        requestRecords(*methodText);
    }
    return 0;
}
