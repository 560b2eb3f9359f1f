#include "cryptoki/token.h"

#include "crypto_core/device.h"

#include "session/session.h"
#include "shared/cache.h"
#include "shared/converter.h"
#include "shared/modules/module.h"
#include "shared/modules/token.h"
#include "shared/tools.h"

namespace korvo::plugin::cryptoki {

std::set<boost::shared_ptr<Device>> Token::devices(const boost::weak_ptr<Session>& session, boost::string_view filter) {
    std::set<boost::shared_ptr<Device>> result;
    const auto locked = session.lock();
    if (!locked) {
        return result;
    }
    for (auto* module : locked->modules()) {
        const auto* token = module ? module->asToken() : nullptr;
        if (token == nullptr) {
            continue;
        }
        for (const auto& device : token->devices()) {
            if (device && device->any(filter, true)) {
                result.insert(device);
            }
        }
    }
    return result;
}

boost::shared_ptr<Device> Token::device(const boost::weak_ptr<Session>& session, boost::string_view id) {
    const auto found = devices(session, id);
    return found.empty() ? boost::shared_ptr<Device>() : *found.begin();
}

boost::shared_ptr<Device> Token::provider(const boost::weak_ptr<Session>& session, boost::string_view name) {
    if (name.empty()) {
        return {};
    }
    const std::wstring text = converter::utf8_to_utf16(name);
    for (const auto& device : devices(session, "")) {
        // Token modules report their texts in CP1251.
        if (tools::icontains(converter::cp1251_to_utf16(device->id), text)) {
            return device;
        }
    }
    return {};
}

void Token::resetCache(const boost::weak_ptr<Session>& session) {
    const auto locked = session.lock();
    if (!locked) {
        return;
    }
    for (auto* module : locked->modules()) {
        if (const auto* token = module ? module->asToken() : nullptr) {
            token->setCache(locked->cache().enabled, true);
        }
    }
}

}  // namespace korvo::plugin::cryptoki
