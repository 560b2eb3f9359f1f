#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>

#include <QObject>

#include <map>
#include <string>

class QPluginLoader;

namespace korvo::plugin {

namespace format {
struct Config;
}  // namespace format

namespace module {
class Module;
}  // namespace module

// Finds the module plug-ins in the modules folder, reads their configurations without loading their code,
// settles duplicates, drops modules with missing dependencies and loads what a configuration depends on.
class ModuleLoader : public QObject {
public:
    // What to do when a second plug-in of a known module type is found.
    enum class ResolveConflictPolicy : int { ignoreDuplicate = 0, replaceExisting = 1, compareVersions = 2 };

    // One module type: its configuration, its root object once in service, and its plug-in loader.
    struct Entity {
        boost::shared_ptr<format::Config> config;
        // Set by the session once the module is initialised; not owned.
        module::Module* module = nullptr;
        // A child of the module loader; null once the module was dropped for missing dependencies.
        QPluginLoader* loader = nullptr;
    };

    ModuleLoader(boost::string_view iid, const boost::filesystem::path& folder, ResolveConflictPolicy policy);
    ~ModuleLoader() override;

    // Loads the plug-ins of the entity's dependencies and of their dependencies.
    void load(const Entity& entity);
    // Loads the plug-ins that the configuration depends on, as for an entity of that configuration alone.
    void load(const boost::shared_ptr<format::Config>& config);
    // Loads the entity of that type, when there is one.
    void load(boost::string_view type);

    // One entry per module type found, by type.
    std::map<std::string, Entity> entities;
};

}  // namespace korvo::plugin
