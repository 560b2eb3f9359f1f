/*
 * Normalises a private copy of the configuration and hands it back only in apply(), so until then
 * the caller's object and the user file stay as they were. The constructor loads the default
 * configuration and runs the four steps on the copy, and a step that alters it sets changed_,
 * which apply() checks. The order matters: a wholesale replacement by the default comes first so
 * that the later steps check the new content, and the provider entry goes into the dependencies
 * that the dependency step has left.
 */
#include "config_normalizer.h"

#include "crypto_select/installed_providers.h"
#include "session/session.h"
#include "shared/config_tools.h"
#include "shared/constants.h"
#include "shared/converter.h"
#include "shared/converter_time.h"
#include "shared/json/binding.h"
#include "shared/path_registry.h"

#include <boost/date_time/posix_time/time_formatters.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/log/trivial.hpp>
#include <boost/throw_exception.hpp>

#include <iterator>
#include <stdexcept>

namespace korvo::plugin {
namespace {

namespace fs = boost::filesystem;

// The throw site that the log of a missing default configuration names: a fixed text that log readers match, not
// this file's own place.
constexpr char missingDefaultFile[] = "src/config_normalizer";
constexpr int missingDefaultLine = 46;
constexpr char missingDefaultFunction[] = "ConfigNormalizer";
constexpr char providerCategory[] = "provider";
constexpr char cryptoType[] = "crypto";

// The configuration in the file, or null when there is none or it is not a configuration.
boost::shared_ptr<format::Config> readConfig(const fs::path& file) {
    // Exceptions become null here, so callers have one failure case to test.
    try {
        return tools::tryConfigFile(file);
    } catch (const std::exception& e) {
        BOOST_LOG_TRIVIAL(warning) << "config.normalizer: cannot read " << file.string() << ": " << e.what();
        return nullptr;
    }
}

// Types compare as text, not as numbers: "100" sorts before "24", and "24" before "80". This
// decides which family normalizeProvider takes when none was chosen before. The description is not
// compared, so formats that differ only in it count as duplicates.
bool formatOrder(const format::Format& a, const format::Format& b) {
    return a.type != b.type ? a.type < b.type : a.category < b.category;
}

// The families of the CryptoAPI providers installed on this machine, one format per family: the first provider of a
// family in the list's order gives its sign tool as the description.
ConfigNormalizer::Families installedProviderFamilies() {
    auto families = ConfigNormalizer::makeFamilies();
    for (const auto& provider : crypto::installedProviders(Session::instance())) {
        format::Format family;
        family.type = std::to_string(provider.family);
        family.description = provider.signTool;
        // A set keeps the element it already has when an equal one is inserted, so a later
        // provider of the same family changes nothing.
        families.insert(family);
    }
    return families;
}

}  // namespace

ConfigNormalizer::Families ConfigNormalizer::makeFamilies() {
    // The comparator type is a plain function pointer, so a default-constructed set would hold a
    // null one and fail on its first comparison. Create family sets through this method.
    return Families(&formatOrder);
}

// config_ is a reference, so the caller's object must outlive this one; working_ is the copy that
// the steps change.
ConfigNormalizer::ConfigNormalizer(format::Config& config) : config_(config), working_(config) {
    const auto defaults = readConfig(PathRegistry::defaultConfigFile());
    if (!defaults) {
        boost::throw_exception(std::runtime_error("no default config specified"),
                               boost::source_location(missingDefaultFile, missingDefaultLine, missingDefaultFunction));
    }
    default_ = std::move(*defaults);
    BOOST_LOG_TRIVIAL(info) << "config.normalizer: user " << json_dto::to_json(config_);
    BOOST_LOG_TRIVIAL(info) << "config.normalizer: default " << json_dto::to_json(default_);
    normalizeFile().normalizeVersion().normalizeDependencies().normalizeProvider();
}

ConfigNormalizer::~ConfigNormalizer() {
    // An exception that left a destructor would end the process, so a failure to format or log is
    // swallowed. The line shows config_, which without a call of apply() is still the
    // configuration as it was passed in.
    try {
        BOOST_LOG_TRIVIAL(info) << "config.normalizer: result " << json_dto::to_json(config_);
    } catch (...) {
    }
}

ConfigNormalizer& ConfigNormalizer::normalizeFile() {
    BOOST_LOG_TRIVIAL(info) << "config.normalizer: check if user config file obsolete";
    const boost::posix_time::ptime birth = birth_time(PathRegistry::thisDir());
    const boost::posix_time::ptime modified = last_modified(PathRegistry::userConfigFile());
    BOOST_LOG_TRIVIAL(info) << "config.normalizer:"
                            << " default config birth time: " << boost::posix_time::to_simple_string(birth)
                            << ", user config last modified time: " << boost::posix_time::to_simple_string(modified);
    // The user file is obsolete when it was last modified before the program folder was created:
    // modified 09:00 and created 10:00 replaces it, equal times keep it. If either time is
    // unknown, nothing is replaced.
    if (!birth.is_not_a_date_time() && !modified.is_not_a_date_time() && modified < birth) {
        BOOST_LOG_TRIVIAL(info) << "config.normalizer: update obsolete user config: "
                                << PathRegistry::userConfigFile().string()
                                << " from default config: " << PathRegistry::defaultConfigFile().string();
        // Everything but the top-level meta entries comes from the default. default_ is copied
        // rather than moved because apply() may still need it as its fallback.
        format::Config replacement = default_;
        replacement.meta = working_.meta;
        working_ = std::move(replacement);
        changed_ = true;
    }
    return *this;
}

ConfigNormalizer& ConfigNormalizer::normalizeVersion() {
    BOOST_LOG_TRIVIAL(info) << "config.normalizer: check version";
    const std::string& current = constant::sessionConfig.format.version;
    // The test is for any difference, so a higher version is overwritten just as a lower one is.
    if (working_.format.version != current) {
        BOOST_LOG_TRIVIAL(info) << "config.normalizer: update version";
        working_.format.version = current;
        changed_ = true;
    }
    return *this;
}

ConfigNormalizer& ConfigNormalizer::normalizeDependencies() {
    BOOST_LOG_TRIVIAL(info) << "config.normalizer: check dependencies";
    const auto defaults = readConfig(PathRegistry::defaultConfigFile());
    if (!defaults) {
        // The file was readable a moment ago; without it there is nothing to compare against.
        BOOST_LOG_TRIVIAL(warning) << "config.normalizer: default config not readable, dependencies kept";
        return *this;
    }
    std::set<std::string> known;
    for (const format::Config& dependency : defaults->dependencies) {
        known.insert(dependency.format.type);
    }
    // One dependency without a type, or an empty list, makes the whole list count as unusable, and
    // the default's list then replaces it entirely.
    bool anyEmpty = working_.dependencies.empty();
    for (const format::Config& dependency : working_.dependencies) {
        anyEmpty = anyEmpty || dependency.format.type.empty();
    }
    format::Config::Dependencies result;
    if (anyEmpty) {
        result = defaults->dependencies;
    } else {
        // This only drops entries and does not add any. With "crypto" and "old" in the user's list
        // and "crypto" and "ui" in the default's, the result is "crypto" alone.
        for (const format::Config& dependency : working_.dependencies) {
            if (known.count(dependency.format.type) != 0) {
                result.insert(dependency);
            }
        }
        // The result is a subset of the working list, so equal sizes mean that nothing was dropped
        // and the copy need not be marked as changed.
        if (result.size() == working_.dependencies.size()) {
            return *this;
        }
    }
    BOOST_LOG_TRIVIAL(info) << "config.normalizer: update dependencies";
    working_.dependencies = std::move(result);
    changed_ = true;
    return *this;
}

ConfigNormalizer& ConfigNormalizer::normalizeProvider() {
    BOOST_LOG_TRIVIAL(info) << "config.normalizer: check provider";
    return normalizeProvider(installedProviderFamilies());
}

ConfigNormalizer& ConfigNormalizer::normalizeProvider(const Families& families) {
    // With no family found there is nothing to choose from, so an earlier choice is kept.
    if (families.empty()) {
        return *this;
    }
    format::Config::Meta meta;
    // The first family in text order is the preset; an earlier choice that is still installed
    // overrides it below.
    meta.format.type = families.begin()->type;
    meta.format.category = providerCategory;
    meta.data = json_dto::to_json(std::vector<format::Format>(families.begin(), families.end()));

    const auto current = tools::tryConfigMeta(working_, providerCategory);
    if (current) {
        // With families "75" and "80", a current "80" is found, so meta takes that type and the
        // method returns with the entry left as it is. A current "24" is not found, so meta keeps
        // "75" and the entry is replaced.
        for (const format::Format& family : families) {
            if (family.type == current->format.type) {
                meta.format.type = current->format.type;
                break;
            }
        }
        if (current->format.type == meta.format.type && current->format.category == meta.format.category) {
            return *this;
        }
    }
    BOOST_LOG_TRIVIAL(info) << "config.normalizer: update provider";
    for (auto it = working_.dependencies.begin(); it != working_.dependencies.end(); ++it) {
        if (it->format.type == cryptoType) {
            // The dependency is edited as a copy, then put back in place of the old element. The
            // erase below makes the iterator invalid, so the loop must end after the insert.
            format::Config crypto = *it;
            // The provider entry is replaced; the module's settings beside it stay.
            for (auto entry = crypto.meta.begin(); entry != crypto.meta.end();) {
                entry = entry->format.category == providerCategory ? crypto.meta.erase(entry) : std::next(entry);
            }
            crypto.meta.insert(meta);
            working_.dependencies.erase(it);
            working_.dependencies.insert(std::move(crypto));
            break;
        }
    }
    changed_ = true;
    return *this;
}

void ConfigNormalizer::apply() {
    if (!changed_) {
        BOOST_LOG_TRIVIAL(info) << "config.normalizer: nothing to apply";
        return;
    }
    // working_ is moved from here, so no step may run after this point. Clearing changed_ makes a
    // second call return early.
    config_ = std::move(working_);
    changed_ = false;
    const fs::path userFile = PathRegistry::userConfigFile();
    BOOST_LOG_TRIVIAL(info) << "config.normalizer: apply to: " << userFile.string();
    // When saving fails, the default goes both to the user file and to config_, so that disk and
    // memory agree; the normalised values are given up. copy_file throws if it fails too, and
    // config_ then still holds the normalised configuration.
    if (!tools::saveConfigFile(config_, userFile)) {
        const fs::path defaultFile = PathRegistry::defaultConfigFile();
        fs::copy_file(defaultFile, userFile, fs::copy_options::overwrite_existing);
        config_ = default_;
        BOOST_LOG_TRIVIAL(warning) << "config.normalizer: apply failed, restore from " << defaultFile.string();
    }
}

}  // namespace korvo::plugin
