// The test-control entry point and the commands of providers, containers, faults and the trace.
#include "control.h"

#include "boundary.h"
#include "containers.h"
#include "der.h"
#include "exports.h"
#include "gost_engine.h"
#include "objects.h"
#include "providers.h"
#include "root.h"
#include "stores.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <optional>

using namespace capi_standin;

namespace capi_standin {

// A key counts as present whatever its value, so "pin=" passes and yields an empty string. The
// reference points into this command's map and lives only as long as the command.
const std::string& ControlCommand::required(const std::string& key) const {
    const auto found = values.find(key);
    if (found == values.end()) {
        fail(E_INVALIDARG, verb + ": " + key + "= is missing");
    }
    return found->second;
}

std::string ControlCommand::optional(const std::string& key, const std::string& fallback) const {
    const auto found = values.find(key);
    return found == values.end() ? fallback : found->second;
}

// Base 0 lets the prefix choose the notation: "80" and "0x50" both give 80, while "010" is octal
// and gives 8.
DWORD ControlCommand::number(const std::string& key) const {
    const std::string& text = required(key);
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    // Empty text needs its own test, since strtoul then leaves end on the terminator as after a
    // full parse. The bound keeps the cast to DWORD from dropping high bits where unsigned long
    // has 64.
    if (text.empty() || *end != '\0' || value > 0xFFFFFFFFul) {
        fail(E_INVALIDARG, verb + ": " + key + "= is not a number");
    }
    return static_cast<DWORD>(value);
}

// The type is needed even when a name is given, because number() fails on a missing key.
Provider commandProvider(const ControlCommand& command, const std::string& prefix) {
    const std::string nameKey = prefix + "provider";
    return Providers::instance().resolve(
        command.has(nameKey) ? std::optional<std::string>(command.required(nameKey)) : std::nullopt,
        command.number(prefix + "type"));
}

}  // namespace capi_standin

namespace {

void wipe(std::string& secret) {
    OPENSSL_cleanse(secret.data(), secret.size());
}

ControlCommand parse(const char* line, const void* input, std::size_t inputLength) {
    ControlCommand command;
    command.words = splitWords(line);
    if (command.words.empty()) {
        fail(E_INVALIDARG, "empty command");
    }
    command.verb = command.words[0];
    for (std::size_t i = 1; i < command.words.size(); ++i) {
        if (command.words[i].find('=') == std::string::npos) {
            command.bare.push_back(command.words[i]);
        } else {
            const auto [key, value] = splitWord(command.words[i]);
            // A repeated key keeps its last value: "pin=1 pin=2" leaves 2.
            command.values[key] = value;
        }
    }
    if (input != nullptr && inputLength > 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(input);
        command.input.assign(bytes, bytes + inputLength);
    }
    return command;
}

std::string hexWord(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

std::string providersText() {
    std::string text;
    for (const Provider& provider : Providers::instance().list()) {
        text += std::to_string(provider.type) + "\t" + provider.name + "\t" +
                (provider.domain.empty() ? "-" : provider.domain) + "\t" + hexWord(provider.version) + "\n";
    }
    return text;
}

std::vector<DWORD> keySpecs(const std::string& text) {
    if (text == "1") {
        return {AT_KEYEXCHANGE};
    }
    if (text == "2") {
        return {AT_SIGNATURE};
    }
    if (text == "both") {
        return {AT_KEYEXCHANGE, AT_SIGNATURE};
    }
    fail(E_INVALIDARG, "keyspec= takes 1, 2 or both");
}

// Settles the arguments before touching the store, so a refused key spec, family or parameter set
// leaves no container behind.
std::string createContainer(const ControlCommand& command) {
    const Provider provider = commandProvider(command);
    const FamilyInfo& family = familyInfo(provider.family);
    const std::string& name = command.required("name");
    std::string pin = command.optional("pin");
    const std::vector<DWORD> specs = keySpecs(command.optional("keyspec", "1"));
    const std::string paramSet = command.optional("paramset", family.defaultParamSet ? family.defaultParamSet : "");
    // Must come before storeKey, which takes the OID as std::string: building one from a null
    // pointer is undefined.
    if (family.keyOid == nullptr) {
        fail(NTE_BAD_ALGID, "the provider makes no keys");
    }
    if (!paramSetAllowed(provider.family, paramSet)) {
        fail(NTE_BAD_DATA, "parameter set not of this provider: " + paramSet);
    }
    gostEngine();
    const ContainerStore store(provider.domain);
    // Stays outside the try: when the name is already taken this throws NTE_EXISTS, and the
    // rollback below would otherwise delete the container that was there before.
    store.create(name, pin);
    try {
        for (DWORD spec : specs) {
            const Pkey key = generateKey(family, paramSet);
            // An empty PIN goes down as null, which makes storeKey use the root's secret. Only the
            // exact value "1" makes the key exportable.
            store.storeKey(name, spec, key.get(), pin.empty() ? nullptr : &pin, command.optional("exportable") == "1",
                           family.keyOid, paramSet);
        }
    } catch (...) {
        // Undoes the whole container, so with keyspec=both a failure on the second key also
        // removes the first. The PIN is wiped first because remove can throw, and its error would
        // then replace the one being handled.
        wipe(pin);
        store.remove(name);
        throw;
    }
    wipe(pin);
    return std::string(kUniquePrefix) + name + "\n";
}

// The first OID inside the AlgorithmIdentifier parameters of a GOST key: its parameter set.
std::string paramSetOf(const PublicKeyInfo& info) {
    if (info.parameters.empty()) {
        return std::string();
    }
    DerReader parameters(singleTlv(info.parameters.data(), info.parameters.size()));
    return parameters.peek(0x06) ? oidText(parameters.next()) : std::string();
}

std::string containerInfo(const ControlCommand& command) {
    const Provider provider = commandProvider(command);
    const ContainerStore store(provider.domain);
    const std::string& name = command.required("name");
    const ContainerMeta meta = store.meta(name);
    std::string text = "name=" + name + "\nunique=" + kUniquePrefix + name + "\n";
    text += std::string("pin=") + (meta.pin ? "1" : "0") + "\n";
    std::string specs;
    for (DWORD spec : {AT_KEYEXCHANGE, AT_SIGNATURE}) {
        const std::string number = std::to_string(spec);
        // The public key file decides whether a spec exists; without it the spec gets no lines,
        // even if other files are there.
        const auto publicKey = store.file(name, "pub" + number + ".der");
        if (!publicKey) {
            continue;
        }
        specs += (specs.empty() ? "" : " ") + number;
        const PublicKeyInfo info = parsePublicKeyInfo(singleTlv(publicKey->data(), publicKey->size()));
        text += "key" + number + "=" + info.oid + "\n";
        text += "paramset" + number + "=" + paramSetOf(info) + "\n";
        // The spec itself is the index, which is why the array has three slots and slot 0 goes
        // unused.
        text += "exportable" + number + "=" + (meta.exportable[spec] ? "1" : "0") + "\n";
        if (const auto certificate = store.file(name, "cert" + number + ".der")) {
            text += "cert" + number + "=" +
                    hexUpper(digestOf(*hashInfo(CALG_SHA1), certificate->data(), certificate->size())) + "\n";
        }
    }
    // Written even when no key was found, then with nothing after "="; with both keys it reads "1
    // 2".
    text += "keyspecs=" + specs + "\n";
    return text;
}

void reset() {
    Root::instance().reload();
    Providers::instance().reload();
    Faults::instance().clear();
    Faults::instance().forgetFile();
    setNewContainerPin(std::string());
    LiveObjects::instance().dropIf(ObjectKind::Store, [](const std::shared_ptr<void>& store) {
        return !std::static_pointer_cast<StoreObject>(store)->isSystem();
    });
    const Dir root = Root::instance().open();
    RootLock lock(root, true);
    root.removeTree("tmp");
}

}  // namespace

namespace capi_standin {

// Failures leave as exceptions; capi_standin_control turns them into a code and a text. Verbs
// unknown here go on to runStoreCommand and from there to runIssuingCommand before the command is
// refused.
std::string runControlCommand(const ControlCommand& command) {
    const std::string& verb = command.verb;
    if (verb == "reset") {
        reset();
        return std::string();
    }
    if (verb == "providers") {
        return providersText();
    }
    if (verb == "provider.version") {
        Providers::instance().setVersion(command.number("type"), command.number("word"));
        return std::string();
    }
    if (verb == "new-container-pin") {
        setNewContainerPin(command.optional("pin"));
        return std::string();
    }
    if (verb == "container.create") {
        return createContainer(command);
    }
    if (verb == "container.delete") {
        const Provider provider = commandProvider(command);
        ContainerStore(provider.domain).remove(command.required("name"));
        return std::string();
    }
    if (verb == "container.pin") {
        const Provider provider = commandProvider(command);
        // The key must be present but may be empty: "pin=" clears the PIN.
        std::string pin = command.required("pin");
        std::string old = command.optional("old");
        try {
            // A missing old= is passed as null, which keeps it apart from an old PIN given as
            // empty.
            ContainerStore(provider.domain)
                .changePin(command.required("name"), pin, command.has("old") ? &old : nullptr);
        } catch (...) {
            wipe(pin);
            wipe(old);
            throw;
        }
        wipe(pin);
        wipe(old);
        return std::string();
    }
    if (verb == "container.info") {
        return containerInfo(command);
    }
    if (verb == "fail" || verb == "size") {
        Faults::instance().add(command.words);
        return std::string();
    }
    if (verb == "fail.clear") {
        Faults::instance().clear();
        return std::string();
    }
    if (verb == "trace") {
        if (command.bare.size() != 1 || (command.bare[0] != "on" && command.bare[0] != "off")) {
            fail(E_INVALIDARG, "usage: trace on|off");
        }
        Faults::instance().setTrace(command.bare[0] == "on");
        return std::string();
    }
    std::string output;
    if (runStoreCommand(command, output)) {
        return output;
    }
    fail(E_INVALIDARG, "unknown command: " + verb);
}

}  // namespace capi_standin

namespace {

// A result kept for the thread after a size query, so that the fill that follows delivers it without running
// the command a second time.
struct KeptResult {
    std::string command;
    Bytes input;
    // Failures are kept too: the size query and the fill both return this code.
    std::uint32_t code = 0;
    std::string output;
};

// One slot per thread, so the query and its fill have to come from the same thread with no other
// control command between them.
thread_local std::optional<KeptResult> kept;

}  // namespace

std::uint32_t capi_standin_control(const char* command, const void* input, std::size_t inputLength, void* output,
                                   std::size_t* outputLength) {
    try {
        if (command == nullptr) {
            return E_INVALIDARG;
        }
        const auto* inputBytes = static_cast<const std::uint8_t*>(input);
        const Bytes inputCopy = input != nullptr ? Bytes(inputBytes, inputBytes + inputLength) : Bytes();
        KeptResult result;
        // A match takes the stored result instead of running the command. Repeated size queries
        // keep handing it on, so a command with side effects runs again only after a fill, a call
        // without outputLength or a different command or input.
        if (kept && kept->command == command && kept->input == inputCopy) {
            result = std::move(*kept);
        } else {
            result.command = command;
            result.input = inputCopy;
            // Only a Failure becomes a result that can be kept; other exceptions reach the outer
            // handlers, which return a bare code and leave the output alone.
            try {
                result.output = runControlCommand(parse(command, input, inputLength));
            } catch (const Failure& failure) {
                result.code = failure.code();
                result.output = std::string(failure.what()) + "\n";
            }
        }
        // Emptied whether or not it matched, which drops the result of an abandoned query.
        kept.reset();
        if (outputLength == nullptr) {
            return result.code;
        }
        // A null output asks for the size; a short buffer is treated alike but reports
        // ERROR_MORE_DATA unless the command failed with its own code. With 5 bytes of output and
        // room for 3, *outputLength becomes 5 and the retry gets the text without a second run.
        if (output == nullptr || *outputLength < result.output.size()) {
            const bool query = output == nullptr;
            *outputLength = result.output.size();
            const std::uint32_t code = result.code != 0 ? result.code : (query ? 0 : ERROR_MORE_DATA);
            kept = std::move(result);
            return code;
        }
        std::memcpy(output, result.output.data(), result.output.size());
        *outputLength = result.output.size();
        return result.code;
    } catch (const std::bad_alloc&) {
        return NTE_NO_MEMORY;
    } catch (...) {
        return NTE_FAIL;
    }
}
