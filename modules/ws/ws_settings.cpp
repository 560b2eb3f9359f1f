/*
 * Turns the meta entries of a configuration into the endpoint text and the connection limits.
 * Limits::fromConfig finds its entry with settingData, cuts it with settingItems and checks each
 * value with positive, so a field keeps its default unless a valid item replaces it. endpointText
 * walks the same entries but passes over the settings. No state is kept between calls.
 */
#include "ws_settings.h"

#include "shared/config.h"
#include "shared/constants.h"
#include "shared/log_text.h"

#include <boost/log/trivial.hpp>

#include <cstdint>
#include <utility>

namespace korvo::plugin::module::internal {
namespace {

// A decimal number above 0, or 0 when the text is not one.
std::uint64_t positive(const std::string& text) {
    // Twelve digits give at most 999999999999, so the sum below cannot overflow 64 bits. Leading
    // zeros count towards the twelve.
    if (text.empty() || text.size() > 12) {
        return 0;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

bool isSetting(const format::Config::Meta& meta) {
    // The dot keeps the bare protocol category, which marks the endpoint, from counting as a
    // setting.
    return meta.format.category.rfind(std::string(constant::meta_category_protocol) + ".", 0) == 0;
}

}  // namespace

// The result points into config and is valid only while that entry is. Of several entries with the
// category, the first wins.
const std::string* settingData(const format::Config& config, const std::string& category) {
    for (const format::Config::Meta& meta : config.meta) {
        if (meta.format.category == category) {
            return &meta.data;
        }
    }
    return nullptr;
}

std::vector<std::string> settingItems(const std::string& data) {
    std::vector<std::string> items;
    std::string item;
    for (const char c : data) {
        if (c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r') {
            // Runs of separators add no empty items: "upgrade=10000, queue=8" gives two.
            if (!item.empty()) {
                items.push_back(std::move(item));
                item.clear();
            }
        } else {
            item += c;
        }
    }
    if (!item.empty()) {
        items.push_back(std::move(item));
    }
    return items;
}

std::string endpointText(const format::Config& config) {
    const format::Config::Meta* found = nullptr;
    for (const format::Config::Meta& meta : config.meta) {
        if (meta.format.type != config.format.type || isSetting(meta)) {
            continue;
        }
        if (meta.format.category == constant::meta_category_protocol) {
            return meta.data;
        }
        if (found == nullptr) {
            found = &meta;
        }
    }
    return found != nullptr ? found->data : std::string();
}

Limits Limits::fromConfig(const format::Config& config) {
    Limits limits;
    const std::string* data = settingData(config, category);
    if (data == nullptr) {
        return limits;
    }
    using Milliseconds = std::chrono::milliseconds;
    for (const std::string& item : settingItems(*data)) {
        const auto equals = item.find('=');
        // Without '=' the name is the whole item and the value 0, which leads to the warning.
        // "idle=5=6" also ends there, since "5=6" is not a number. When a name is repeated, the
        // last valid item wins.
        const std::string name = item.substr(0, equals);
        const std::uint64_t value = equals == std::string::npos ? 0 : positive(item.substr(equals + 1));
        const Milliseconds time(static_cast<Milliseconds::rep>(value));
        if (value != 0 && name == "upgrade") {
            limits.upgrade = time;
        } else if (value != 0 && name == "writeStall") {
            limits.writeStall = time;
        } else if (value != 0 && name == "idle") {
            limits.idle = time;
        } else if (value != 0 && name == "pong") {
            limits.pong = time;
        } else if (value != 0 && name == "queue") {
            limits.queue = static_cast<std::size_t>(value);
        } else {
            BOOST_LOG_TRIVIAL(warning) << "ws: setting ignored: " << converter::to_log_text(item);
        }
    }
    return limits;
}

}  // namespace korvo::plugin::module::internal
