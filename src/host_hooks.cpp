#include "host_hooks.h"

#include <utility>

namespace korvo::plugin::hooks {
namespace {

// Function-local, so registrars of other units may run first during static initialisation.
TrayFactory& trayFactorySlot() {
    static TrayFactory factory;
    return factory;
}

EnvironmentReset& environmentResetSlot() {
    static EnvironmentReset reset;
    return reset;
}

}  // namespace

void setTrayFactory(TrayFactory factory) {
    trayFactorySlot() = std::move(factory);
}

const TrayFactory& trayFactory() {
    return trayFactorySlot();
}

void setEnvironmentReset(EnvironmentReset reset) {
    environmentResetSlot() = std::move(reset);
}

const EnvironmentReset& environmentReset() {
    return environmentResetSlot();
}

}  // namespace korvo::plugin::hooks
