#pragma once

#include "session/module_loader.h"

namespace korvo::plugin {

// Settles a second plug-in of a module type already in the loader's map, by the loader's policy.
class ModuleConflictResolver {
public:
    // Selects the rule of one policy value.
    template <int Policy>
    struct GenericType {};

    // Applies the policy's rule; a value without a rule changes nothing.
    static void resolve(ModuleLoader::ResolveConflictPolicy policy, const ModuleLoader::Entity& found,
                        ModuleLoader::Entity& existing);
    // Keeps the existing entry.
    static void resolve(GenericType<0>, const ModuleLoader::Entity& found, const ModuleLoader::Entity& existing);
    // Replaces the existing entry by the one found.
    static void resolve(GenericType<1>, const ModuleLoader::Entity& found, ModuleLoader::Entity& existing);
    // Keeps the entry with the greater version text; the existing one on equal texts.
    static void resolve(GenericType<2>, const ModuleLoader::Entity& found, ModuleLoader::Entity& existing);
};

}  // namespace korvo::plugin
