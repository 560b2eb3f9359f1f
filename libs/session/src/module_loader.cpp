/*
 * Scans a folder tree for Qt plugins with a given interface id, keeps one entry per module type
 * and loads entries later on request. The constructor runs the stages in order: pick the files,
 * read the config embedded in each while settling duplicates, then disable entries with missing
 * dependencies. The scan reads metadata only; libraries are opened in load. The stages after the
 * file search work on one map keyed by type, where a null loader marks an entry that cannot be
 * loaded.
 */
#include "session/module_loader.h"

#include "session/module_conflict_resolver.h"
#include "shared/config.h"
#include "shared/platform.h"

#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QPluginLoader>
#include <QSet>
#include <QStringList>

#include <set>

namespace korvo::plugin {
namespace internal {
namespace {

using Entities = std::map<std::string, ModuleLoader::Entity>;

const std::map<int, const char*>& moduleStates() {
    static const std::map<int, const char*> states{{1, "loaded"}, {2, "load failed"}, {3, "not found"}};
    return states;
}

// The values are the keys of moduleStates, whose at() throws on a missing key, so a new state
// needs a text there too.
enum LoadState { loaded = 1, loadFailed = 2, notFound = 3 };

// The folder walk: a folder's own files first, then its subfolders depth first. `seen` holds the canonical
// folders already walked, so a cycle of symbolic links ends instead of recursing without end.
void modules(const QString& folder, const QStringList& filters, QSet<QString>& seen, QStringList& result) {
    // The canonical path is empty for a folder that does not exist, so a missing root gives an
    // empty list.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || seen.contains(canonical)) {
        return;
    }
    seen.insert(canonical);
    const QDir dir(folder);
    for (const QString& name : dir.entryList(filters, QDir::Files | QDir::NoSymLinks, QDir::Unsorted)) {
        result.append(folder + "/" + name);
    }
    // No name filter applies here, since a subfolder need not match the module pattern. Linked
    // folders are followed, unlike linked files above.
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted)) {
        modules(folder + "/" + name, filters, seen, result);
    }
}

QStringList modules(const QString& folder, const QStringList& filters) {
    QSet<QString> seen;
    QStringList result;
    modules(folder, filters, seen, result);
    return result;
}

QStringList entryList(boost::string_view iid, const boost::filesystem::path& folder) {
    BOOST_LOG_TRIVIAL(info) << "find entries in: " << folder.string() << " by iid: " << iid << " ...";
    const QString root = QString::fromStdString(folder.string());
    QStringList result;
    for (const QString& path : modules(root, {QString::fromStdString(platform::moduleFilter())})) {
        // The walk's paths already begin with the folder: a relative folder is relative to the current one.
        const QString absolute = QDir::current().absoluteFilePath(path);
        if (!QLibrary::isLibrary(absolute)) {
            continue;
        }
        // metaData reads the JSON embedded in the file without loading the library, so no plugin
        // code runs during the scan.
        const QJsonObject meta = QPluginLoader(absolute).metaData();
        if (meta.isEmpty() || meta.value("IID").toString().toStdString() != iid) {
            continue;
        }
        BOOST_LOG_TRIVIAL(info) << "found entry: " << absolute.toStdString();
        result.append(absolute);
    }
    return result;
}

Entities modules(const QStringList& paths, ModuleLoader::ResolveConflictPolicy policy, QObject* parent) {
    BOOST_LOG_TRIVIAL(info) << "read entries ...";
    Entities result;
    for (const QString& path : paths) {
        // The parent owns the loader and frees it at the latest with itself, even if the config
        // fails to parse or the module loses as a duplicate.
        auto* loader = new QPluginLoader(path, parent);
        try {
            const QJsonObject meta = loader->metaData().value("MetaData").toObject();
            const std::string text = QJsonDocument(meta).toJson(QJsonDocument::Compact).toStdString();
            const ModuleLoader::Entity entity{
                boost::make_shared<format::Config>(json_dto::from_json<format::Config>(text)), nullptr, loader};
            const std::string& type = entity.config->format.type;
            // The first path of a type makes the entry; later ones go to the resolver, which may
            // overwrite it in place. The map key stays right because both types are equal.
            const auto existing = result.find(type);
            if (existing == result.end()) {
                BOOST_LOG_TRIVIAL(info) << "read module: " << type << ", version: " << entity.config->format.version;
                result.emplace(type, entity);
            } else {
                ModuleConflictResolver::resolve(policy, entity, existing->second);
            }
        } catch (const std::exception& e) {
            BOOST_LOG_TRIVIAL(error) << "read module from entry: " << QFileInfo(path).fileName().toStdString()
                                     << " failed: " << e.what();
        }
    }
    return result;
}

std::set<std::string> dependencies(const ModuleLoader::Entity& entity) {
    std::set<std::string> result;
    if (entity.config) {
        for (const format::Config& dependency : entity.config->dependencies) {
            result.insert(dependency.format.type);
        }
    }
    return result;
}

// Checks direct dependencies against the types the scan found. If a module needs a and b and only
// a was found, missing becomes "b". The entry then stays in the map without its loader, which load
// and Session::init take as the sign to pass it over.
void checkDependencies(Entities& entities) {
    std::set<std::string> types;
    for (const auto& [type, entity] : entities) {
        types.insert(type);
    }
    for (auto& [type, entity] : entities) {
        std::string missing;
        for (const std::string& dependency : dependencies(entity)) {
            if (types.count(dependency) == 0) {
                missing += (missing.empty() ? "" : " ") + dependency;
            }
        }
        if (missing.empty()) {
            continue;
        }
        if (entity.loader != nullptr) {
            // deleteLater only queues the deletion, so the pointer is cleared at once to keep
            // later code off it.
            entity.loader->deleteLater();
            entity.loader = nullptr;
        }
        BOOST_LOG_TRIVIAL(error) << "remove module: " << type << " as conflicted, missed dependencies: " << missing;
    }
}

}  // namespace
}  // namespace internal

ModuleLoader::ModuleLoader(boost::string_view iid, const boost::filesystem::path& folder, ResolveConflictPolicy policy)
    : entities(internal::modules(internal::entryList(iid, folder), policy, this)) {
    internal::checkDependencies(entities);
}

// Destroying a QPluginLoader does not unload its library, hence the explicit unload. The loaders
// are freed after this body, as children of this object.
ModuleLoader::~ModuleLoader() {
    for (auto& [type, entity] : entities) {
        if (entity.loader != nullptr && entity.loader->isLoaded()) {
            entity.loader->unload();
        }
    }
}

// Collects types two levels deep, then loads them. If h needs a, and a needs b, first is {a, h};
// each of these that has an entry adds itself and its own dependencies, which gives {a, b} when h
// has no entry. Loading follows the set's alphabetical order, not the dependency order.
void ModuleLoader::load(const Entity& entity) {
    std::set<std::string> first = internal::dependencies(entity);
    if (entity.config) {
        first.insert(entity.config->format.type);
    }
    std::set<std::string> types;
    for (const std::string& type : first) {
        const auto found = entities.find(type);
        if (found != entities.end()) {
            types.insert(type);
            const std::set<std::string> second = internal::dependencies(found->second);
            types.insert(second.begin(), second.end());
        }
    }
    for (const std::string& type : types) {
        int state = internal::notFound;
        const auto found = entities.find(type);
        if (found != entities.end() && found->second.loader != nullptr) {
            QPluginLoader* loader = found->second.loader;
            // load() runs only if the library is not loaded yet, so a repeated request simply
            // reports it as loaded.
            state = loader->isLoaded() || loader->load() ? internal::loaded : internal::loadFailed;
        }
        BOOST_LOG_TRIVIAL(info) << "load module: " << type << ", state: " << internal::moduleStates().at(state);
        if (state == internal::loadFailed) {
            // Qt knows why (a missing library, an unresolved symbol, another Qt build): say it.
            BOOST_LOG_TRIVIAL(error) << "load module: " << type
                                     << ", reason: " << found->second.loader->errorString().toStdString();
        }
    }
}

void ModuleLoader::load(const boost::shared_ptr<format::Config>& config) {
    load(Entity{config, nullptr, nullptr});
}

// A type without an entry is ignored, with no log line.
void ModuleLoader::load(boost::string_view type) {
    const auto found = entities.find(std::string(type));
    if (found != entities.end()) {
        load(found->second);
    }
}

}  // namespace korvo::plugin
