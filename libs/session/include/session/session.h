#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/enable_shared_from_this.hpp>

#include <memory>
#include <set>
#include <string>

namespace korvo::plugin {

class Cache;
class ModuleLoader;
struct FileInfo;

namespace format {
struct Config;
}  // namespace format

namespace module {
class Module;
class IProtocol;
class IHandler;
}  // namespace module

// The process-wide context of a deliverable: the module loader, the host configuration, the modules in service
// with their protocol and handlers, the style sheet and the PIN cache.
class Session : public boost::enable_shared_from_this<Session> {
public:
    using ConfigPtr = boost::shared_ptr<format::Config>;

    // The deliverable's one session, created by the first call.
    static boost::shared_ptr<Session> instance();
    // The application's version, computed by the first call.
    static std::string version();
    // The category of the current configuration file, as its first call found it (empty when none).
    static std::string category();
    // The own process id.
    static int pid();
    // The number of request threads a protocol should run: always 4; the first call logs the hardware count.
    static int threadCountHint();

    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Takes the modules that the host configuration depends on into service; a null configuration clears it.
    // Throws std::runtime_error when no protocol or no handler is in service afterwards.
    void init(const ConfigPtr& config);
    // Sets the style sheet and applies it; a null record resets the user's style sheet from the default one.
    void init(const boost::shared_ptr<FileInfo>& style);

    // The root objects of the modules in service.
    std::set<module::Module*> modules() const;
    // Their protocol and handler roles.
    std::set<module::IProtocol*> protocols() const;
    std::set<module::IHandler*> handlers() const;
    // The protocol that carries requests: the one the host configuration's "protocol" meta names, else the
    // first one; null when there is none.
    module::IProtocol* protocol() const;
    // The host configuration and the configurations of the modules in service; empty without a configuration.
    std::set<ConfigPtr> configs() const;

    // Ends the service and the process: unloads the launch agent for the "ws" protocol, else kills the process;
    // then exits with 0 without running static destructors, which other threads may still be using.
    [[noreturn]] void terminate() const;

    // The PIN cache; the PIN prompt reads and writes it on the main thread.
    Cache& cache() const { return *cache_; }
    // The module loader with one entity per module type found.
    ModuleLoader& loader() const { return *loader_; }

private:
    Session();

    void applyStyle() const;

    std::unique_ptr<ModuleLoader> loader_;
    std::unique_ptr<FileInfo> style_;
    std::unique_ptr<Cache> cache_;
    ConfigPtr config_;
};

}  // namespace korvo::plugin
