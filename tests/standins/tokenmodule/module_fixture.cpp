/*
 * Copies built token plug-ins into a scratch modules folder, runs a module loader over it and
 * starts plug-ins by type for the tests. A type has to be named at construction, which puts its
 * file in the folder, before it can be started. Starting a module records it in the loader's
 * entity, where later walks over the entities find it.
 */
#include "module_fixture.h"

#include "crypto_core/device.h"

#include "session/module_loader.h"
#include "session/session.h"
#include "shared/config.h"
#include "shared/modules/token.h"
#include "testsupport/files.h"

#include <boost/filesystem/operations.hpp>

#include <QPluginLoader>

#include <stdexcept>

namespace tokenmodule_test {

using korvo::plugin::ModuleLoader;
using korvo::plugin::Session;

fs::path builtModule(const std::string& type) {
    return fs::path(KORVO_TOKEN_MODULES_DIR) / korvo::plugin::testsupport::pluginFileName("tokenmodule_" + type);
}

LoadedModules::LoadedModules(const std::vector<std::string>& types) : folder_(scratch_.path() / "modules") {
    fs::create_directories(folder_ / "tokens");
    for (const std::string& type : types) {
        // A copy, not a link: the module walk skips links to files.
        fs::copy_file(builtModule(type), folder_ / "tokens" / builtModule(type).filename());
    }
    loader_ = std::make_unique<ModuleLoader>("plugin", folder_, ModuleLoader::ResolveConflictPolicy::ignoreDuplicate);
}

// The loader goes while the scratch folder its plug-ins were loaded from still exists.
LoadedModules::~LoadedModules() {
    loader_.reset();
}

korvo::plugin::module::Module& LoadedModules::start(const std::string& type) {
    loader_->load(type);
    const auto found = loader_->entities.find(type);
    // An unknown type, an entity without a plug-in loader and a failed load all end in the same
    // exception.
    if (found == loader_->entities.end() || found->second.loader == nullptr || !found->second.loader->isLoaded()) {
        throw std::runtime_error("no loaded module of type " + type);
    }
    auto* module = korvo::plugin::module::toModule(found->second.loader->instance());
    if (module == nullptr) {
        throw std::runtime_error("the " + type + " plug-in is no module");
    }
    // The entity gets its module pointer only once init has returned, so an init that throws
    // leaves it unset.
    module->init(Session::instance(), found->second.config);
    found->second.module = module;
    return *module;
}

// Being a set, the result counts two devices with equal ids in different slots once.
std::set<std::string> deviceIds(korvo::plugin::module::Module& module) {
    std::set<std::string> ids;
    for (const auto& device : module.asToken()->devices()) {
        ids.insert(device->id);
    }
    return ids;
}

void TokenModuleTest::SetUp() {
    SoftTokenTest::SetUp();
    // The session first: its own module walk logs lines of its own.
    Session::instance();
    log.clear();
}

}  // namespace tokenmodule_test
