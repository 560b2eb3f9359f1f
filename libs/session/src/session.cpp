/*
 * Runs the process-wide session: it starts the plugin modules a host config asks for, finds the
 * protocol and handlers among them, applies a style sheet and ends the process. Construction only
 * scans for modules; init with a config loads and initializes them, so it has to come before the
 * look-ups can find any. Those look-ups build on the loader's entries, where a non-null module
 * marks one that has been initialized. The protocol, once found, is remembered and also decides
 * how the process is ended.
 */
#include "session/session.h"

#include "process/exception.h"
#include "session/module_loader.h"
#include "shared/cache.h"
#include "shared/config.h"
#include "shared/config_tools.h"
#include "shared/constants.h"
#include "shared/file_info.h"
#include "shared/modules/handler.h"
#include "shared/modules/module.h"
#include "shared/modules/protocol.h"
#include "shared/path_registry.h"
#include "shared/platform.h"
#include "shared/version_registry.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/log/core.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPluginLoader>
#include <QString>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <stdexcept>
#include <thread>
#include <typeinfo>
#include <vector>

namespace korvo::plugin {
namespace {

namespace fs = boost::filesystem;

// The protocol found by the first successful look-up, kept for the life of the process.
std::atomic<module::IProtocol*> rememberedProtocol{nullptr};

// The first match wins. The pointer leads into host.dependencies, so it is valid only while host
// lives and that list is unchanged.
const format::Config* dependencyOfType(const format::Config& host, const std::string& type) {
    for (const format::Config& dependency : host.dependencies) {
        if (dependency.format.type == type) {
            return &dependency;
        }
    }
    return nullptr;
}

}  // namespace

// A shared_ptr must own the session, because init calls shared_from_this.
boost::shared_ptr<Session> Session::instance() {
    static const boost::shared_ptr<Session> session(new Session());
    return session;
}

std::string Session::version() {
    static const std::string result = VersionRegistry::application();
    return result;
}

std::string Session::category() {
    static const std::string result = tools::tryCurrentCategory();
    return result;
}

int Session::pid() {
    static const int result = static_cast<int>(::getpid());
    return result;
}

// The result is fixed at 4; the hardware count is only logged, once, when the static is
// initialized.
int Session::threadCountHint() {
    static const int result = [] {
        constexpr int hint = 4;
        BOOST_LOG_TRIVIAL(info) << "session: hardware thread count: " << std::thread::hardware_concurrency()
                                << ", thread count hint: " << hint;
        return hint;
    }();
    return result;
}

// The folder is scanned here, not in init. With ignoreDuplicate the first module found of a type
// stays.
Session::Session()
    : loader_(std::make_unique<ModuleLoader>(constant::sessionConfig.format.category, PathRegistry::modulesDir(),
                                             ModuleLoader::ResolveConflictPolicy::ignoreDuplicate)),
      cache_(std::make_unique<Cache>()) {}

// loader_ goes last because its destructor unloads the module libraries, and an object whose code
// lives in one must be gone by then.
Session::~Session() {
    config_.reset();
    cache_.reset();
    style_.reset();
    loader_.reset();
}

void Session::init(const ConfigPtr& config) {
    config_ = config;
    // A null config is stored as well: no module is loaded, and configs() then returns an empty
    // set.
    if (!config_) {
        return;
    }
    loader_->load(config_);
    const boost::shared_ptr<Session> self = shared_from_this();
    for (auto& [type, entity] : loader_->entities) {
        if (entity.loader == nullptr || !entity.loader->isLoaded()) {
            continue;
        }
        QObject* root = entity.loader->instance();
        if (root == nullptr) {
            continue;
        }
        // Meta that the host config gives for this type replaces the module's own. This has to
        // happen before the config is handed to module->init.
        if (const format::Config* dependency = dependencyOfType(*config_, entity.config->format.type)) {
            entity.config->meta = dependency->meta;
        }
        module::Module* module = module::toModule(root);
        // A root object that is not a Module aborts the whole init, whereas a plugin without a
        // root object was just skipped.
        if (module == nullptr) {
            KORVO_THROW(std::bad_cast());
        }
        // The weak_ptr keeps a module from holding the session alive through it. The entry gets
        // its module only after init returns, so one that throws on its first init stays out of
        // modules().
        module->init(boost::weak_ptr<Session>(self), entity.config);
        entity.module = module;
    }

    const module::IProtocol* chosen = protocol();
    const std::string name = chosen != nullptr ? chosen->type() : std::string(constant::none);
    // Counting works only after the loop above, since protocols() sees initialized modules alone.
    // Having no protocol or no handler is an error, while several protocols only cause a warning.
    const std::size_t count = protocols().size();
    if (count == 0) {
        KORVO_THROW(std::runtime_error("session: no protocol found"));
    }
    if (count == 1) {
        BOOST_LOG_TRIVIAL(info) << "session: set protocol: " << name;
    } else {
        BOOST_LOG_TRIVIAL(warning) << "session: multi protocols found, set default: " << name;
    }
    if (handlers().empty()) {
        KORVO_THROW(std::runtime_error("session: no handler found"));
    }
    init(boost::make_shared<FileInfo>(std::string(), PathRegistry::currentStyleFile().string()));
}

// A null style asks for a reset to the default file. Any other style needs a path: with empty
// content the file must exist, with content it is enough that the path is set. These checks come
// before the assignment, so a rejected style leaves style_ as it was.
void Session::init(const boost::shared_ptr<FileInfo>& style) {
    if (!style) {
        BOOST_LOG_TRIVIAL(info) << "session: reset style";
        try {
            const fs::path user = PathRegistry::userStyleFile();
            const fs::path source = PathRegistry::defaultStyleFile();
            boost::system::error_code ignored;
            // A failed removal does not throw here; the result of the copy decides whether the
            // reset worked.
            fs::remove(user, ignored);
            if (!tools::copyStyleFile(source, user)) {
                KORVO_THROW(std::runtime_error("unable to copy " + source.string() + " to " + user.string()));
            }
            BOOST_LOG_TRIVIAL(info) << "session: reset user style file: " << user.string()
                                    << " from default style file: " << source.string();
            style_ = std::make_unique<FileInfo>(std::string(), PathRegistry::currentStyleFile().string());
        } catch (const std::exception& e) {
            // After a failure style_ still holds its earlier value, which is then applied again if
            // there is one.
            BOOST_LOG_TRIVIAL(warning) << "session: reset style file failed: " << e.what();
        }
        applyStyle();
        return;
    }
    BOOST_LOG_TRIVIAL(info) << "session: set style";
    if (style->content.empty()) {
        if (style->path.empty() || !fs::exists(FileInfo::tryPath(style->path))) {
            KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::fileNotFound));
        }
    } else if (style->path.empty()) {
        KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::fileIdNotSet));
    }
    style_ = std::make_unique<FileInfo>(*style);
    applyStyle();
}

void Session::applyStyle() const {
    QCoreApplication* application = QCoreApplication::instance();
    // Only a widget application has the style sheet slot; the session reaches it by name so that it needs no Widgets.
    if (application == nullptr || !style_ || application->metaObject()->indexOfSlot("setStyleSheet(QString)") < 0) {
        return;
    }
    // An empty style sheet (the copy of a default that could not be read) applies as none: reading no data would
    // be an error of the file record, and the host must still start.
    const std::string bytes = FileInfo::size(*style_) == 0 ? std::string() : static_cast<std::string>(*style_);
    // A direct connection runs the slot before invokeMethod returns, so the temporary QString is
    // still alive when the slot reads it.
    QMetaObject::invokeMethod(application, "setStyleSheet", Qt::DirectConnection,
                              Q_ARG(QString, QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()))));
}

std::set<module::Module*> Session::modules() const {
    std::set<module::Module*> result;
    for (const auto& [type, entity] : loader_->entities) {
        if (entity.module != nullptr) {
            result.insert(entity.module);
        }
    }
    return result;
}

// A null from asProtocol means the module offers no protocol. Nothing here stops one module from
// being in both this set and handlers().
std::set<module::IProtocol*> Session::protocols() const {
    std::set<module::IProtocol*> result;
    for (module::Module* module : modules()) {
        if (module::IProtocol* protocol = module->asProtocol()) {
            result.insert(protocol);
        }
    }
    return result;
}

std::set<module::IHandler*> Session::handlers() const {
    std::set<module::IHandler*> result;
    for (module::Module* module : modules()) {
        if (module::IHandler* handler = module->asHandler()) {
            result.insert(handler);
        }
    }
    return result;
}

// Looks for the type named by the first meta of the protocol category. If no initialized module
// has that type the result is null, with no fallback to another protocol; the fallback applies
// only when the config names none.
module::IProtocol* Session::protocol() const {
    if (module::IProtocol* remembered = rememberedProtocol.load()) {
        return remembered;
    }
    if (!config_) {
        return nullptr;
    }
    BOOST_LOG_TRIVIAL(info) << "session: parse meta: " << json_dto::to_json(config_->meta);
    const format::Config::Meta* wanted = nullptr;
    for (const format::Config::Meta& meta : config_->meta) {
        if (meta.format.category == constant::meta_category_protocol) {
            wanted = &meta;
            break;
        }
    }
    const std::set<module::IProtocol*> all = protocols();
    module::IProtocol* result = nullptr;
    if (wanted != nullptr) {
        BOOST_LOG_TRIVIAL(info) << "session: set meta protocol: " << wanted->format.type;
        for (module::IProtocol* candidate : all) {
            if (candidate->type() == wanted->format.type) {
                result = candidate;
                break;
            }
        }
    } else if (!all.empty()) {
        // The set is ordered by pointer value, not by type name.
        result = *all.begin();
    }
    if (result != nullptr) {
        // Only a hit is stored: a failed search is repeated on the next call, while after a hit a
        // later config no longer changes the answer.
        rememberedProtocol.store(result);
    }
    return result;
}

std::set<Session::ConfigPtr> Session::configs() const {
    std::set<ConfigPtr> result;
    if (!config_) {
        return result;
    }
    // The host config is included even when no module has been initialized.
    result.insert(config_);
    for (const auto& [type, entity] : loader_->entities) {
        if (entity.module != nullptr) {
            result.insert(entity.config);
        }
    }
    return result;
}

void Session::terminate() const {
    const module::IProtocol* chosen = protocol();
    const std::locale locale;
    // Upper-casing both sides makes the comparison ignore case.
    if (chosen != nullptr && boost::algorithm::to_upper_copy(chosen->type(), locale) ==
                                 boost::algorithm::to_upper_copy(std::string(constant::ws), locale)) {
        const std::string agent = PathRegistry::macosAgentPath().string();
        BOOST_LOG_TRIVIAL(info) << "session: terminate: launchctl unload " << agent;
        boost::log::core::get()->flush();
        platform::runProgram({"launchctl", "unload", agent}, true);
    } else {
        BOOST_LOG_TRIVIAL(info) << "session: terminate: kill -9 " << pid();
        // SIGKILL cannot be caught and ends the process at once, so the log must be flushed before
        // it is sent.
        boost::log::core::get()->flush();
        ::kill(static_cast<pid_t>(pid()), SIGKILL);
    }
    // Other threads may still be serving requests: static destructors run now would pull their objects away
    // under them. End without them, once the log is written out.
    boost::log::core::get()->flush();
    // _Exit does not flush the C streams, so their buffers are written out here.
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace korvo::plugin
