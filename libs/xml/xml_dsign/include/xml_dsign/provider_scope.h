#pragma once

#include "crypto_core/i_provider.h"

#include <boost/shared_ptr.hpp>

namespace korvo::plugin::xml {

// The provider that computes, on this thread, the digests the signature library asks the GOST handlers for without
// a key (those of the References), while one signature is made or checked. The library gives the handlers nothing
// else to find it by and runs a signing or a verification on its caller's thread, so the signing or verifying code
// opens a scope with the provider of its key around the library's call. Scopes nest; the innermost one holds.
class ProviderScope {
public:
    explicit ProviderScope(boost::shared_ptr<crypto::IProvider> provider);
    ~ProviderScope();

    ProviderScope(const ProviderScope&) = delete;
    ProviderScope& operator=(const ProviderScope&) = delete;

    // The provider of the innermost scope on this thread; empty outside any.
    static boost::shared_ptr<crypto::IProvider> current();

private:
    boost::shared_ptr<crypto::IProvider> provider_;
    const ProviderScope* outer_;
};

}  // namespace korvo::plugin::xml
