#include "shared/tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <limits>
#include <locale>

#include "shared/converter.h"
#include "shared/exception.h"
#include "shared/file_io.h"
#include "shared/path_registry.h"

namespace korvo::plugin::tools {

namespace fs = boost::filesystem;

namespace {

// Writes the bytes to a fresh file beside the target and renames it over the target, so that a failure at any
// point leaves the old target whole and no partial file behind.
bool replaceFile(const fs::path& target, const char* data, std::size_t size) {
    boost::system::error_code ec;
    const fs::path temporary =
        target.parent_path() / fs::unique_path("." + target.filename().string() + ".%%%%-%%%%-%%%%.tmp", ec);
    if (ec) {
        return false;
    }
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    // A replaced file keeps its permissions.
    struct stat old {};
    bool ok = ::stat(target.c_str(), &old) != 0 || !S_ISREG(old.st_mode) || ::fchmod(fd, old.st_mode & 07777) == 0;
    ok = ok && io::writeAll(fd, data, size) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
    }
    return ok;
}

bool readResource(const fs::path& resource, QByteArray& bytes) {
    QFile file(QString::fromLatin1(resource.string().c_str()));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    bytes = file.readAll();
    // A sequential device that fails part-way reports it through its error state, not through readAll.
    return file.error() == QFileDevice::NoError;
}

boost::shared_ptr<format::Config::Meta> findMeta(const std::set<format::Config::Meta>& meta,
                                                 const std::string& category) {
    for (const auto& entry : meta) {
        if (entry.format.category == category) {
            return boost::make_shared<format::Config::Meta>(entry);
        }
    }
    return nullptr;
}

wchar_t upper(wchar_t c, const std::ctype<wchar_t>& facet) {
    return facet.toupper(c);
}

boost::wstring_view withoutTrailingZero(boost::wstring_view view) {
    if (!view.empty() && view.back() == L'\0') {
        view.remove_suffix(1);
    }
    return view;
}

}  // namespace

boost::shared_ptr<format::Config> tryConfigFile(const fs::path& path) {
    if (!fs::exists(fs::status(path))) {
        return nullptr;
    }
    std::ifstream stream(path.string(), std::ios::in | std::ios::binary);
    auto config = boost::make_shared<format::Config>();
    json_dto::from_stream(stream, *config);
    return config;
}

bool saveConfigFile(const format::Config& config, const fs::path& path) {
    if (path.empty()) {
        return false;
    }
    try {
        const std::string text = json_dto::to_json(config);
        return replaceFile(path, text.data(), text.size());
    } catch (const std::exception& e) {
        BOOST_LOG_TRIVIAL(warning) << "unable to save config " << path.string() << ", reason: " << e.what();
        return false;
    }
}

void copyResourceFile(const fs::path& resource, const fs::path& target) {
    QByteArray bytes;
    if (!readResource(resource, bytes)) {
        BOOST_LOG_TRIVIAL(warning) << "unable to read resource " << resource.string();
        return;
    }
    // Something other than a file in the way goes first; a folder with content cannot be removed and is an error.
    const fs::file_status status = fs::symlink_status(target);
    if (fs::exists(status) && fs::is_directory(status)) {
        fs::remove(target);
    }
    if (!replaceFile(target, bytes.constData(), static_cast<std::size_t>(bytes.size()))) {
        BOOST_LOG_TRIVIAL(warning) << "unable to write " << target.string();
    }
}

boost::shared_ptr<format::Config::Meta> tryConfigMeta(const format::Config& config, const std::string& category) {
    if (auto found = findMeta(config.meta, category)) {
        return found;
    }
    for (const auto& dependency : config.dependencies) {
        if (auto found = findMeta(dependency.meta, category)) {
            return found;
        }
    }
    return nullptr;
}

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
    if (found != data.end()) {
        found->second = producer();
    }
}

std::string invert(boost::string_view text) {
    std::string result(text.size(), '\0');
    std::transform(text.begin(), text.end(), result.begin(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return static_cast<char>(static_cast<unsigned char>((byte << 4) | (byte >> 4)));
    });
    return result;
}

bool iequal(boost::wstring_view a, boost::wstring_view b) {
    a = withoutTrailingZero(a);
    b = withoutTrailingZero(b);
    if (a.size() != b.size()) {
        return false;
    }
    const auto& facet = std::use_facet<std::ctype<wchar_t>>(std::locale());
    return std::equal(a.begin(), a.end(), b.begin(),
                      [&facet](wchar_t x, wchar_t y) { return upper(x, facet) == upper(y, facet); });
}

bool icontains(boost::wstring_view a, boost::wstring_view b) {
    const boost::wstring_view longer = a.size() >= b.size() ? a : b;
    const boost::wstring_view shorter = a.size() >= b.size() ? b : a;
    const auto& facet = std::use_facet<std::ctype<wchar_t>>(std::locale());
    return std::search(longer.begin(), longer.end(), shorter.begin(), shorter.end(),
                       [&facet](wchar_t x, wchar_t y) { return upper(x, facet) == upper(y, facet); }) != longer.end() ||
           shorter.empty();
}

bool check_bounds(std::uint64_t value, std::uint64_t minimum, std::uint64_t maximum) {
    return minimum <= value && value <= maximum;
}

bool enableDiskFreeSpace(const fs::path& path, std::uint64_t bytes) {
    boost::system::error_code ec;
    const fs::space_info info = fs::space(path, ec);
    const std::uint64_t available = ec ? std::numeric_limits<std::uint64_t>::max() : info.available;
    return bytes < available;
}

std::pair<std::string, std::string> split_first_of(boost::string_view text, boost::string_view separators) {
    const auto position = text.find_first_of(separators);
    if (separators.empty() || position == boost::string_view::npos) {
        return {std::string(text), std::string()};
    }
    return {std::string(text.substr(0, position)), std::string(text.substr(position + 1))};
}

std::vector<std::string> split(boost::string_view text, boost::string_view separators) {
    std::vector<std::string> pieces;
    if (text.empty()) {
        return pieces;
    }
    boost::algorithm::split(pieces, text, boost::algorithm::is_any_of(separators));
    const std::locale locale;
    for (auto& piece : pieces) {
        boost::algorithm::trim_left(piece, locale);
    }
    return pieces;
}

std::vector<std::pair<std::string, std::string>> split(boost::string_view text, boost::string_view separators,
                                                       boost::string_view pairSeparators) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& piece : split(text, separators)) {
        auto pair = split_first_of(piece, pairSeparators);
        if (!pair.first.empty()) {
            pairs.push_back(std::move(pair));
        }
    }
    return pairs;
}

std::string makeNonce(std::uint64_t count) {
    std::string nonce(count, '\0');
    auto* out = reinterpret_cast<unsigned char*>(nonce.data());
    for (std::uint64_t done = 0; done < count;) {
        const int step = static_cast<int>(std::min<std::uint64_t>(count - done, INT_MAX));
        if (RAND_bytes(out + done, step) != 1) {
            KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::generalError));
        }
        done += static_cast<std::uint64_t>(step);
    }
    return nonce;
}

}  // namespace korvo::plugin::tools
