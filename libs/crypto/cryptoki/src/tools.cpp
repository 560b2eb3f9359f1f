/*
 * Matches a token's reported information against model names and a device, and turns fixed-width
 * PKCS#11 text, versions and streams into standard containers. The device check compares serials
 * first, then tries the supported models through the text overload.
 */
#include "cryptoki/tools.h"

#include "crypto_core/device.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace korvo::plugin::cryptoki {
namespace {

constexpr std::size_t modelWidth = sizeof(CK_TOKEN_INFO::model);
constexpr std::size_t serialWidth = sizeof(CK_TOKEN_INFO::serialNumber);

}  // namespace

bool found(const CK_TOKEN_INFO* info, boost::string_view text) {
    // Only the text's own length is compared, so whatever follows it in the field is ignored; the
    // size check keeps memcmp inside the field.
    return info != nullptr && text.size() <= modelWidth && std::memcmp(info->model, text.data(), text.size()) == 0;
}

bool found(const CK_TOKEN_INFO* info, const boost::shared_ptr<Device>& device) {
    if (info == nullptr || !device || ck_string(info->serialNumber, serialWidth) != device->serial) {
        return false;
    }
    const auto& models = Device::supportedTokenModels();
    return std::any_of(models.begin(), models.end(), [info](const std::string& model) { return found(info, model); });
}

std::vector<unsigned char> convert(std::istream& stream) {
    std::streambuf* buffer = stream.rdbuf();
    if (buffer == nullptr) {
        return {};
    }
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(buffer), std::istreambuf_iterator<char>());
}

std::string ck_trim(unsigned char* text, unsigned long length) {
    unsigned long end = length;
    while (end > 0 && text[end - 1] == ' ') {
        // The caller's buffer changes too: "AB" plus two blanks, length 4, ends as "AB" and two
        // NULs, and "AB" is returned.
        text[--end] = '\0';
    }
    return std::string(reinterpret_cast<const char*>(text), end);
}

std::string ck_string(const unsigned char* text, unsigned long length) {
    const auto* begin = reinterpret_cast<const char*>(text);
    std::string result(begin, std::find(begin, begin + length, '\0'));
    // For text of blanks alone the search gives npos, and npos + 1 wraps to 0, so everything is
    // erased.
    result.erase(result.find_last_not_of(" \n\r\t") + 1);
    return result;
}

std::string versionText(const CK_VERSION& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor);
}

}  // namespace korvo::plugin::cryptoki
