#pragma once

#include <functional>

namespace korvo::plugin::cryptoki {

// Runs one clean-up action (close a PKCS#11 session, log out) when the scope ends, on every exit path. Nothing
// leaves its destructor: a throwing action is logged as a warning.
class ResourceCleaner {
public:
    explicit ResourceCleaner(std::function<void()> action);
    ~ResourceCleaner();
    ResourceCleaner(const ResourceCleaner&) = delete;
    ResourceCleaner& operator=(const ResourceCleaner&) = delete;

private:
    std::function<void()> action_;
    int exceptionsAtStart_;
};

}  // namespace korvo::plugin::cryptoki
