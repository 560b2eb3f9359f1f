#include "process/process_platform.h"

#include <map>
#include <mutex>

namespace korvo::plugin::process {
namespace {

struct Platforms {
    std::mutex mutex;
    std::map<std::string, long> users;
};

// Never destroyed: the last users release their platforms from static destructors of plug-ins, which may run after
// this library's own.
Platforms& platforms() {
    static auto* instance = new Platforms;
    return *instance;
}

}  // namespace

void acquirePlatform(const std::string& name, const std::function<void()>& start) {
    Platforms& all = platforms();
    std::lock_guard<std::mutex> lock(all.mutex);
    long& users = all.users[name];
    if (users == 0) {
        start();
    }
    ++users;
}

void releasePlatform(const std::string& name, const std::function<void()>& stop) noexcept {
    Platforms& all = platforms();
    std::lock_guard<std::mutex> lock(all.mutex);
    const auto found = all.users.find(name);
    if (found == all.users.end() || found->second == 0) {
        return;
    }
    if (--found->second == 0) {
        try {
            stop();
        } catch (...) {
        }
    }
}

}  // namespace korvo::plugin::process
