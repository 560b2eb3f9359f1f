/*
 * Compares messages and their parts by value. Each operator ties fields by reference, so nothing
 * is copied, and the comparison of a whole message reaches those of its module, method and meta. A
 * field left out of these lists does not affect equality.
 */
#include "shared/message.h"

#include <tuple>

namespace korvo::plugin::format {

bool operator==(const Message::Module& a, const Message::Module& b) {
    return a.type == b.type && a.version == b.version;
}

bool operator==(const Message::Method& a, const Message::Method& b) {
    return std::tie(a.type, a.data, a.result) == std::tie(b.type, b.data, b.result);
}

bool operator==(const Message::Meta::Content& a, const Message::Meta::Content& b) {
    return std::tie(a.type, a.charset, a.transferEncoding) == std::tie(b.type, b.charset, b.transferEncoding);
}

// Time decides first and the node breaks ties. Equality reads the same two fields, so two routes
// of which neither sorts before the other are also equal.
bool operator<(const Message::Meta::Route& a, const Message::Meta::Route& b) {
    return std::tie(a.time, a.node) < std::tie(b.time, b.node);
}

bool operator==(const Message::Meta::Route& a, const Message::Meta::Route& b) {
    return a.node == b.node && a.time == b.time;
}

bool operator==(const Message::Meta& a, const Message::Meta& b) {
    return std::tie(a.format, a.protocol, a.content, a.routes, a.id, a.userAgent, a.chunk, a.chunks, a.profile,
                    a.data) ==
           std::tie(b.format, b.protocol, b.content, b.routes, b.id, b.userAgent, b.chunk, b.chunks, b.profile, b.data);
}

bool operator==(const Message& a, const Message& b) {
    return std::tie(a.id, a.node, a.mode, a.code, a.errorMessage, a.error, a.module, a.method, a.meta) ==
           std::tie(b.id, b.node, b.mode, b.code, b.errorMessage, b.error, b.module, b.method, b.meta);
}

}  // namespace korvo::plugin::format
