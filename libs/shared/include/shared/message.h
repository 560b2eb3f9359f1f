/*
 * Holds a message as nested value types and maps each of them to JSON. The `json_io` overload
 * beside each type is called by the binding layer for both directions, so one list fixes which
 * keys are read and written and in what order. Reading a message descends from its own list into
 * those of its module, method and meta, and the first failure ends the whole read. The members are
 * plain values, so a copied message shares nothing with its source.
 */
#pragma once

#include "shared/config.h"
#include "shared/json/binding.h"

#include <map>
#include <set>
#include <string>

namespace korvo::plugin::format {

// One request, reply or chunk exchanged with the browser extension.
struct Message {
    // The handler module that is to answer.
    struct Module {
        std::string type;
        std::string version;

        friend bool operator==(const Module& a, const Module& b);
        friend bool operator!=(const Module& a, const Module& b) { return !(a == b); }
    };

    // The method, its request data and its result, both encoded by the transfer encoding.
    struct Method {
        std::string type;
        std::string data;
        std::string result;

        friend bool operator==(const Method& a, const Method& b);
        friend bool operator!=(const Method& a, const Method& b) { return !(a == b); }
    };

    // Transport, encoding, chunking and diagnostics.
    struct Meta {
        // How method data and result are encoded.
        struct Content {
            std::string type;
            std::string charset;
            std::string transferEncoding;

            friend bool operator==(const Content& a, const Content& b);
            friend bool operator!=(const Content& a, const Content& b) { return !(a == b); }
        };

        // One hop of the message; the set orders hops by time text, then node.
        struct Route {
            std::string node;
            std::string time;

            // `Routes` needs this order: hops that compare equal both ways count as one, so a
            // repeated hop in the JSON array is dropped, and writing follows the set's order, not
            // the order of arrival.
            friend bool operator<(const Route& a, const Route& b);
            friend bool operator==(const Route& a, const Route& b);
            friend bool operator!=(const Route& a, const Route& b) { return !(a == b); }
        };

        using Routes = std::set<Route>;
        using Values = std::map<std::string, std::string>;

        Format format;
        Format protocol;
        Content content;
        Routes routes;
        std::string id;
        std::string userAgent;
        // Kept as text like its neighbour: `"chunk":"2"` is read, while the number `"chunk":2`
        // fails the read.
        std::string chunk;
        std::string chunks;
        // Reading replaces the whole map, and when a key occurs twice in the JSON object the first
        // value stays.
        Values profile;
        Values data;

        friend bool operator==(const Meta& a, const Meta& b);
        friend bool operator!=(const Meta& a, const Meta& b) { return !(a == b); }
    };

    std::string id;
    std::string node;
    std::string mode;
    std::string code;
    std::string errorMessage;
    std::string error;
    Module module;
    Method method;
    Meta meta;

    friend bool operator==(const Message& a, const Message& b);
    friend bool operator!=(const Message& a, const Message& b) { return !(a == b); }
};

// JSON bindings, in key order.
template <class Io>
void json_io(Io& io, Message::Module& m) {
    io& json_dto::mandatory("type", m.type) & json_dto::mandatory("version", m.version);
}

template <class Io>
void json_io(Io& io, Message::Method& m) {
    // A request may leave out both optional keys, but an explicit null for either is an error.
    // Writing emits both, as "" when empty.
    io& json_dto::mandatory("type", m.type) & json_dto::optional("data", m.data) &
        json_dto::optional("result", m.result);
}

template <class Io>
void json_io(Io& io, Message::Meta::Content& c) {
    io& json_dto::optional("type", c.type) & json_dto::optional("charset", c.charset) &
        json_dto::optional("transferEncoding", c.transferEncoding);
}

template <class Io>
void json_io(Io& io, Message::Meta::Route& r) {
    io& json_dto::optional("node", r.node) & json_dto::optional("time", r.time);
}

template <class Io>
void json_io(Io& io, Message::Meta& m) {
    // `format` is required only once a meta object is there: a message without "meta" reads, one
    // with `"meta":{}` fails.
    io& json_dto::mandatory("format", m.format) & json_dto::optional("id", m.id) &
        json_dto::optional("protocol", m.protocol) & json_dto::optional("content", m.content) &
        json_dto::optional("routes", m.routes) & json_dto::optional("profile", m.profile) &
        json_dto::optional("data", m.data) & json_dto::optional("userAgent", m.userAgent) &
        json_dto::optional("chunk", m.chunk) & json_dto::optional("chunks", m.chunks);
}

template <class Io>
void json_io(Io& io, Message& m) {
    // The order here is the order of the written text and differs from that of the members, so
    // moving a line changes the output.
    io& json_dto::mandatory("id", m.id) & json_dto::mandatory("module", m.module) &
        json_dto::mandatory("method", m.method) & json_dto::optional("error", m.error) &
        json_dto::optional("code", m.code) & json_dto::optional("errorMessage", m.errorMessage) &
        json_dto::optional("node", m.node) & json_dto::optional("mode", m.mode) & json_dto::optional("meta", m.meta);
}

}  // namespace korvo::plugin::format
