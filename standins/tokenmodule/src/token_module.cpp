/*
 * Joins a plug-in module to the token base: the base asks here for its session, its interface to
 * the token library and the product's services. The destructor stops detection before the members
 * those answers use are gone.
 */
#include "token_module.h"

#include "soft_cryptoki.h"

#include "crypto_select/token_services.h"

#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>

#include <utility>

namespace tokenmodule {

TokenModule::TokenModule(std::string type) : type_(std::move(type)) {}

TokenModule::~TokenModule() {
    stopDetection();
}

korvo::plugin::module::IToken* TokenModule::asToken() {
    return this;
}

boost::shared_ptr<korvo::plugin::format::Config> TokenModule::configImpl() const {
    return config_;
}

boost::weak_ptr<korvo::plugin::Session> TokenModule::session() const {
    // The watch asks from its own thread, which may run before the session's init has stored it.
    return storedSession();
}

boost::shared_ptr<korvo::plugin::cryptoki::ICryptoki> TokenModule::createCryptoki() const {
    auto made = boost::make_shared<SoftCryptoki>();
    // warned_ is set only on a failure, and the atomic exchange lets one caller through, so
    // concurrent calls log a single warning per module.
    if (!made->loadError().empty() && !warned_.exchange(true)) {
        BOOST_LOG_TRIVIAL(warning) << "tokenmodule." << type_ << ": cannot load " << made->library() << ": "
                                   << made->loadError();
    }
    return made;
}

const korvo::plugin::crypto::TokenServices& TokenModule::services() const {
    return korvo::plugin::crypto::tokenServices();
}

}  // namespace tokenmodule
