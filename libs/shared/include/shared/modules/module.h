#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>
#include <boost/weak_ptr.hpp>

#include <QObject>

#include <mutex>
#include <string>

namespace korvo::plugin {

class Session;

namespace format {
struct Config;
}  // namespace format

namespace module {

class ICrypto;
class INmh;
class IWs;
class ISystem;
class IProtocol;
class IHandler;
class IToken;

// Root object of every module plug-in: the module's configuration, the host's session and the role queries.
// Each deliverable has its own copy of this class, so the class is matched across a plug-in boundary by its
// name (see qt_metacast and toModule), never by its meta-object or type-identity pointer.
class Module : public QObject {
public:
    // Life-cycle states that the module's own log lines name.
    enum class State : int { start = 0, finish = 1, meta = 2 };

    // Name that qt_metacast answers with the module object itself.
    static constexpr const char* metaCastName = "korvo::plugin::module::Module";

    Module();
    ~Module() override;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Answers metaCastName with the module and the roles' short names ("IHandler", ...) with the role queries.
    void* qt_metacast(const char* name) override;

    virtual Module* asModule();
    virtual ICrypto* asCrypto();
    virtual INmh* asNmh();
    virtual IWs* asWs();
    virtual ISystem* asSystem();
    virtual IProtocol* asProtocol();
    virtual IHandler* asHandler();
    virtual IToken* asToken();
    virtual boost::shared_ptr<format::Config> configImpl() const;

    // Takes the module into service: stores the host's session and the configuration, logs "start" and "meta".
    void init(const boost::weak_ptr<Session>& session, const boost::shared_ptr<format::Config>& config);

    // "<type> <state> <text>", the module's life-cycle log line.
    std::string state(State state, boost::string_view text) const;

protected:
    // The session as init stored it, read under init's lock: for a thread the module starts before init (a token
    // module's slot watch), which would race with init on session_ itself.
    boost::weak_ptr<Session> storedSession() const;

    boost::weak_ptr<Session> session_;
    boost::shared_ptr<format::Config> config_;

private:
    mutable std::mutex sessionMutex_;
};

// The module behind a plug-in's root object, whichever copy of the core made it; null when it is none.
Module* toModule(QObject* object);

}  // namespace module
}  // namespace korvo::plugin
