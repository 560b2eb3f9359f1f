// Runs the configuration normaliser of the host on the user configuration with the given installed provider
// families ("type:description" pairs as arguments), as the host's start-up would once it knows them. Run it as the
// executable of a staged host, so that the path registry finds the data and resources folders.
#include "config_normalizer.h"
#include "logger.h"

#include "shared/config.h"
#include "shared/config_tools.h"
#include "shared/path_registry.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/log/trivial.hpp>

#include <string>

int main(int argc, char** argv) {
    using namespace korvo::plugin;
    try {
        logger::initialize(PathRegistry::logDir(), 10485760, 50, boost::log::trivial::info, true);
        auto families = ConfigNormalizer::makeFamilies();
        for (int i = 1; i < argc; ++i) {
            const std::string argument = argv[i];
            const auto colon = argument.find(':');
            format::Format family;
            family.type = argument.substr(0, colon);
            family.description = colon == std::string::npos ? std::string() : argument.substr(colon + 1);
            families.insert(family);
        }
        const auto config = tools::tryConfigFile(PathRegistry::currentConfigFile());
        ConfigNormalizer normalizer(*config);
        normalizer.normalizeProvider(families);
        normalizer.apply();
        return 0;
    } catch (...) {
        BOOST_LOG_TRIVIAL(error) << "exception: " << boost::current_exception_diagnostic_information(true);
        return 1;
    }
}
