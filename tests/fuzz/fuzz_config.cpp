// Configuration files as the host reads them (the user's copy in the data folder, which anything running as the
// user can change) and module configurations as the loader reads plug-in metadata: the record or the binding's
// error, the same for both but for a byte-order mark in front, which only a file may carry. A configuration that was
// read is saved and read back as the same record, and its meta lookup answers.
#include "fuzz_support.h"

#include "shared/config.h"
#include "shared/config_tools.h"
#include "shared/json/binding.h"

#include <boost/filesystem/operations.hpp>

#include <cstdint>
#include <fstream>
#include <string>

namespace {

using namespace korvo::plugin;
namespace fs = boost::filesystem;

const fs::path& configFile() {
    static const fs::path path = fuzz::privateFolder() / "config.json.user";
    return path;
}

const fs::path& savedFile() {
    static const fs::path path = fuzz::privateFolder() / "saved.json.user";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = korvo::plugin::fuzz::text(data, size);
    std::ofstream(configFile().string(), std::ios::binary | std::ios::trunc) << text;

    boost::shared_ptr<format::Config> config;
    std::string fileError;
    try {
        config = tools::tryConfigFile(configFile());
        KORVO_FUZZ_CHECK(config != nullptr);
    } catch (const json_dto::ex_t& e) {
        fileError = e.what();
    }
    // The plug-in metadata path reads the same text in memory, once a file's byte-order mark is skipped: the same
    // record or the same error.
    try {
        const auto metadata = json_dto::from_json<format::Config>(text, json_dto::bom_t::skip);
        KORVO_FUZZ_CHECK(config && metadata == *config);
    } catch (const json_dto::ex_t& e) {
        KORVO_FUZZ_CHECK(!config && fileError == e.what());
    }
    if (!config) {
        return 0;
    }

    KORVO_FUZZ_CHECK(tools::saveConfigFile(*config, savedFile()));
    const auto saved = tools::tryConfigFile(savedFile());
    KORVO_FUZZ_CHECK(saved && *saved == *config);

    for (const char* category : {"protocol", ""}) {
        if (const auto meta = tools::tryConfigMeta(*config, category)) {
            KORVO_FUZZ_CHECK(meta->format.category == category);
        }
    }
    return 0;
}
