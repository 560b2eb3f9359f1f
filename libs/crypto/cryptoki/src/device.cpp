#include "cryptoki/device.h"

#include <tuple>

namespace korvo::plugin::cryptoki {

bool operator<(const boost::shared_ptr<Device>& a, const boost::shared_ptr<Device>& b) {
    if (!a || !b) {
        return !a && b;
    }
    return std::tie(a->id, a->slot) < std::tie(b->id, b->slot);
}

}  // namespace korvo::plugin::cryptoki
