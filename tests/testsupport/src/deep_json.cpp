/*
 * Builds JSON texts nested far beyond the parser's bound, with the offset and message of the error
 * expected for each.
 */
#include "testsupport/deep_json.h"

namespace korvo::plugin::testsupport {
namespace {

// The parser's bound: the 513th level is refused.
constexpr std::size_t deepestAccepted = 512;

}  // namespace

std::string nestedJson(const std::string& open, const std::string& middle, const std::string& close,
                       std::size_t levels) {
    std::string text;
    // The exact final length, so the text grows without reallocating.
    text.reserve(levels * (open.size() + close.size()) + middle.size());
    for (std::size_t i = 0; i < levels; ++i) {
        text += open;
    }
    text += middle;
    for (std::size_t i = 0; i < levels; ++i) {
        text += close;
    }
    return text;
}

// The offset is where the first refused level opens, after 512 accepted ones: 512 for "[", and 512
// * 5 = 2560 for the five characters of member. Closing the levels does not move it.
std::vector<DeepJson> deepJsonTexts() {
    const std::string member = R"({"a":)";
    return {
        {"200,000 levels of [", nestedJson("[", "", ""), deepestAccepted},
        {"200,000 levels of [, closed", nestedJson("[", "", "]"), deepestAccepted},
        {R"(200,000 levels of {"a":)", nestedJson(member, "", ""), deepestAccepted * member.size()},
        {R"(200,000 levels of {"a":, closed)", nestedJson(member, "1", "}"), deepestAccepted * member.size()},
    };
}

std::string tooDeepError(std::size_t offset) {
    return "JSON parse error: 'The document nests deeper than " + std::to_string(deepestAccepted) +
           " levels.' (offset: " + std::to_string(offset) + ")";
}

}  // namespace korvo::plugin::testsupport
