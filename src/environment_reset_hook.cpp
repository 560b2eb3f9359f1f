// Installs the runtime-environment reset as the host's "config" option.
#include "environment_reset.h"
#include "host_hooks.h"

namespace korvo::plugin {
namespace {

[[maybe_unused]] const bool registered = [] {
    hooks::setEnvironmentReset(&tools::configureRuntimeEnvironment);
    return true;
}();

}  // namespace
}  // namespace korvo::plugin
