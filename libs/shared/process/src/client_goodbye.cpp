#include "process/client_goodbye.h"

#include <map>
#include <mutex>

namespace korvo::plugin::process {
namespace {

struct Published {
    std::mutex mutex;
    std::map<int, const Goodbye*> goodbyes;
};

// Never destroyed: a plug-in's connection thread may still withdraw its view while static destructors run.
Published& published() {
    static auto* instance = new Published;
    return *instance;
}

}  // namespace

void publishGoodbye(int socket, const Goodbye& goodbye) {
    Published& all = published();
    const std::lock_guard<std::mutex> lock(all.mutex);
    all.goodbyes[socket] = &goodbye;
}

void withdrawGoodbye(int socket, const Goodbye& goodbye) {
    Published& all = published();
    const std::lock_guard<std::mutex> lock(all.mutex);
    const auto found = all.goodbyes.find(socket);
    if (found != all.goodbyes.end() && found->second == &goodbye) {
        all.goodbyes.erase(found);
    }
}

bool saidGoodbye(int socket) noexcept {
    Published& all = published();
    // Asked under the lock: a connection withdraws its view before it goes, and waits for a question under way.
    const std::lock_guard<std::mutex> lock(all.mutex);
    const auto found = all.goodbyes.find(socket);
    return found != all.goodbyes.end() && found->second->said();
}

}  // namespace korvo::plugin::process
