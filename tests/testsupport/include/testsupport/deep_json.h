#pragma once

#include <cstddef>
#include <string>
#include <vector>

// JSON texts nested far deeper than a call stack could descend, as a damaged file or a hostile peer may hold them:
// what every reader of JSON text is fed.
namespace korvo::plugin::testsupport {

// RapidJSON's recursive parser overflowed the host's 8 MiB main stack from about 150,000 levels.
constexpr std::size_t deepLevels = 200000;

// `open` `levels` times, then `middle`, then `close` as many times.
std::string nestedJson(const std::string& open, const std::string& middle, const std::string& close,
                       std::size_t levels = deepLevels);

// The one parser's refusal of a text whose first array or object deeper than its bound opens at the offset.
std::string tooDeepError(std::size_t offset);

struct DeepJson {
    std::string name;
    std::string text;
    // Where its first array or object deeper than the parser's bound opens.
    std::size_t tooDeepAt;

    std::string error() const { return tooDeepError(tooDeepAt); }
};

// 200,000 levels of "[" and of {"a": , each left open and closed.
std::vector<DeepJson> deepJsonTexts();

}  // namespace korvo::plugin::testsupport
