/*
 * Gives a module its defaults: roles that answer null, log lines for its start and finish, and a
 * session held weakly under a lock. Lookups by name enter through qt_metacast, which answers with
 * the module itself or with what a role accessor returns.
 */
#include "shared/modules/module.h"

#include "process/exception.h"
#include "shared/config.h"

#include <boost/log/trivial.hpp>

#include <array>
#include <cstring>
#include <stdexcept>

namespace korvo::plugin::module {
namespace {

// The state's number is the index, so the texts must keep the enum's order; at() throws
// std::out_of_range for a value above 2.
const std::string& stateText(Module::State state) {
    static const std::array<std::string, 3> texts{"start", "finish", "meta"};
    return texts.at(static_cast<std::size_t>(state));
}

}  // namespace

Module::Module() = default;

Module::~Module() {
    // A module that never got a configuration logged no start, so it logs no finish.
    if (config_) {
        BOOST_LOG_TRIVIAL(info) << state(State::finish, {});
    }
}

void* Module::qt_metacast(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    // The address must be that of the Module part, because toModule casts the void pointer
    // straight back to Module*.
    if (std::strcmp(name, metaCastName) == 0) {
        return static_cast<void*>(this);
    }
    // The role's short name answers like its Qt interface id, which each module class registers itself.
    if (std::strcmp(name, "IHandler") == 0) {
        return static_cast<void*>(asHandler());
    }
    if (std::strcmp(name, "IProtocol") == 0) {
        return static_cast<void*>(asProtocol());
    }
    if (std::strcmp(name, "ICrypto") == 0) {
        return static_cast<void*>(asCrypto());
    }
    if (std::strcmp(name, "IWs") == 0) {
        return static_cast<void*>(asWs());
    }
    if (std::strcmp(name, "IToken") == 0) {
        return static_cast<void*>(asToken());
    }
    return QObject::qt_metacast(name);
}

Module* Module::asModule() {
    return this;
}

// A role the module lacks is null, which qt_metacast passes on as a failed cast.
ICrypto* Module::asCrypto() {
    return nullptr;
}

INmh* Module::asNmh() {
    return nullptr;
}

IWs* Module::asWs() {
    return nullptr;
}

ISystem* Module::asSystem() {
    return nullptr;
}

IProtocol* Module::asProtocol() {
    return nullptr;
}

IHandler* Module::asHandler() {
    return nullptr;
}

IToken* Module::asToken() {
    return nullptr;
}

boost::shared_ptr<format::Config> Module::configImpl() const {
    return {};
}

void Module::init(const boost::weak_ptr<Session>& session, const boost::shared_ptr<format::Config>& config) {
    // Thrown before anything is stored, so a refused call leaves the earlier session and
    // configuration in place.
    if (!config) {
        KORVO_THROW(std::invalid_argument("module: init without a configuration"));
    }
    {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        session_ = session;
    }
    // Set before logging, since state() takes the line's first word from it.
    config_ = config;
    BOOST_LOG_TRIVIAL(info) << state(State::start, {});
    BOOST_LOG_TRIVIAL(info) << state(State::meta, json_dto::to_json(config_->meta));
}

// The caller gets its own weak pointer and must lock it, as the session may have ended.
boost::weak_ptr<Session> Module::storedSession() const {
    std::lock_guard<std::mutex> lock(sessionMutex_);
    return session_;
}

// For the type "x", finish and no text the line is "x finish " with its trailing space; without a
// configuration it starts with a space.
std::string Module::state(State state, boost::string_view text) const {
    std::string line = config_ ? config_->format.type : std::string();
    line += ' ';
    line += stateText(state);
    line += ' ';
    line.append(text.data(), text.size());
    return line;
}

Module* toModule(QObject* object) {
    if (object == nullptr) {
        return nullptr;
    }
    // By name: each copy of the core has its own meta-object, so qobject_cast fails across a plug-in boundary, and a
    // type-identity cast is only as good as the platform's matching of hidden types.
    return static_cast<Module*>(object->qt_metacast(Module::metaCastName));
}

}  // namespace korvo::plugin::module
