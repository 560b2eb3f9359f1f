#include "shared/platform.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <climits>

// The keys of names under each rule, on every OS: the rule of a folder is the OS's to tell, and both OSes' rules are
// tested on either.
namespace korvo::plugin::platform {
namespace {

// Whether the bytes are well-formed UTF-8: ICU's converter refuses, rather than replaces, anything else.
bool wellFormed(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, name.data(), static_cast<std::int32_t>(name.size()), &status);
    return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status);
}

}  // namespace

std::string nameKey(const std::string& name, NameRule rule) {
    if ((!rule.normalised && !rule.caseFolded) || name.size() > INT32_MAX || !wellFormed(name)) {
        return name;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* decomposition = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) {
        return name;
    }
    // Folding can leave text out of canonical order (U+0345 folds to a letter, ι): Unicode's canonical caseless match
    // decomposes, folds and decomposes once more.
    icu::UnicodeString key = decomposition->normalize(icu::UnicodeString::fromUTF8(name), status);
    if (rule.caseFolded) {
        key.foldCase(U_FOLD_CASE_DEFAULT);
        key = decomposition->normalize(key, status);
    }
    if (U_FAILURE(status)) {
        return name;
    }
    std::string text;
    key.toUTF8String(text);
    return text;
}

}  // namespace korvo::plugin::platform
