/*
 * Settles which of two modules of the same type is kept when a scan meets a second one. The first
 * overload turns the runtime policy into one of three tag types, and each tag selects its own
 * overload at compile time. Comparing versions either keeps the existing entry or reuses the
 * replacing overload. The outcome is written through the existing reference, so the caller's entry
 * changes in place.
 */
#include "session/module_conflict_resolver.h"

#include "shared/config.h"

#include <boost/log/trivial.hpp>

namespace korvo::plugin {

void ModuleConflictResolver::resolve(ModuleLoader::ResolveConflictPolicy policy, const ModuleLoader::Entity& found,
                                     ModuleLoader::Entity& existing) {
    // A policy value outside these three matches no case and leaves existing as it is.
    switch (policy) {
        case ModuleLoader::ResolveConflictPolicy::ignoreDuplicate:
            resolve(GenericType<0>{}, found, existing);
            break;
        case ModuleLoader::ResolveConflictPolicy::replaceExisting:
            resolve(GenericType<1>{}, found, existing);
            break;
        case ModuleLoader::ResolveConflictPolicy::compareVersions:
            resolve(GenericType<2>{}, found, existing);
            break;
    }
}

void ModuleConflictResolver::resolve(GenericType<0>, const ModuleLoader::Entity& found,
                                     const ModuleLoader::Entity& existing) {
    BOOST_LOG_TRIVIAL(warning) << "ignore module: " << found.config->format.type
                               << " version: " << found.config->format.version << " "
                               << "as dublicate of: " << existing.config->format.version;
}

void ModuleConflictResolver::resolve(GenericType<1>, const ModuleLoader::Entity& found,
                                     ModuleLoader::Entity& existing) {
    BOOST_LOG_TRIVIAL(warning) << "replace module: " << existing.config->format.type
                               << " version: " << existing.config->format.version << " "
                               << "as obsolete by: " << found.config->format.version;
    // These three change together so that the config keeps describing the library its loader
    // opens. The log line comes first because it prints the old version. The replaced loader is
    // not deleted here.
    existing.config = found.config;
    existing.module = found.module;
    existing.loader = found.loader;
}

void ModuleConflictResolver::resolve(GenericType<2>, const ModuleLoader::Entity& found,
                                     ModuleLoader::Entity& existing) {
    // Versions are compared as text: with existing 1.2.0 and found 1.3.0 the third character
    // decides, and found replaces. Both names refer into the configs, and replacing can free the
    // old config, so existingVersion must not be read after that call.
    const std::string& existingVersion = existing.config->format.version;
    const std::string& foundVersion = found.config->format.version;
    if (existingVersion < foundVersion) {
        resolve(GenericType<1>{}, found, existing);
    } else if (foundVersion < existingVersion) {
        BOOST_LOG_TRIVIAL(warning) << "ignore module: " << found.config->format.type << " version: " << foundVersion
                                   << " "
                                   << "as obsolete";
    } else {
        BOOST_LOG_TRIVIAL(warning) << "skip module: " << found.config->format.type << " version: " << foundVersion
                                   << " "
                                   << "as equivalent";
    }
}

}  // namespace korvo::plugin
