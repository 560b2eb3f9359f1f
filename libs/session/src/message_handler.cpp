#include "session/message_handler.h"

#include "shared/chunk_store.h"

#include "process/crypto_exception.h"
#include "process/cryptoki_exception.h"
#include "process/exception.h"
#include "session/session.h"
#include "shared/config_tools.h"
#include "shared/constants.h"
#include "shared/content_encoder.h"
#include "shared/converter_time.h"
#include "shared/log_hold.h"
#include "shared/log_text.h"
#include "shared/message.h"
#include "shared/modules/handler.h"
#include "shared/modules/protocol.h"
#include "shared/user_agent.h"

#include <boost/exception/get_error_info.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>

#include <array>
#include <chrono>
#include <ctime>
#include <mutex>
#include <set>
#include <utility>

namespace korvo::plugin {
namespace internal {
namespace {

using MessagePtr = MessageHandler::MessagePtr;
using State = MessageHandler::State;
using exception::ApplicationErrors;
using exception::ApplicationException;

const std::array<std::string, 8>& states() {
    static const std::array<std::string, 8> names{"ok",        "error",     "obsolete", "next",
                                                  "terminate", "corrupted", "cancel",   "none"};
    return names;
}

// The id of the last message whose chunks were all joined and dispatched, shared by every connection.
class LastCompleted {
public:
    // Empties the id for an unchunked message or a first chunk; true when the message repeats the id.
    bool obsolete(const format::Message& message) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (message.meta.chunk.empty() || message.meta.chunk == "1") {
            id_.clear();
        }
        return message.id == id_;
    }
    void complete(const std::string& id) {
        const std::lock_guard<std::mutex> lock(mutex_);
        id_ = id;
    }

private:
    std::mutex mutex_;
    std::string id_;
};

LastCompleted& lastCompleted() {
    static LastCompleted value;
    return value;
}

// The session's handlers, taken at the first dispatch; a session already gone is retried at the next one.
const std::set<module::IHandler*>& handlerRegistry(const boost::weak_ptr<Session>& session) {
    static const std::set<module::IHandler*> registry = [&session] {
        const boost::shared_ptr<Session> owner = session.lock();
        if (!owner) {
            KORVO_THROW(ApplicationException(ApplicationErrors::moduleNotLoaded));
        }
        return owner->handlers();
    }();
    return registry;
}

void switchStateIf(State* state, State value) {
    if (state != nullptr && *state != value) {
        *state = value;
        BOOST_LOG_TRIVIAL(warning) << "session: message handler switch state to: "
                                   << states().at(static_cast<std::size_t>(value));
    }
}

// The local time to the second, as a hop gives it; made once per second and thread, since the local time takes a
// process-wide lock of the C library. The cache has no destructor, so that a reply made while a thread's
// thread-local objects are destroyed still finds it.
std::string hopTime() {
    thread_local std::time_t second = -1;
    thread_local char text[64];
    thread_local std::size_t length = 0;
    // Not std::time: the C library reads a coarse clock for it, which at the turn of a second still gives the last
    // one for a few milliseconds while the time stamp's clock has turned.
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    if (now != second) {
        const std::string made = converter::to_timestamp();
        length = made.copy(text, sizeof text);
        second = now;
    }
    return std::string(text, length);
}

void addHop(format::Message& reply) {
    reply.meta.routes.insert({constant::sessionConfig.format.category, hopTime()});
}

MessagePtr clone(const MessagePtr& request) {
    static const std::string userAgent = json_dto::to_json(UserAgent());
    auto reply = boost::make_shared<format::Message>(constant::message);
    reply->id = request->id;
    reply->node = request->node;
    reply->mode = request->mode;
    reply->error = request->error;
    reply->module = request->module;
    reply->method.type = request->method.type;
    reply->meta.data = request->meta.data;
    reply->meta.profile = request->meta.profile;
    reply->meta.protocol = request->meta.protocol;
    reply->meta.routes = request->meta.routes;
    reply->code = "0";
    reply->meta.userAgent = userAgent;
    addHop(*reply);
    return reply;
}

void throwMethodNotFound(const format::Message& message) {
    const ApplicationException e(ApplicationErrors::methodNotFound);
    exception::setValue(e, message.module.type);
    e << exception::Module_(message.module.type);
    exception::setValue(e, message.method.type);
    e << exception::Method_(message.method.type);
    KORVO_THROW(e);
}

std::string handle(const boost::weak_ptr<Session>& session, const MessagePtr& message) {
    module::IHandler* found = nullptr;
    for (module::IHandler* handler : handlerRegistry(session)) {
        if (handler == nullptr) {
            KORVO_THROW(ApplicationException(ApplicationErrors::moduleNotLoaded));
        }
        if (handler->type() == message->module.type) {
            found = handler;
            break;
        }
    }
    if (found == nullptr) {
        throwMethodNotFound(*message);
    }
    found->handle(message);
    return message->method.result;
}

// A tag's text in double quotes with '"' and '\' escaped; two quotes when the tag is absent.
template <class Tag>
std::string quotedTag(const exception::Exception& e) {
    std::string result = "\"";
    if (const std::string* text = boost::get_error_info<Tag>(e)) {
        for (const char c : *text) {
            if (c == '"' || c == '\\') {
                result += '\\';
            }
            result += c;
        }
    }
    return result + "\"";
}

// Turns the exception being handled into the texts of an error reply.
class ExceptionHandler {
public:
    struct Format {
        format::Message* reply;
        const std::string& code;
        const std::string& errorMessage;
        const std::string& error;
        const std::string& log;
    };

    void format(const Format& f) const {
        const std::string& log = f.log;
        tools::setMetaDataIf(*f.reply, constant::meta_category_message_log, [&log] { return log; });
        // An error reply never says "0", which means success.
        f.reply->code = f.code.empty() || f.code == "0"
                            ? std::to_string(static_cast<int>(ApplicationErrors::generalError))
                            : f.code;
        f.reply->errorMessage = f.errorMessage;
        f.reply->error = f.error;
        BOOST_LOG_TRIVIAL(warning) << "session: exception handler: " << converter::to_log_text(log);
    }
};

// The code, texts and log text of one of the system's own errors.
void formatOwn(MessagePtr& reply, const exception::Exception& e, const std::string& error, const std::string& log) {
    if (reply) {
        ExceptionHandler().format({reply.get(), std::to_string(e.code().value()), e.composed(), error, log});
    }
}

std::string applicationLog(const ApplicationException& e) {
    switch (static_cast<ApplicationErrors>(e.code().value())) {
        case ApplicationErrors::cancelledByUser:
            return std::string("session: message handler cancelled. ") + e.what();
        case ApplicationErrors::methodNotFound:
            return "unsupported method " + quotedTag<exception::Method_>(e) + ", module " +
                   quotedTag<exception::Module_>(e);
        case ApplicationErrors::sessionInterrupted:
            return "session: message handler interrupted by korvo.entension";
        default:
            return e.what();
    }
}

// A foreign error becomes 20001 with its text attached.
void formatForeign(MessagePtr& reply, const char* foreign) {
    const ApplicationException general(ApplicationErrors::generalError);
    if (foreign != nullptr) {
        exception::setValue(general, foreign);
        general << exception::Message_(foreign);
    }
    if (reply) {
        ExceptionHandler().format({reply.get(), std::to_string(general.code().value()), general.composed(),
                                   foreign != nullptr ? std::string(foreign) : std::string(general.error()),
                                   general.what()});
    }
}

// The limit holds for a reply's JSON text and for what its pieces send together: each piece repeats the fields
// other than the result and may spend the room the split keeps for them, but no more, so that echoed request
// texts cannot multiply a reply. Gives the length of the reply's JSON text when it is within.
std::optional<std::size_t> withinLimit(const format::Message& reply) {
    const ChunkStore::SplitSize size = ChunkStore::splitSize(reply);
    const std::size_t room = ChunkStore::splitThreshold - ChunkStore::pieceBudget;
    if (size.length <= MessageHandler::maxReplySize &&
        size.bytes <= MessageHandler::maxReplySize + size.pieces * room) {
        return size.length;
    }
    return std::nullopt;
}

// Error 20023 in place of a reply over the limit. When the request's own texts make even that too large, the
// echoed ones (node, mode, meta data and profile, protocol, routes) are left out; when its id, module or method
// alone are too large there is no reply at all. `length` receives the length of the reply's JSON text.
MessagePtr tooLarge(const MessagePtr& request, std::optional<std::size_t>& length) {
    MessagePtr reply = clone(request);
    const ApplicationException e(ApplicationErrors::responseTooLarge);
    formatOwn(reply, e, e.error(), applicationLog(e));
    if ((length = withinLimit(*reply))) {
        return reply;
    }
    reply->node.clear();
    reply->mode.clear();
    reply->meta.data.clear();
    reply->meta.profile.clear();
    reply->meta.protocol = format::Format();
    reply->meta.routes.clear();
    addHop(*reply);
    if ((length = withinLimit(*reply))) {
        return reply;
    }
    BOOST_LOG_TRIVIAL(warning) << "session: reply dropped: even its error reply is over the limit";
    return {};
}

// The page's texts are logged as log text: a line feed in an id must not forge a line of its own.
void logReceived(const format::Message& message) {
    using converter::to_log_text;
    BOOST_LOG_TRIVIAL(info) << "session: handle message:"
                            << " id: " << to_log_text(message.id) << ", module: " << to_log_text(message.module.type)
                            << ", method: " << to_log_text(message.method.type)
                            << ", chunk: " << to_log_text(message.meta.chunk)
                            << ", chunks: " << to_log_text(message.meta.chunks);
}

}  // namespace
}  // namespace internal

MessageHandler::NoReply::NoReply() : std::runtime_error("no reply fits the limit, not even its error reply") {}

MessageHandler::MessageHandler(const boost::weak_ptr<Session>& session)
    : session_(session), store_(std::make_unique<ChunkStore>()) {
    BOOST_LOG_TRIVIAL(info) << "session: message handler start";
}

MessageHandler::~MessageHandler() = default;

const std::string& MessageHandler::stateName(State state) {
    return internal::states().at(static_cast<std::size_t>(state));
}

void MessageHandler::handle(module::IProtocol* protocol) const {
    if (protocol == nullptr) {
        return;
    }
    const MessagePtr message = protocol->in();
    // The reply goes out before the lines about the request are written.
    const LogHold hold;
    State state = State::none;
    if (!message) {
        internal::switchStateIf(&state, State::terminate);
        protocol->interrupt();
        return;
    }
    std::optional<std::size_t> length;
    const MessagePtr reply = handleImpl(message, &state, length);
    if (reply) {
        // The reply was measured with the protocol record it had; only that record's text changes here.
        const std::size_t before = length ? json_dto::to_json(reply->meta.protocol).size() : 0;
        reply->meta.protocol.type = protocol->type();
        reply->meta.protocol.category = constant::meta_category_protocol;
        if (length) {
            length = *length - before + json_dto::to_json(reply->meta.protocol).size();
        }
    }
    switch (state) {
        case State::ok:
        case State::error:
        case State::corrupted:
        case State::cancel:
            if (!reply) {
                KORVO_THROW(NoReply());
            }
            for (const MessagePtr& piece : length ? store_->split(reply, *length) : store_->split(reply)) {
                protocol->out(piece);
            }
            break;
        case State::terminate:
            protocol->interrupt();
            break;
        case State::obsolete:
        case State::next:
        case State::none:
            break;
    }
}

MessageHandler::MessagePtr MessageHandler::handle(const MessagePtr& message, State* state) const {
    std::optional<std::size_t> length;
    return handleImpl(message, state, length);
}

MessageHandler::MessagePtr MessageHandler::handleImpl(const MessagePtr& message, State* state,
                                                      std::optional<std::size_t>& length) const {
    using internal::switchStateIf;
    MessagePtr reply;
    try {
        reply = internal::clone(message);
        internal::logReceived(*message);
        switchStateIf(state, State::none);
        if (internal::lastCompleted().obsolete(*message)) {
            switchStateIf(state, State::obsolete);
            reply = message;
        } else if (!message->error.empty() || !message->method.result.empty()) {
            switchStateIf(state, State::corrupted);
            reply = message;
        } else if (const MessagePtr whole = store_->join(message)) {
            internal::lastCompleted().complete(message->id);
            reply = handleImpl(whole);
            store_->clear(message);
            if (reply && reply->error.empty() && reply->method.type != "lastError") {
                exception::LastError::clean();
            }
        } else {
            switchStateIf(state, State::next);
        }
    } catch (const exception::ApplicationException& e) {
        internal::formatOwn(reply, e, e.error(), internal::applicationLog(e));
        if (e.code().value() == static_cast<int>(exception::ApplicationErrors::sessionInterrupted)) {
            switchStateIf(state, State::terminate);
            reply.reset();
        } else if (e.code().value() == static_cast<int>(exception::ApplicationErrors::cancelledByUser)) {
            switchStateIf(state, State::cancel);
            if (reply) {
                reply->method.result.clear();
            }
        }
    } catch (const crypto::exception::CryptoException& e) {
        internal::formatOwn(reply, e, e.error(), e.what());
    } catch (const cryptoki::exception::CryptokiException& e) {
        internal::formatOwn(reply, e, e.error(), e.what());
    } catch (const crypto::exception::SystemException& e) {
        internal::formatOwn(reply, e, e.error(), e.what());
    } catch (const exception::XmlException& e) {
        internal::formatOwn(reply, e, e.what(), e.what());
    } catch (const std::exception& e) {
        internal::formatForeign(reply, e.what());
    } catch (...) {
        internal::formatForeign(reply, nullptr);
    }
    const bool unsent = state != nullptr && (*state == State::obsolete || *state == State::next);
    if (reply && !unsent && !(length = internal::withinLimit(*reply))) {
        reply = internal::tooLarge(message, length);
        switchStateIf(state, State::error);
    }
    if (state != nullptr && *state == State::none) {
        switchStateIf(state, !reply || !reply->error.empty() ? State::error : State::ok);
    }
    return reply;
}

MessageHandler::MessagePtr MessageHandler::handleImpl(const MessagePtr& message) const {
    using Adapter = ContentEncoderAdapter<format::Message>;
    const boost::shared_ptr<ContentEncoder> encoder = ContentEncoder::create(Adapter::encoding(*message));
    if (!encoder) {
        KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::unsupportedConversion));
    }
    const std::string baseName = ContentEncoder::create({})->encoding();
    if (Adapter::encoding(*message) != baseName) {
        Adapter::encoded(*message) = encoder->decode(Adapter::encoded(*message));
        Adapter::encoding(*message) = baseName;
    }
    internal::handle(session_, message);

    MessagePtr reply = internal::clone(message);
    if (!message->error.empty()) {
        reply->code = std::move(message->code);
        if (reply->code.empty() || reply->code == "0") {
            reply->code = std::to_string(static_cast<int>(exception::ApplicationErrors::generalError));
        }
        reply->error = std::move(message->error);
        reply->errorMessage = std::move(message->errorMessage);
    } else {
        reply->method.result = std::move(message->method.result);
        const std::string name = encoder->encoding();
        if (Adapter::encoding(*reply) != name) {
            Adapter::decoded(*reply) = encoder->encode(Adapter::decoded(*reply));
            Adapter::encoding(*reply) = name;
        }
    }
    return reply;
}

}  // namespace korvo::plugin
