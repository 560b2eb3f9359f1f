#include "process/process_lock.h"

#include <map>
#include <memory>

namespace korvo::plugin::process {
namespace {

struct Mutexes {
    std::mutex guard;  // the map only
    std::map<std::string, std::unique_ptr<std::mutex>> byName;
};

// Never destroyed: plug-ins may still hold a lock while static destructors run.
Mutexes& mutexes() {
    static auto* instance = new Mutexes;
    return *instance;
}

}  // namespace

std::mutex& namedMutex(const std::string& name) {
    Mutexes& all = mutexes();
    std::lock_guard<std::mutex> lock(all.guard);
    auto& entry = all.byName[name];
    if (!entry) {
        entry = std::make_unique<std::mutex>();
    }
    return *entry;
}

}  // namespace korvo::plugin::process
