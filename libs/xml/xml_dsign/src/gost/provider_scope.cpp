/*
 * Links the live scopes of one thread into a stack through outer_, so that current() gives the
 * innermost provider or an empty pointer; scopes must end in reverse order of creation.
 */
#include "xml_dsign/provider_scope.h"

#include <utility>

namespace korvo::plugin::xml {
namespace {

thread_local const ProviderScope* innermost = nullptr;

}  // namespace

ProviderScope::ProviderScope(boost::shared_ptr<crypto::IProvider> provider)
    : provider_(std::move(provider)), outer_(innermost) {
    innermost = this;
}

ProviderScope::~ProviderScope() {
    innermost = outer_;
}

boost::shared_ptr<crypto::IProvider> ProviderScope::current() {
    return innermost != nullptr ? innermost->provider_ : boost::shared_ptr<crypto::IProvider>();
}

}  // namespace korvo::plugin::xml
