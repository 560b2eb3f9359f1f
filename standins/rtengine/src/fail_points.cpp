#include "fail_points.h"

#include "errors.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace rtengine {
namespace {

constexpr const char* pointNames[] = {"load", "get0", "init", "unload", "session_wrap", "key_pair_wrap", "sign"};
constexpr std::size_t pointCount = std::size(pointNames);

std::atomic<unsigned> failCounts[pointCount];

// Uses up one forced failure of the point, if any is left.
bool takeCount(std::atomic<unsigned>& count) {
    unsigned left = count.load();
    while (left > 0) {
        if (count.compare_exchange_weak(left, left - 1)) {
            return true;
        }
    }
    return false;
}

// Whether the point is one of the comma-separated names of RTENGINE_STANDIN_FAIL; read on every call, so the
// points fail exactly while the variable is set.
bool namedInEnvironment(const char* name) {
    const char* value = std::getenv("RTENGINE_STANDIN_FAIL");
    if (value == nullptr) {
        return false;
    }
    const std::size_t length = std::strlen(name);
    for (const char* item = value;; ++item) {
        const char* end = std::strchr(item, ',');
        const std::size_t itemLength = end ? static_cast<std::size_t>(end - item) : std::strlen(item);
        if (itemLength == length && std::strncmp(item, name, length) == 0) {
            return true;
        }
        if (end == nullptr) {
            return false;
        }
        item = end;
    }
}

}  // namespace

bool forcedFailure(FailPoint point, const char* function) {
    const auto index = static_cast<std::size_t>(point);
    if (!takeCount(failCounts[index]) && !namedInEnvironment(pointNames[index])) {
        return false;
    }
    raiseError(Reason::ForcedFailure, function,
               std::string("rtengine stand-in: forced ") + pointNames[index] + " failure");
    return true;
}

bool setFailCount(const char* name, unsigned count) {
    if (name == nullptr) {
        return false;
    }
    for (std::size_t index = 0; index < pointCount; ++index) {
        if (std::strcmp(pointNames[index], name) == 0) {
            failCounts[index].store(count);
            return true;
        }
    }
    return false;
}

}  // namespace rtengine
