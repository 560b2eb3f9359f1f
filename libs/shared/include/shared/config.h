#pragma once

#include "shared/json/binding.h"

#include <set>
#include <string>

namespace korvo::plugin::format {

// Names a configuration, a method, a meta entry or a message's module and protocol.
struct Format {
    std::string type;
    std::string version;
    std::string category;
    std::string description;

    friend bool operator==(const Format& a, const Format& b);
    friend bool operator!=(const Format& a, const Format& b) { return !(a == b); }
};

// One method that a module offers; data and result show the shapes of its request and answer.
struct Method {
    std::string type;
    std::string description;
    std::string data;
    std::string result;

    // Set order: type, description, data, result.
    friend bool operator<(const Method& a, const Method& b);
    friend bool operator==(const Method& a, const Method& b);
    friend bool operator!=(const Method& a, const Method& b) { return !(a == b); }
};

// The configuration of the host, of a module (its plug-in "MetaData") or of one dependency.
// The set order (operator<) compares the format's type and category only, so a set keeps one entry per pair;
// operator== compares every field.
struct Config {
    // A named, categorised value, such as the endpoint of a protocol.
    struct Meta {
        Format format;
        std::string data;

        // Set order: format type, then format category.
        friend bool operator<(const Meta& a, const Meta& b);
        friend bool operator==(const Meta& a, const Meta& b);
        friend bool operator!=(const Meta& a, const Meta& b) { return !(a == b); }
    };

    using Dependencies = std::set<Config>;
    using Methods = std::set<Method>;
    using MetaSet = std::set<Meta>;

    Format format;
    Dependencies dependencies;
    Methods methods;
    MetaSet meta;

    // Set order: format type, then format category.
    friend bool operator<(const Config& a, const Config& b);
    friend bool operator==(const Config& a, const Config& b);
    friend bool operator!=(const Config& a, const Config& b) { return !(a == b); }
};

// JSON bindings, in key order.
template <class Io>
void json_io(Io& io, Format& f) {
    io& json_dto::mandatory("type", f.type) & json_dto::optional("version", f.version) &
        json_dto::optional("category", f.category) & json_dto::optional("description", f.description);
}

template <class Io>
void json_io(Io& io, Method& m) {
    io& json_dto::mandatory("type", m.type) & json_dto::mandatory("result", m.result) &
        json_dto::optional("data", m.data) & json_dto::optional("description", m.description);
}

template <class Io>
void json_io(Io& io, Config::Meta& m) {
    io& json_dto::optional("format", m.format) & json_dto::optional("data", m.data);
}

template <class Io>
void json_io(Io& io, Config& c) {
    io& json_dto::optional("format", c.format) & json_dto::optional("dependencies", c.dependencies) &
        json_dto::optional("methods", c.methods) & json_dto::optional("meta", c.meta);
}

}  // namespace korvo::plugin::format
