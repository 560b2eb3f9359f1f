#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace korvo::plugin {

class ChunkStore;
class Session;

namespace format {
struct Message;
}  // namespace format

namespace module {
class IProtocol;
}  // namespace module

// Dispatches request messages to the session's handler modules: drops repeats, joins chunks, decodes the method
// data, calls the method and turns its result or its error into a reply.
class MessageHandler {
public:
    using MessagePtr = boost::shared_ptr<format::Message>;

    // The outcome of one dispatch.
    enum class State : int { ok = 0, error, obsolete, next, terminate, corrupted, cancel, none };

    // A request that is due a reply and can be given none, not even its error reply (its id, module or method alone
    // are over the limit): the protocol ends the connection, so that the client does not wait for it.
    class NoReply : public std::runtime_error {
    public:
        NoReply();
    };

    explicit MessageHandler(const boost::weak_ptr<Session>& session);
    ~MessageHandler();
    MessageHandler(const MessageHandler&) = delete;
    MessageHandler& operator=(const MessageHandler&) = delete;

    // One exchange: reads a request with in(), dispatches it and writes the reply in pieces with out(), or
    // interrupts the protocol. Errors of in(), of splitting and of out() leave as exceptions, and so does NoReply.
    void handle(module::IProtocol* protocol) const;
    // Dispatches one message; the reply (the request itself when it is obsolete or corrupted), or null when
    // nothing is to be sent. The state, when given, receives the outcome. Never throws.
    MessagePtr handle(const MessagePtr& message, State* state) const;

    // The name of a state: "ok", "error", "obsolete", "next", "terminate", "corrupted", "cancel" or "none".
    static const std::string& stateName(State state);

    // Replies whose JSON text is longer than this are refused with 20023, error replies and echoed request texts
    // included; so are replies whose pieces would repeat more than the room a piece keeps for the fields other
    // than the result.
    static constexpr std::size_t maxReplySize = 10485760;

private:
    // The dispatch with state; `length` receives the length of the reply's JSON text when it was measured.
    MessagePtr handleImpl(const MessagePtr& message, State* state, std::optional<std::size_t>& length) const;
    MessagePtr handleImpl(const MessagePtr& message) const;

    boost::weak_ptr<Session> session_;
    std::unique_ptr<ChunkStore> store_;
};

}  // namespace korvo::plugin
