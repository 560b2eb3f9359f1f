#include "message_handler_support.h"
#include "testsupport/log_capture.h"

#include "process/crypto_exception.h"
#include "process/cryptoki_exception.h"
#include "process/exception.h"
#include "shared/base64.h"
#include "shared/chunk_store.h"
#include "shared/converter_time.h"
#include "shared/json/binding.h"
#include "shared/platform.h"
#include "shared/user_agent.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace korvo::plugin {
namespace {

using namespace handlertest;
using exception::ApplicationErrors;
using exception::ApplicationException;
using Severity = boost::log::trivial::severity_level;

[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new SessionEnvironment);

// The composed text of an error of that code, with the attached text when there is one.
std::string composed(const exception::Exception& e, const std::string& attached = {}) {
    return e.composed() + (attached.empty() ? "" : ": " + attached);
}

// "dd.mm.yyyy, hh:mm:ss".
bool isTimestamp(const std::string& text) {
    const std::string shape = "00.00.0000, 00:00:00";
    if (text.size() != shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (shape[i] == '0' ? !digit : text[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

class MessageHandlerTest : public ::testing::Test {
protected:
    MessagePtr dispatch(const MessagePtr& message) { return handler.handle(message, &state); }

    testsupport::LogCapture log;
    MessageHandler handler{Session::instance()};
    State state = State::none;
};

TEST_F(MessageHandlerTest, RequestIsAnsweredFromTheReplyTemplate) {
    auto message = request("7", "echo", "echo", "hello");
    message->node = "browser";
    message->mode = "sync";
    message->meta.routes.insert({"extension", "01.02.2024, 10:11:12"});
    message->meta.data = {{"messageContent", "the frame"}};
    message->meta.profile = {{"visual", "1"}};
    message->meta.protocol = {"ws", "2.0", "protocol", "socket"};
    message->meta.id = "file-1";
    const ApplicationException earlier(ApplicationErrors::dataNotFound);  // a record left by an earlier request

    const MessagePtr reply = dispatch(message);

    ASSERT_NE(reply, nullptr);
    EXPECT_NE(reply, message);
    EXPECT_EQ(state, State::ok);
    EXPECT_EQ(reply->id, "7");
    EXPECT_EQ(reply->node, "browser");
    EXPECT_EQ(reply->mode, "sync");
    EXPECT_EQ(reply->code, "0");
    EXPECT_EQ(reply->error, "");
    EXPECT_EQ(reply->errorMessage, "");
    EXPECT_EQ(reply->module.type, "echo");
    EXPECT_EQ(reply->module.version, "1.0.0.0");
    EXPECT_EQ(reply->method.type, "echo");
    EXPECT_EQ(reply->method.data, "");
    EXPECT_EQ(reply->method.result, "hello");
    EXPECT_EQ(reply->meta.content.transferEncoding, "binary");
    EXPECT_EQ(reply->meta.content.type, "application/json");
    EXPECT_EQ(reply->meta.content.charset, "utf8");
    EXPECT_EQ(reply->meta.format.type, "message");
    EXPECT_EQ(reply->meta.format.version, "1.0.0.0");
    EXPECT_EQ(reply->meta.id, "");
    EXPECT_EQ(reply->meta.chunk, "");
    EXPECT_EQ(reply->meta.chunks, "");
    EXPECT_EQ(reply->meta.data, message->meta.data);
    EXPECT_EQ(reply->meta.profile, message->meta.profile);
    EXPECT_EQ(reply->meta.protocol, message->meta.protocol);
    ASSERT_EQ(reply->meta.routes.size(), 2u);
    EXPECT_EQ(reply->meta.routes.count({"extension", "01.02.2024, 10:11:12"}), 1u);
    int hops = 0;
    for (const auto& route : reply->meta.routes) {
        if (route.node == "plugin") {
            ++hops;
            EXPECT_TRUE(isTimestamp(route.time)) << route.time;
        }
    }
    EXPECT_EQ(hops, 1);
    const UserAgent agent = json_dto::from_json<UserAgent>(reply->meta.userAgent);
    EXPECT_EQ(json_dto::to_json(agent), reply->meta.userAgent);
    EXPECT_EQ(
        log.count(Severity::info, "session: handle message: id: 7, module: echo, method: echo, chunk: , chunks: "), 1);
    EXPECT_EQ(log.count(Severity::warning, "session: message handler switch state to: ok"), 1);
    EXPECT_EQ(std::string(exception::LastError().what()).rfind("0 Application", 0), 0u)
        << "a successful reply resets the record: " << exception::LastError().what();
}

// The hop carries the local time of the dispatch, also in the requests after the turn of a second.
TEST_F(MessageHandlerTest, TheHopCarriesTheTimeOfItsDispatch) {
    const std::string first = converter::to_timestamp();
    bool turned = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!turned && std::chrono::steady_clock::now() < until) {
        const std::string before = converter::to_timestamp();
        const MessagePtr reply = dispatch(request("hop", "echo", "echo", "x"));
        const std::string after = converter::to_timestamp();
        ASSERT_NE(reply, nullptr);
        std::string hop;
        for (const auto& route : reply->meta.routes) {
            hop = route.node == "plugin" ? route.time : hop;
        }
        ASSERT_TRUE(hop == before || hop == after) << hop << " not within " << before << " .. " << after;
        turned = hop != first;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(turned) << "no second turned within 5 s";
}

TEST_F(MessageHandlerTest, RepeatsEmptyIdsAndRequestsWithAnErrorOrResultAreNotDispatched) {
    for (int round = 0; round < 2; ++round) {  // the same unchunked request twice: answered both times
        const MessagePtr reply = dispatch(request("twice", "echo", "echo", "x"));
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(state, State::ok);
        EXPECT_EQ(reply->method.result, "x");
    }

    const auto noId = request("", "echo", "echo", "x");
    EXPECT_EQ(dispatch(noId), noId);
    EXPECT_EQ(state, State::obsolete);
    EXPECT_EQ(log.count(Severity::warning, "session: message handler switch state to: obsolete"), 1);

    auto withError = request("e1", "echo", "echo", "x");
    withError->error = "from the sender";
    auto withResult = request("e2", "echo", "echo", "x");
    withResult->method.result = "already";
    for (const MessagePtr& corrupt : {withError, withResult}) {
        const format::Message before = *corrupt;
        EXPECT_EQ(dispatch(corrupt), corrupt);
        EXPECT_EQ(state, State::corrupted);
        EXPECT_EQ(*corrupt, before);
    }

    // Through a protocol the request itself goes back, with only its protocol meta stamped.
    RecordingProtocol protocol;
    protocol.inbox.push_back(withError);
    handler.handle(&protocol);
    ASSERT_EQ(protocol.sent.size(), 1u);
    EXPECT_EQ(protocol.sent.front(), withError);
    EXPECT_EQ(withError->meta.protocol.type, "recording");
    EXPECT_EQ(withError->meta.protocol.category, "protocol");
    EXPECT_EQ(withError->error, "from the sender");
}

// The reply leaves while the request's log lines are held (they are written after it); the hold ends with the call.
TEST_F(MessageHandlerTest, RepliesLeaveUnderALogHoldThatEndsWithTheCall) {
    RecordingProtocol protocol;
    protocol.inbox.push_back(request("held", "echo", "echo", "x"));
    handler.handle(&protocol);
    ASSERT_EQ(protocol.sent.size(), 1u);
    EXPECT_EQ(protocol.heldAtOut, std::vector<bool>{true});
    EXPECT_FALSE(RecordingProtocol::logHeld());
    EXPECT_EQ(log.count(Severity::warning, "session: message handler switch state to: ok"), 1);
}

TEST_F(MessageHandlerTest, ChunksAreJoinedAndAnsweredOnceAndLateCopiesAreDropped) {
    const auto expectState = [&](const MessagePtr& message, State expected) {
        const MessagePtr reply = dispatch(message);
        EXPECT_EQ(state, expected) << "chunk " << message->meta.chunk << ": " << MessageHandler::stateName(state);
        return reply;
    };
    expectState(chunk("big", "1", "3", "ab"), State::next);
    expectState(chunk("big", "2", "3", "cd"), State::next);
    const MessagePtr reply = expectState(chunk("big", "3", "3", "ef"), State::ok);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->method.result, "abcdef");
    EXPECT_EQ(reply->meta.chunk, "");
    EXPECT_EQ(log.count(Severity::warning, "session: message handler switch state to: next"), 2);

    EXPECT_EQ(expectState(chunk("big", "3", "3", "ef"), State::obsolete)->meta.chunk, "3");
    expectState(chunk("big", "2", "3", "cd"), State::obsolete);

    // A new first chunk of the same id starts over.
    expectState(chunk("big", "1", "2", "gh"), State::next);
    EXPECT_EQ(expectState(chunk("big", "2", "2", "ij"), State::ok)->method.result, "ghij");

    // Through a protocol, a chunk before the last gets nothing back.
    RecordingProtocol protocol;
    protocol.inbox.push_back(chunk("proto", "1", "2", "k"));
    protocol.inbox.push_back(chunk("proto", "2", "2", "l"));
    handler.handle(&protocol);
    EXPECT_TRUE(protocol.sent.empty());
    handler.handle(&protocol);
    ASSERT_EQ(protocol.sent.size(), 1u);
    EXPECT_EQ(protocol.sent.front()->method.result, "kl");
    EXPECT_EQ(protocol.interrupts, 0);
}

TEST_F(MessageHandlerTest, TransferEncodingDecodesTheDataAndEncodesTheResult) {
    const ApplicationException unsupported(ApplicationErrors::unsupportedConversion);
    const struct {
        std::string encoding;
        std::string data;
        std::string code;
        std::string result;
        std::string replyEncoding;
    } cases[] = {
        {"", "plain", "0", "plain", "binary"},
        {"binary", "plain", "0", "plain", "binary"},
        // The method sees "привет" (the echo would otherwise double the encoding), the reply is encoded again.
        {"base64", base64::encode("привет"), "0", base64::encode("привет"), "base64"},
        {"hex", "00", "20010", "", ""},
        {"Base64", base64::encode("x"), "20010", "", ""},
        {"base64", "%%%not base64%%%", "20001", "", ""},
        // Read whole, as a document's text: what follows the padding is never dropped unseen.
        {"base64", base64::encode("echo") + base64::encode(" and more"), "20001", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding + " " + c.data);
        const MessagePtr reply = dispatch(request("enc", "echo", "echo", c.data, c.encoding));
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(reply->code, c.code);
        EXPECT_EQ(reply->method.result, c.result);
        EXPECT_EQ(reply->meta.content.transferEncoding, c.replyEncoding);
        EXPECT_EQ(state, c.code == "0" ? State::ok : State::error);
        if (c.code == "20010") {
            EXPECT_EQ(reply->errorMessage, unsupported.composed());
            EXPECT_EQ(reply->error, unsupported.error());
        }
    }
}

TEST_F(MessageHandlerTest, UnknownModuleOrMethodGives20005WithBothNames) {
    const ApplicationException notFound(ApplicationErrors::methodNotFound);
    const struct {
        std::string module;
        std::string method;
        std::string log;
    } cases[] = {
        {"nomodule", "hash", R"(unsupported method "hash", module "nomodule")"},
        {"echo", "nomethod", R"(unsupported method "nomethod", module "echo")"},
        {"echo", R"(we"ird\)", R"(unsupported method "we\"ird\\", module "echo")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        auto message = request("nf", c.module, c.method);
        message->meta.data = {{"messageLog", ""}};
        const MessagePtr reply = dispatch(message);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(state, State::error);
        EXPECT_EQ(reply->code, "20005");
        EXPECT_EQ(reply->error, notFound.error());
        EXPECT_EQ(reply->errorMessage, composed(notFound, c.method));
        EXPECT_EQ(reply->meta.data.at("messageLog"), c.log);
        EXPECT_EQ(reply->method.result, "");
        EXPECT_EQ(reply->meta.content.transferEncoding, "");
        EXPECT_EQ(log.count(Severity::warning, "session: exception handler: " + c.log), 1);
    }
}

// A request cannot grow the process environment: a 200 KiB unknown method name is kept cut in the last-error record,
// and child programs still start afterwards (one environment variable holds at most 128 KiB on Linux).
TEST_F(MessageHandlerTest, VeryLongUnknownMethodNameLeavesChildProgramsStarting) {
    const std::string name(200 * 1024, 'm');
    const MessagePtr reply = dispatch(request("long", "echo", name));
    EXPECT_EQ(platform::runProgram({"true"}, true), 0);
    const std::string record = exception::LastError().what();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->code, "20005");
    EXPECT_EQ(reply->errorMessage, record);
    const ApplicationException notFound(ApplicationErrors::methodNotFound);
    EXPECT_EQ(record, composed(notFound, std::string(1024, 'm') + "..."));
}

// How one method's exception shows in the reply.
struct ThrowCase {
    const char* method;
    std::string data;
    std::string code;
    std::string error;
    std::string errorMessage;
    // The log text when exact; else it must begin with errorMessage and carry the throw site.
    std::string log;
    State state;
};

TEST_F(MessageHandlerTest, EachKindOfExceptionBecomesItsOwnReplyFields) {
    const ApplicationException general(ApplicationErrors::generalError);
    const ApplicationException application(ApplicationErrors::notImplemented);
    const ApplicationException success(ApplicationErrors::success);
    const ApplicationException cancelled(ApplicationErrors::cancelledByUser);
    const crypto::exception::CryptoException crypto(crypto::exception::CryptoErrors::CertificateNotFound);
    const cryptoki::exception::CryptokiException cryptoki(cryptoki::exception::make_error_code(0xA0UL));
    const crypto::exception::SystemException system(0x80092004UL);
    const exception::XmlException xml(ApplicationErrors::invalidDataFormat);
    const std::vector<ThrowCase> cases{
        {"applicationError", "20013", "20013", application.error(), application.composed(), {}, State::error},
        {"applicationError", "0", "20001", success.error(), success.composed(), {}, State::error},  // never "0"
        {"runtimeError", "boom", "20001", "boom", composed(general, "boom"), composed(general, "boom"), State::error},
        {"empty", "", "20001", "bad_function_call", composed(general, "bad_function_call"),
         composed(general, "bad_function_call"), State::error},
        {"cryptoError", "30014", "30014", crypto.error(), crypto.composed(), {}, State::error},
        {"cryptokiError",
         "",
         std::to_string(cryptoki.code().value()),
         cryptoki.error(),
         cryptoki.composed(),
         {},
         State::error},
        {"systemError", "", std::to_string(system.code().value()), system.error(), system.composed(), {}, State::error},
        {"xmlError", "20022", "20022", "", xml.composed(), {}, State::error},  // "error" is what(): checked below
        {"writeError", "|written", "20001", "written", "log: written", {}, State::error},
        {"writeError", "20024|disk", "20024", "disk", "log: disk", {}, State::error},
        {"applicationError", "20003", "20003", cancelled.error(), cancelled.composed(), {}, State::cancel},
    };
    for (const ThrowCase& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.data);
        log.clear();
        auto message = request("throw", "echo", c.method, c.data);
        message->meta.data = {{"messageLog", "to be replaced"}, {"keep", "me"}};
        const MessagePtr reply = dispatch(message);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(reply->code, c.code);
        EXPECT_EQ(reply->errorMessage, c.errorMessage);
        EXPECT_EQ(reply->method.result, "");
        EXPECT_EQ(reply->meta.data.at("keep"), "me");
        if (std::string(c.method) == "xmlError") {
            EXPECT_EQ(reply->error.rfind(xml.composed() + "\t(", 0), 0u) << reply->error;
        } else {
            EXPECT_EQ(reply->error, c.error);
        }
        const std::vector<std::string> logged = log.texts("session: exception handler: ");
        if (std::string(c.method) == "writeError") {
            EXPECT_TRUE(logged.empty());  // nothing was thrown
            EXPECT_EQ(reply->meta.data.at("messageLog"), "to be replaced");
            continue;
        }
        ASSERT_EQ(logged.size(), 1u);
        const std::string logText = reply->meta.data.at("messageLog");
        EXPECT_EQ(logged.front(), "session: exception handler: " + logText);
        if (!c.log.empty()) {
            EXPECT_EQ(logText, c.log);
        } else if (c.state == State::cancel) {
            EXPECT_EQ(logText.rfind("session: message handler cancelled. " + c.errorMessage + "\t(", 0), 0u) << logText;
        } else {
            EXPECT_EQ(logText.rfind(c.errorMessage + "\t(", 0), 0u) << logText;
        }
    }

    // Without the key the reply's meta data gets no log text.
    const MessagePtr reply = dispatch(request("throw", "echo", "runtimeError", "boom"));
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->meta.data.count("messageLog"), 0u);
}

TEST_F(MessageHandlerTest, InterruptionGivesNoReplyAndStopsTheProtocol) {
    const MessagePtr reply = dispatch(request("int", "echo", "applicationError", "20002"));
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(state, State::terminate);
    EXPECT_EQ(log.count(Severity::warning,
                        "session: exception handler: session: message handler interrupted by "
                        "korvo.entension"),
              1);

    RecordingProtocol protocol;
    protocol.inbox.push_back(request("int", "echo", "applicationError", "20002"));
    protocol.inbox.push_back(request("cancel", "echo", "applicationError", "20003"));
    handler.handle(&protocol);
    EXPECT_EQ(protocol.interrupts, 1);
    EXPECT_TRUE(protocol.sent.empty());
    handler.handle(&protocol);  // a cancel is answered
    ASSERT_EQ(protocol.sent.size(), 1u);
    EXPECT_EQ(protocol.sent.front()->code, "20003");
    handler.handle(&protocol);  // no message at all: the service stops
    EXPECT_EQ(protocol.interrupts, 2);
    EXPECT_EQ(protocol.sent.size(), 1u);
    EXPECT_EQ(log.count(Severity::warning, "session: message handler switch state to: terminate"), 3);
    handler.handle(nullptr);
}

TEST_F(MessageHandlerTest, ReplyOfTheLimitIsAnsweredInPiecesAndOneByteMoreIs20023) {
    const MessagePtr small = dispatch(request("limit", "echo", "echo", "a"));
    ASSERT_NE(small, nullptr);
    const std::size_t overhead = json_dto::to_json(*small).size() - 1;
    const std::size_t fits = MessageHandler::maxReplySize - overhead;

    const MessagePtr exact = dispatch(request("limit", "echo", "echo", std::string(fits, 'a')));
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(exact->code, "0");
    EXPECT_EQ(json_dto::to_json(*exact).size(), MessageHandler::maxReplySize);

    const MessagePtr over = dispatch(request("limit", "echo", "echo", std::string(fits + 1, 'a')));
    ASSERT_NE(over, nullptr);
    EXPECT_EQ(over->code, "20023");
    EXPECT_EQ(over->method.result, "");
    EXPECT_EQ(state, State::error);

    RecordingProtocol protocol;
    protocol.inbox.push_back(request("limit", "echo", "echo", std::string(fits, 'a')));
    handler.handle(&protocol);
    ASSERT_GT(protocol.sent.size(), 1u);
    std::string joined;
    for (const MessagePtr& piece : protocol.sent) {
        EXPECT_EQ(piece->id, "limit");
        EXPECT_LT(json_dto::to_json(*piece).size(), ChunkStore::splitThreshold);
        joined += piece->method.result;
    }
    EXPECT_EQ(joined, std::string(fits, 'a'));
}

// The split is decided on the reply as the protocol sends it, named after that protocol: one byte below the
// threshold goes whole, the threshold itself in pieces.
TEST_F(MessageHandlerTest, RepliesThroughAProtocolAreSplitAtTheThresholdOfTheirSentText) {
    const auto sentThrough = [this](const std::string& data) {
        RecordingProtocol protocol;
        protocol.inbox.push_back(request("split", "echo", "echo", data));
        handler.handle(&protocol);
        return protocol.sent;
    };
    const auto one = sentThrough("a");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one.front()->meta.protocol.type, "recording");
    const std::size_t overhead = json_dto::to_json(*one.front()).size() - 1;
    const std::size_t below = ChunkStore::splitThreshold - 1 - overhead;

    const auto whole = sentThrough(std::string(below, 'a'));
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(json_dto::to_json(*whole.front()).size(), ChunkStore::splitThreshold - 1);
    const auto pieces = sentThrough(std::string(below + 1, 'a'));
    ASSERT_EQ(pieces.size(), 2u);
    std::string joined;
    for (const MessagePtr& piece : pieces) {
        EXPECT_EQ(piece->meta.protocol.type, "recording");
        EXPECT_LT(json_dto::to_json(*piece).size(), ChunkStore::splitThreshold);
        joined += piece->method.result;
    }
    EXPECT_EQ(joined, std::string(below + 1, 'a'));
}

// Replies of a JSON length one byte below, at and one above the split threshold and the size limit, unchunked and
// echoed with chunking fields: the pieces sent through a protocol, their count and lengths, and the codes are those
// that splitting the reply as sent, measured afresh, gives.
TEST_F(MessageHandlerTest, RepliesAroundTheThresholdAndTheLimitSplitAsTheirSentTextSays) {
    int serial = 0;
    // An echo's reply without chunking fields, or a request with a result, sent back as it came with its fields.
    const auto make = [&serial](bool chunked, std::size_t size) {
        const std::string id = "r" + std::to_string(1000 + ++serial);
        if (!chunked) {
            return request(id, "echo", "echo", std::string(size, 'a'));
        }
        MessagePtr message = request(id, "echo", "echo");
        message->code = "0";
        message->method.result = std::string(size, 'a');
        message->meta.chunk = "2";
        message->meta.chunks = "3";
        return message;
    };
    const auto sentThrough = [this](const MessagePtr& message) {
        RecordingProtocol protocol;
        protocol.inbox.push_back(message);
        handler.handle(&protocol);
        return protocol.sent;
    };
    // What the reply of the same request is split into when the sent text is measured.
    const auto expected = [this](const MessagePtr& message) {
        const MessagePtr reply = handler.handle(message, nullptr);
        if (!reply) {
            return std::vector<MessagePtr>{};
        }
        reply->meta.protocol.type = "recording";
        reply->meta.protocol.category = "protocol";
        return ChunkStore().split(reply);
    };
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "with chunking fields" : "without chunking fields");
        const std::size_t sentBase = json_dto::to_json(*sentThrough(make(chunked, 1)).at(0)).size() - 1;
        const MessagePtr measured = handler.handle(make(chunked, 1), nullptr);
        ASSERT_NE(measured, nullptr);
        const std::size_t limitBase = json_dto::to_json(*measured).size() - 1;
        struct Case {
            std::size_t size;
            std::size_t pieces;
            const char* code;
            // Whether the reply is also made and cut the measuring way, which takes long for the largest ones.
            bool compared;
        };
        const Case cases[] = {
            {ChunkStore::splitThreshold - 1 - sentBase, 1, "0", true},
            {ChunkStore::splitThreshold - sentBase, 2, "0", true},
            {ChunkStore::splitThreshold + 1 - sentBase, 2, "0", true},
            {MessageHandler::maxReplySize - 1 - limitBase, 11, "0", false},
            {MessageHandler::maxReplySize - limitBase, 11, "0", false},
            {MessageHandler::maxReplySize + 1 - limitBase, 1, "20023", false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.size);
            // Two requests alike: a request sent back as it came is itself the reply that is cut.
            const std::vector<MessagePtr> sent = sentThrough(make(chunked, c.size));
            ASSERT_EQ(sent.size(), c.pieces);
            // An error reply is a new message: no result and no chunking fields of the request.
            const bool answered = std::string(c.code) == "0";
            std::size_t result = 0;
            for (const MessagePtr& piece : sent) {
                EXPECT_EQ(piece->code, c.code);
                EXPECT_EQ(piece->meta.chunk, c.pieces > 1 ? std::to_string(&piece - &sent.front() + 1)
                                                          : std::string(chunked && answered ? "2" : ""));
                result += piece->method.result.size();
            }
            EXPECT_EQ(result, answered ? c.size : 0);
            if (!c.compared) {
                continue;
            }
            const std::vector<MessagePtr> reference = expected(make(chunked, c.size));
            ASSERT_EQ(reference.size(), sent.size());
            EXPECT_EQ(json_dto::to_json(*sent.back()).size(), json_dto::to_json(*reference.back()).size());
            for (std::size_t i = 0; i < sent.size(); ++i) {
                EXPECT_EQ(sent[i]->method.result.size(), reference[i]->method.result.size()) << i;
                EXPECT_EQ(sent[i]->meta.chunk, reference[i]->meta.chunk) << i;
            }
        }
    }
}

// A request whose reply would be too large in one way or another.
struct LimitCase {
    const char* name;
    MessagePtr request;
    // The code of the one reply, or empty when nothing can be sent.
    std::string code;
};

TEST_F(MessageHandlerTest, EveryReplyHoldsTheLimitErrorRepliesAndEchoedTextsIncluded) {
    const std::size_t mib = 1048576;
    // A failing method whose request asked for its own 4 MiB frame back: every piece of the error reply would
    // carry it again.
    auto echoed = request("echoed", "echo", "runtimeError", "boom");
    echoed->meta.data = {{"messageContent", std::string(4 * mib, 'c')}};
    // The error text of a method that throws its 3 MiB data, repeated in every piece.
    auto thrown = request("thrown", "echo", "runtimeError", std::string(3 * mib, 't'));
    // A request sent back as it came because it carries an error: 4 MiB in every piece.
    auto corrupted = request("corrupted", "echo", "echo");
    corrupted->error = std::string(4 * mib, 'e');
    // An unknown module with a 2 MiB id: an error reply of two pieces is still within the limit.
    auto longId = request(std::string(2 * mib, 'i'), "nomodule", "hash");
    // A 5 MiB id makes every reply too large.
    auto hugeId = request(std::string(5 * mib, 'i'), "nomodule", "hash");
    const std::vector<LimitCase> cases{
        {"echoed frame", echoed, "20023"}, {"thrown text", thrown, "20023"}, {"corrupted echo", corrupted, "20023"},
        {"long id", longId, "20005"},      {"huge id", hugeId, ""},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingProtocol protocol;
        protocol.inbox.push_back(c.request);
        if (c.code.empty()) {
            // Nothing can answer it: the protocol is told to end the connection rather than leave the client waiting.
            EXPECT_THROW(handler.handle(&protocol), MessageHandler::NoReply);
        } else {
            handler.handle(&protocol);
        }
        std::size_t bytes = 0;
        std::set<std::string> codes;
        for (const MessagePtr& piece : protocol.sent) {
            bytes += json_dto::to_json(*piece).size();
            codes.insert(piece->code);
            EXPECT_EQ(piece->id, c.request->id);
        }
        EXPECT_LE(bytes, MessageHandler::maxReplySize + protocol.sent.size() * 1024);
        if (c.code.empty()) {
            EXPECT_TRUE(protocol.sent.empty());
            EXPECT_EQ(log.count(Severity::warning, "session: reply dropped: even its error reply is over the limit"),
                      1);
        } else {
            EXPECT_EQ(codes, std::set<std::string>{c.code});
        }
    }
    // The limit did not refuse the error reply whose echo fits: it keeps the request's meta data.
    auto small = request("small", "echo", "runtimeError", "boom");
    small->meta.data = {{"messageContent", std::string(mib / 2, 'c')}};
    const MessagePtr answered = dispatch(small);
    ASSERT_NE(answered, nullptr);
    EXPECT_EQ(answered->code, "20001");
    EXPECT_EQ(answered->meta.data.at("messageContent").size(), mib / 2);
}

TEST_F(MessageHandlerTest, RequestTextsAreLoggedWithControlCharactersEscaped) {
    const MessagePtr reply = dispatch(request("forged\nsession: handle message: id: x", "echo", "no\rmethod"));
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->id, "forged\nsession: handle message: id: x");
    EXPECT_EQ(log.texts("session: handle message:"),
              std::vector<std::string>{"session: handle message: id: forged\\nsession: handle message: id: x, module: "
                                       "echo, method: no\\rmethod, chunk: , chunks: "});
    EXPECT_EQ(
        log.count(Severity::warning, R"(session: exception handler: unsupported method "no\rmethod", module "echo")"),
        1);
    // Chunks log their ids, numbers and file names too.
    for (const char* number : {"1", "2"}) {
        auto piece = chunk("chunk\nforged", number, "2", "part");
        piece->meta.id = "file\r\nid";
        dispatch(piece);
    }
    EXPECT_EQ(state, State::ok);
    for (const std::string& text : log.texts()) {
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    }
    EXPECT_FALSE(log.texts("chunk store: write chunk id: \"chunk\\nforged\"").empty());
}

TEST_F(MessageHandlerTest, LastErrorRequestKeepsTheRecordAndOtherSuccessesResetIt) {
    const MessagePtr failed = dispatch(request("le1", "echo", "applicationError", "20013"));
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(std::string(exception::LastError().what()), failed->errorMessage);

    const MessagePtr asked = dispatch(request("le2", "echo", "lastError"));
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->code, "0");
    EXPECT_EQ(asked->method.result, failed->errorMessage);
    EXPECT_EQ(std::string(exception::LastError().what()), failed->errorMessage);

    ASSERT_NE(dispatch(request("le3", "echo", "echo", "x")), nullptr);
    EXPECT_EQ(std::string(exception::LastError().what()).rfind("0 Application", 0), 0u);
}

}  // namespace
}  // namespace korvo::plugin
