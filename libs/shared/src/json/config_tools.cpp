/*
 * Loads, saves and searches configurations, copies resource and style files into place, and reads
 * or fills single message fields. Writes go through io::replaceFile, whose result tests true on
 * failure, so the savers negate it. The lookups report absence as null, false or an empty string.
 * Category lookups start with the configuration's own metadata and then go to its dependencies.
 */
#include "shared/config_tools.h"

#include "shared/converter.h"
#include "shared/file_io.h"
#include "shared/message.h"
#include "shared/path_registry.h"

#include <boost/filesystem/operations.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

namespace korvo::plugin::tools {

namespace fs = boost::filesystem;

namespace {

bool readResource(const fs::path& resource, QByteArray& bytes) {
    // Resource names are ASCII; a file name given here is UTF-8, as every path of the system.
    QFile file(QString::fromStdString(resource.string()));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    bytes = file.readAll();
    // A sequential device that fails part-way reports it through its error state, not through readAll.
    return file.error() == QFileDevice::NoError;
}

// The set is ordered by type before category, so a category alone cannot use its lookup and the
// entries are walked; if two types share the category, the lower type wins. The result is a copy,
// so changing it leaves the configuration as it was.
boost::shared_ptr<format::Config::Meta> findMeta(const std::set<format::Config::Meta>& meta,
                                                 const std::string& category) {
    for (const auto& entry : meta) {
        if (entry.format.category == category) {
            return boost::make_shared<format::Config::Meta>(entry);
        }
    }
    return nullptr;
}

}  // namespace

// Null means that nothing exists at the path. A file that is there but cannot be read into a
// configuration raises an exception, which callers have to handle.
boost::shared_ptr<format::Config> tryConfigFile(const fs::path& path) {
    if (!fs::exists(fs::status(path))) {
        return nullptr;
    }
    auto config = boost::make_shared<format::Config>();
    json_dto::from_file(path.string(), *config);
    return config;
}

bool saveConfigFile(const format::Config& config, const fs::path& path) {
    if (path.empty()) {
        return false;
    }
    try {
        const std::string text = json_dto::to_json(config);
        return !io::replaceFile(path, text);
    } catch (const std::exception& e) {
        BOOST_LOG_TRIVIAL(warning) << "unable to save config " << path.string() << ", reason: " << e.what();
        return false;
    }
}

bool copyResourceFile(const fs::path& resource, const fs::path& target) {
    QByteArray bytes;
    // The resource is read in full before the target is touched, so a failed read leaves the old
    // target in place.
    if (!readResource(resource, bytes)) {
        BOOST_LOG_TRIVIAL(warning) << "unable to read resource " << resource.string();
        return false;
    }
    // Something other than a file in the way goes first; a folder with content cannot be removed and is an error.
    const fs::file_status status = fs::symlink_status(target);
    // The status is that of the path itself, so a link to a folder is not taken for a folder here.
    // Removing a folder with content throws, so that case reaches the caller as an exception and
    // not as false.
    if (fs::exists(status) && fs::is_directory(status)) {
        fs::remove(target);
    }
    if (io::replaceFile(target, boost::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))) {
        BOOST_LOG_TRIVIAL(warning) << "unable to write " << target.string();
        return false;
    }
    return true;
}

bool copyStyleFile(const fs::path& source, const fs::path& target) {
    std::string bytes;
    // Without O_NONBLOCK, opening a pipe would wait for a writer. The type is then checked on the
    // open descriptor, so the file checked is the file read.
    const io::FileHandle in = io::openFile(source, O_RDONLY | O_NONBLOCK);
    struct stat info {};
    if (in.fd() >= 0 && ::fstat(in.fd(), &info) == 0 && S_ISREG(info.st_mode)) {
        char block[4096];
        ssize_t count = 0;
        while ((count = io::readSome(in.fd(), block, sizeof block)) > 0) {
            bytes.append(block, static_cast<std::size_t>(count));
        }
        // A partial style is never written: after a read error the target gets empty content, as
        // it does when the source is missing or not a regular file. The return value tells only
        // whether the target was written.
        if (count < 0) {
            bytes.clear();
        }
    }
    return !io::replaceFile(target, bytes);
}

boost::shared_ptr<format::Config::Meta> tryConfigMeta(const format::Config& config, const std::string& category) {
    if (auto found = findMeta(config.meta, category)) {
        return found;
    }
    // Just the direct dependencies are searched, in their container's order; their own
    // dependencies are not.
    for (const auto& dependency : config.dependencies) {
        if (auto found = findMeta(dependency.meta, category)) {
            return found;
        }
    }
    return nullptr;
}

// Gives an empty string both when there is no current configuration and when reading it throws, so
// callers need no handler of their own.
std::string tryCurrentCategory() {
    std::string category;
    try {
        if (const auto config = tryConfigFile(PathRegistry::currentConfigFile())) {
            category = config->format.category;
        }
    } catch (const std::exception& e) {
        BOOST_LOG_TRIVIAL(warning) << "unable to get category from config, reason: " << e.what();
    }
    return category;
}

bool tryProfileMeta(const format::Message& message, const std::string& name) {
    const auto& profile = message.meta.profile;
    const auto found = profile.find(name);
    return found != profile.end() && converter::to_bool(found->second);
}

void setMetaDataIf(format::Message& message, const std::string& key, const std::function<std::string()>& producer) {
    if (!producer) {
        return;
    }
    auto& data = message.meta.data;
    const auto found = data.find(key);
    // Only a key already present is filled, and the producer runs only then, so its work is not
    // spent on a message that lacks the key.
    if (found != data.end()) {
        found->second = producer();
    }
}

}  // namespace korvo::plugin::tools
