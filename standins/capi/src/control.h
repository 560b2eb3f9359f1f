#pragma once

#include "providers.h"
#include "text.h"

#include <wincrypt_abi/capi_abi.h>

#include <map>
#include <string>
#include <vector>

namespace capi_standin {

// One parsed control command: its verb, its bare words and its key=value words (values percent-decoded).
struct ControlCommand {
    std::string verb;
    std::vector<std::string> words;  // all words, the verb first, as written
    std::vector<std::string> bare;   // words without "=" after the verb
    std::map<std::string, std::string> values;
    Bytes input;

    bool has(const std::string& key) const { return values.count(key) != 0; }
    // The value of a key that must be there (E_INVALIDARG otherwise).
    const std::string& required(const std::string& key) const;
    std::string optional(const std::string& key, const std::string& fallback = {}) const;
    DWORD number(const std::string& key) const;
};

// The provider a command names: `<prefix>type=` and, when given, `<prefix>provider=` (a name, as an acquisition
// takes it), which reaches a provider that is not the first of its type; without a name, the first of the type.
Provider commandProvider(const ControlCommand& command, const std::string& prefix = {});

// Runs one control command; its output, or a Failure.
std::string runControlCommand(const ControlCommand& command);
// The commands of stores and CRLs, and those that issue certificates and CRLs; false for another verb.
bool runStoreCommand(const ControlCommand& command, std::string& output);
bool runIssuingCommand(const ControlCommand& command, std::string& output);

}  // namespace capi_standin
