#include "canonical/base_fixup.h"

#include "xsec/xsec_support.h"

#include "process/crypto_exception.h"

#include <cstddef>

namespace korvo::plugin::xml::internal {
namespace {

// The five components of RFC 3986, Appendix B; a component that is absent differs from an empty one.
struct UriReference {
    std::optional<std::u16string> scheme;
    std::optional<std::u16string> authority;
    std::u16string path;
    std::optional<std::u16string> query;
    std::optional<std::u16string> fragment;
};

bool isAlpha(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isSchemeChar(char16_t c) {
    return isAlpha(c) || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
}

UriReference parseReference(std::u16string_view text) {
    UriReference parsed;
    const std::size_t hash = text.find(u'#');
    if (hash != std::u16string_view::npos) {
        parsed.fragment = std::u16string(text.substr(hash + 1));
        text = text.substr(0, hash);
    }
    const std::size_t question = text.find(u'?');
    if (question != std::u16string_view::npos) {
        parsed.query = std::u16string(text.substr(question + 1));
        text = text.substr(0, question);
    }
    const std::size_t colon = text.find(u':');
    if (colon != std::u16string_view::npos && colon > 0 && isAlpha(text[0]) &&
        text.substr(0, colon).find_first_of(u"/") == std::u16string_view::npos) {
        bool scheme = true;
        for (const char16_t c : text.substr(0, colon)) {
            scheme = scheme && isSchemeChar(c);
        }
        if (scheme) {
            parsed.scheme = std::u16string(text.substr(0, colon));
            text = text.substr(colon + 1);
        }
    }
    if (text.substr(0, 2) == u"//") {
        const std::size_t end = text.find(u'/', 2);
        parsed.authority = std::u16string(text.substr(2, end == std::u16string_view::npos ? end : end - 2));
        text = end == std::u16string_view::npos ? std::u16string_view() : text.substr(end);
    }
    parsed.path = std::u16string(text);
    return parsed;
}

std::u16string recompose(const UriReference& reference) {
    std::u16string text;
    if (reference.scheme) {
        text += *reference.scheme + u":";
    }
    if (reference.authority) {
        text += u"//" + *reference.authority;
    }
    text += reference.path;
    if (reference.query) {
        text += u"?" + *reference.query;
    }
    if (reference.fragment) {
        text += u"#" + *reference.fragment;
    }
    return text;
}

// RFC 3986 section 5.2.4 as the recommendation modifies it: "//" becomes "/" first, and a ".." that finds no segment
// to remove in a relative path is kept (a relative base is joined later onto one that may give it something to
// remove). Segments are taken whole, so "a/b/" keeps its closing "/".
std::u16string removeDotSegments(std::u16string_view path) {
    std::u16string input(path);
    for (std::size_t at; (at = input.find(u"//")) != std::u16string::npos;) {
        input.erase(at, 1);
    }
    const bool absolute = !input.empty() && input[0] == u'/';
    std::vector<std::u16string> segments;  // of the output, each without its "/"
    std::size_t kept = 0;                  // leading ".." segments of a relative output
    bool directory = false;                // the output ends with "/"
    std::size_t at = absolute ? 1 : 0;
    while (at <= input.size()) {
        const std::size_t end = std::min(input.find(u'/', at), input.size());
        const std::u16string segment = input.substr(at, end - at);
        const bool last = end == input.size();
        if (segment == u".") {
            directory = true;
        } else if (segment == u"..") {
            if (segments.size() > kept) {
                segments.pop_back();
            } else if (!absolute) {
                segments.push_back(segment);
                ++kept;
            }
            directory = true;
        } else if (!(last && segment.empty())) {
            segments.push_back(segment);
            directory = false;
        } else {
            directory = !segments.empty() || absolute;
        }
        if (last) {
            break;
        }
        at = end + 1;
    }
    std::u16string out = absolute ? u"/" : u"";
    for (std::size_t i = 0; i < segments.size(); ++i) {
        out += segments[i];
        if (i + 1 < segments.size() || directory) {
            out += u'/';
        }
    }
    return out;
}

// The path of the base up to and with its last "/": the folder a relative path is merged into. A last segment of
// "." or ".." names a folder itself.
std::u16string folderOf(const UriReference& base) {
    if (base.authority && base.path.empty()) {
        return u"/";
    }
    const std::size_t slash = base.path.rfind(u'/');
    const std::u16string last = base.path.substr(slash == std::u16string::npos ? 0 : slash + 1);
    if (last == u"." || last == u"..") {
        return base.path + u"/";
    }
    return slash == std::u16string::npos ? std::u16string() : base.path.substr(0, slash + 1);
}

// Only characters of URI references (RFC 3986, section 2), escapes of two hexadecimal digits, none of them a dot.
bool plainUri(std::u16string_view value) {
    static constexpr std::u16string_view allowed = u"-._~:/?#[]@!$&'()*+,;=";
    const auto hex = [](char16_t c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    };
    for (std::size_t at = 0; at < value.size(); ++at) {
        const char16_t c = value[at];
        if (c == u'%') {
            if (at + 2 >= value.size() || !hex(value[at + 1]) || !hex(value[at + 2]) ||
                (value[at + 1] == u'2' && (value[at + 2] == u'e' || value[at + 2] == u'E'))) {
                return false;
            }
        } else if (!isAlpha(c) && !(c >= u'0' && c <= u'9') && allowed.find(c) == std::u16string_view::npos) {
            return false;
        }
    }
    return true;
}

// A URI reference's shape: one "#" at most, brackets only around a host's IPv6 literal ("http://[::1]:80/"), one "@"
// at most before the host and a port of digits after it. Of anything else (a host "h]]", a port "80x", "a[1]" in a
// path, a second fragment) libxml2 reads no URI and writes another value than the join.
bool wellFormed(std::u16string_view text) {
    const UriReference parsed = parseReference(text);
    const auto bracketed = [](const std::optional<std::u16string>& part) {
        return part && part->find_first_of(u"[]") != std::u16string::npos;
    };
    if ((parsed.fragment && parsed.fragment->find(u'#') != std::u16string::npos) || bracketed(parsed.scheme) ||
        bracketed(parsed.path) || bracketed(parsed.query) || bracketed(parsed.fragment)) {
        return false;
    }
    if (!parsed.authority) {
        return true;
    }
    std::u16string_view host = *parsed.authority;
    const std::size_t at = host.rfind(u'@');
    if (at != std::u16string_view::npos) {
        if (host.substr(0, at).find_first_of(u"@[]") != std::u16string_view::npos) {
            return false;
        }
        host = host.substr(at + 1);
    }
    std::size_t end = 0;  // where the host's name or literal ends
    if (!host.empty() && host.front() == u'[') {
        end = host.find(u']');
        if (end == std::u16string_view::npos || end == 1 ||
            host.find_first_not_of(u"0123456789abcdefABCDEF:.", 1) != end) {
            return false;
        }
        ++end;
    } else {
        end = std::min(host.find(u':'), host.size());
        if (host.substr(0, end).find_first_of(u"[]") != std::u16string_view::npos) {
            return false;
        }
    }
    const std::u16string_view port = host.substr(end);
    return port.empty() || (port.size() > 1 && port.front() == u':' &&
                            port.find_first_not_of(u"0123456789", 1) == std::u16string_view::npos);
}

// The path's segments ("a/b/" has "a", "b" and "").
std::vector<std::u16string_view> segmentsOf(std::u16string_view path) {
    std::vector<std::u16string_view> segments;
    for (std::size_t at = 0;;) {
        const std::size_t end = path.find(u'/', at);
        segments.push_back(path.substr(at, end == std::u16string_view::npos ? end : end - at));
        if (end == std::u16string_view::npos) {
            return segments;
        }
        at = end + 1;
    }
}

bool isDots(std::u16string_view segment) {
    return segment == u"." || segment == u"..";
}

// Whether the path's last segment is "..": a folder, the one above.
bool endsInDotDot(std::u16string_view path) {
    return path == u".." || (path.size() > 2 && path.substr(path.size() - 3) == u"/..");
}

// Dot segments only at the start of a relative path ("../../a", "./a", ".."): elsewhere, and in a path that begins
// at a root, readers differ on whether they are removed.
bool dotsLeadOnly(const UriReference& value) {
    const bool relative = !value.scheme && !value.authority && (value.path.empty() || value.path[0] != u'/');
    bool leading = relative;
    for (const std::u16string_view segment : segmentsOf(value.path)) {
        leading = leading && isDots(segment);
        if (isDots(segment) && !leading) {
            return false;
        }
    }
    return true;
}

// The number of ".." segments the path begins with.
std::size_t climbOf(const UriReference& value) {
    std::size_t climb = 0;
    for (const std::u16string_view segment : segmentsOf(value.path)) {
        if (segment == u"..") {
            ++climb;
        } else if (segment != u".") {
            break;
        }
    }
    return climb;
}

// Why the join of the reference onto the base is refused; none where libxml2's Canonical XML 1.1 writes the value the
// recommendation gives. Each rule names a family of shapes where it writes another (it keeps dot segments of absolute
// paths, decodes escaped dots, escapes opaque paths, reads "a.b" as a folder, stops a climb at "a/.." or drops it
// above a root) or where the recommendation leaves the spelling open ("../.." or "../../" at the end of a relative
// join). A table of several thousand shapes of two and three values was compared with libxml2: every value not
// refused is libxml2's.
const char* refusedJoin(std::u16string_view baseText, std::u16string_view referenceText) {
    if (!plainUri(baseText) || !plainUri(referenceText)) {
        return "a value with characters outside a URI, or an escaped dot";
    }
    if (!wellFormed(baseText) || !wellFormed(referenceText)) {
        return "a value that is no URI reference";
    }
    const UriReference base = parseReference(baseText);
    const UriReference reference = parseReference(referenceText);
    if (!dotsLeadOnly(base) || !dotsLeadOnly(reference)) {
        return "a dot segment after other segments or in an absolute path";
    }
    // libxml2 writes a reference it takes whole (an absolute URI, a network path, an absolute path) as it stands,
    // where the join makes each "//" in its path "/".
    const bool whole =
        reference.scheme || reference.authority || (!reference.path.empty() && reference.path[0] == u'/');
    if (whole && reference.path.find(u"//") != std::u16string::npos) {
        return "an empty segment in a path written as it stands";
    }
    if (base.scheme && !base.authority && (base.path.empty() || base.path[0] != u'/')) {
        return "a base without a hierarchical path";
    }
    // A value joined onto another is written anew, and libxml2 then decodes its escapes ("%41" is "A"), escapes a
    // colon in its path and keeps a "//" that begins the path after a host ("http://h//a") where it joins others into
    // "/"; an absolute reference it writes as it stands.
    if (!reference.scheme) {
        if (base.path.substr(0, 2) == u"//") {
            return "a base whose path begins with an empty segment";
        }
        if (baseText.find(u'%') != std::u16string_view::npos || referenceText.find(u'%') != std::u16string_view::npos) {
            return "an escape in a value joined onto another";
        }
        if (base.path.find(u':') != std::u16string::npos || reference.path.find(u':') != std::u16string::npos) {
            return "a colon in the path of a value joined onto another";
        }
    }
    // libxml2 adds a "/" to every base whose last but one character is a dot: the folder ".." names, but also "a.b"
    // read as a folder and "../" doubled to "..//", which stays where the reference adds no path.
    if (baseText.size() > 1 && baseText[baseText.size() - 2] == u'.' && !endsInDotDot(baseText) &&
        (baseText.back() != u'/' || reference.path.empty())) {
        return "a base whose last but one character is a dot";
    }
    if (reference.scheme || reference.authority || (!reference.path.empty() && reference.path[0] == u'/')) {
        return nullptr;
    }
    const std::vector<std::u16string_view> referenceSegments = segmentsOf(reference.path);
    if (!reference.path.empty() && isDots(referenceSegments.back()) && !base.scheme && !base.authority) {
        return "a relative base and a reference that ends in a dot segment";
    }
    const std::u16string folder = folderOf(base);
    std::size_t named = 0;  // the folder's segments other than dot segments
    for (const std::u16string_view segment : segmentsOf(folder)) {
        named += !segment.empty() && !isDots(segment);
    }
    const std::size_t climb = climbOf(reference);
    const bool rooted = base.authority || (!folder.empty() && folder[0] == u'/');
    if (climb > 0 && (rooted ? climb > named : named > 0 && climb >= named)) {
        return "a reference that climbs out of the base's folder";
    }
    return nullptr;
}

[[noreturn]] void refuseJoin(const char* reason, std::u16string_view base, std::u16string_view reference) {
    std::string text = std::string("Canonical XML 1.1 cannot join xml:base values here: ") + reason;
    if (!base.empty() || !reference.empty()) {
        text +=
            " (\"" + utf8(std::u16string(base).c_str()) + "\" and \"" + utf8(std::u16string(reference).c_str()) + "\")";
    }
    fail(crypto::exception::CryptoErrors::XmlCanonicalizationFailed, text, "canonicalizeXml");
}

}  // namespace

std::u16string joinUriReferences(std::u16string_view baseText, std::u16string_view referenceText) {
    const UriReference base = parseReference(baseText);
    const UriReference reference = parseReference(referenceText);
    UriReference target;
    if (reference.scheme) {
        target = reference;
        target.path = removeDotSegments(reference.path);
    } else {
        target.scheme = base.scheme;
        if (reference.authority) {
            target.authority = reference.authority;
            target.path = removeDotSegments(reference.path);
            target.query = reference.query;
        } else {
            target.authority = base.authority;
            if (reference.path.empty()) {
                target.path = endsInDotDot(base.path) ? base.path + u"/" : base.path;
                target.query = reference.query ? reference.query : base.query;
            } else {
                target.path =
                    removeDotSegments(reference.path[0] == u'/' ? reference.path : folderOf(base) + reference.path);
                target.query = reference.query;
            }
        }
    }
    target.fragment = reference.fragment;
    return recompose(target);
}

std::optional<std::u16string> fixedBase(std::optional<std::u16string_view> own,
                                        const std::vector<std::u16string_view>& omitted) {
    std::optional<std::u16string> value;
    if (own) {
        value = std::u16string(*own);
    }
    for (const std::u16string_view base : omitted) {
        if (!value) {
            value = std::u16string(base);
            continue;
        }
        if (const char* reason = refusedJoin(base, *value)) {
            refuseJoin(reason, base, *value);
        }
        value = joinUriReferences(base, *value);
    }
    return value;
}

}  // namespace korvo::plugin::xml::internal
