// softtoken-admin: provisions the soft token's storage root from the command line (tests, scripts, the run
// command). One command per run; exit code 0 on success, 1 when the root refuses it, 2 for a usage error.

#include "softtoken/admin.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using softtoken::admin::Error;
using softtoken::admin::Root;

// Turns one command line into one call on the token storage root. main takes an optional leading
// --root, parse sorts the remaining words into an Arguments, and run picks the command from the
// first two plain words, reads its options and calls the matching Root method, printing handles or
// a listing to standard output. Options are read before that method is called, so a missing one
// stops the command first. Malformed input travels as UsageError, other failures as
// std::exception, and main turns each into its exit code.
constexpr const char* usage =
    "usage: softtoken-admin [--root DIR] COMMAND\n"
    "  init\n"
    "  token add --slot N --model M --serial S [--label L] [--manufacturer A] [--hardware X.Y] [--firmware X.Y]\n"
    "            [--pin P] [--so-pin P] [--retries N] [--mechanisms default|none|0xHEX[,0xHEX...]]\n"
    "  token remove|insert|delete --slot N\n"
    "  pin --slot N [--user|--so] [--set P] [--tries-left K] [--lock] [--unlock]\n"
    "  import cert --slot N --file CERT [--id ID] [--label L]\n"
    "  import key --slot N --file KEY.pem --id ID [--label L]\n"
    "  generate --slot N --paramset OID --id ID [--hash OID]\n"
    "  object add --slot N --attr TYPE=VALUE ...\n"
    "  object delete --slot N --handle H\n"
    "  list --slot N\n"
    "  fault add FUNCTION [rv=X] [count=N] [skip=K] [delay=MS] [slot=S] | fault clear\n"
    "  log on|off\n";

// Not derived from std::exception, so main's handlers can tell a bad command line (usage text,
// exit code 2) from a failure of the root (message alone, exit code 1).
struct UsageError {
    std::string what;
};

// The words of a command and its options: "--name value" pairs, bare flags and repeated --attr values.
struct Arguments {
    std::vector<std::string> words;
    std::map<std::string, std::string> options;
    std::vector<std::string> attributes;
    std::vector<std::string> flags;

    bool flag(const std::string& name) const {
        for (const std::string& given : flags) {
            if (given == name) {
                return true;
            }
        }
        return false;
    }
    std::optional<std::string> option(const std::string& name) const {
        const auto found = options.find(name);
        return found == options.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    std::string required(const std::string& name) const {
        const std::optional<std::string> value = option(name);
        if (!value) {
            throw UsageError{"missing --" + name};
        }
        return *value;
    }
};

// A name not listed here makes parse take the following word as its value, so a new bare flag must
// be added here or it swallows its neighbour.
bool isFlag(const std::string& name) {
    return name == "user" || name == "so" || name == "lock" || name == "unlock";
}

// Starts at index first, past the program name and a leading --root pair. Names are not checked
// here against the command.
Arguments parse(int argc, char** argv, int first) {
    Arguments arguments;
    for (int index = first; index < argc; ++index) {
        const std::string word = argv[index];
        if (word.rfind("--", 0) != 0) {
            arguments.words.push_back(word);
            continue;
        }
        const std::string name = word.substr(2);
        if (isFlag(name)) {
            arguments.flags.push_back(name);
            continue;
        }
        if (index + 1 >= argc) {
            throw UsageError{word + " needs a value"};
        }
        // The next word is taken whatever it looks like, so "--pin --lock" gives the PIN "--lock"
        // and sets no flag.
        const std::string value = argv[++index];
        if (name == "attr") {
            arguments.attributes.push_back(value);
        } else {
            arguments.options[name] = value;
        }
    }
    return arguments;
}

unsigned long number(const std::string& text) {
    char* end = nullptr;
    // A value too large shows in errno, which strtoul does not clear by itself, so an older error
    // must not be left there.
    errno = 0;
    // Base 0 goes by the prefix: "16" and "0x10" both give 16, and "010" gives 8.
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    // strtoul accepts a leading minus and wraps the value round, and it stops quietly at trailing
    // letters: "12x" leaves end on the x and is refused here.
    if (text.empty() || *end != '\0' || errno != 0 || text[0] == '-') {
        throw UsageError{"not a number: " + text};
    }
    return value;
}

// Splits at the first dot: "2.15" gives 2 and 15, while "1.2.3" leaves "2.3" for number to refuse.
softtoken::admin::VersionNumber version(const std::string& text) {
    const std::size_t dot = text.find('.');
    if (dot == std::string::npos) {
        throw UsageError{"a version is X.Y: " + text};
    }
    return {static_cast<unsigned>(number(text.substr(0, dot))), static_cast<unsigned>(number(text.substr(dot + 1)))};
}

// nullopt and an empty list differ: "default" leaves the list unset, "none" sets it to no
// mechanisms at all.
std::optional<std::vector<CK_MECHANISM_TYPE>> mechanisms(const std::string& text) {
    if (text == "default") {
        return std::nullopt;
    }
    std::vector<CK_MECHANISM_TYPE> list;
    if (text == "none") {
        return list;
    }
    std::size_t start = 0;
    // "0x1,0x2" gives 1 with the comma at position 3, then 2 from position 4, where no comma is
    // left. The bound is <=, so a trailing comma still yields an empty last item, which number
    // refuses.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        list.push_back(number(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return list;
}

// Wipes a PIN copy when the command is done with it.
struct Wiped {
    // A reference, not a copy: the wipe has to reach the string the command used, which must
    // therefore outlive this object.
    std::optional<std::string>& secret;
    ~Wiped() {
        if (secret) {
            OPENSSL_cleanse(secret->data(), secret->size());
        }
    }
};

int run(const Root& root, const Arguments& arguments) {
    const std::vector<std::string>& words = arguments.words;
    const std::string command = words.empty() ? "" : words[0];
    const std::string sub = words.size() > 1 ? words[1] : "";
    // Called only inside the branches that need a slot, so init, fault and log run without --slot.
    const auto slot = [&] { return number(arguments.required("slot")); };
    if (command == "init") {
        root.init();
    } else if (command == "token" && sub == "add") {
        softtoken::admin::TokenSpec spec;
        spec.slot = slot();
        spec.model = arguments.required("model");
        spec.serial = arguments.required("serial");
        spec.label = arguments.option("label").value_or(spec.label);
        spec.manufacturer = arguments.option("manufacturer").value_or(spec.manufacturer);
        spec.hardware = version(arguments.option("hardware").value_or("2.0"));
        spec.firmware = version(arguments.option("firmware").value_or("2.0"));
        spec.pin = arguments.option("pin");
        spec.soPin = arguments.option("so-pin");
        // Declared after spec, so destroyed before it, while the PIN strings still exist. It also
        // stands before the number and mechanism parsing below, so a usage error there wipes them
        // too.
        const Wiped pinWiped{spec.pin};
        const Wiped soPinWiped{spec.soPin};
        spec.retries = number(arguments.option("retries").value_or("10"));
        spec.mechanisms = mechanisms(arguments.option("mechanisms").value_or("default"));
        root.addToken(spec);
    } else if (command == "token" && (sub == "remove" || sub == "insert" || sub == "delete")) {
        sub == "remove"   ? root.removeToken(slot())
        : sub == "insert" ? root.insertToken(slot())
                          : root.deleteToken(slot());
    } else if (command == "pin") {
        softtoken::admin::PinChange change;
        // Without --so this is false, whether or not --user was given.
        change.so = arguments.flag("so");
        change.set = arguments.option("set");
        const Wiped wiped{change.set};
        // Without the option triesLeft keeps what PinChange starts with.
        if (const std::optional<std::string> left = arguments.option("tries-left")) {
            change.triesLeft = number(*left);
        }
        change.lock = arguments.flag("lock");
        change.unlock = arguments.flag("unlock");
        root.changePin(slot(), change);
    } else if (command == "import" && sub == "cert") {
        std::cout << root.importCertificate(slot(), arguments.required("file"), arguments.option("id").value_or(""),
                                            arguments.option("label").value_or(""))
                  << "\n";
    } else if (command == "import" && sub == "key") {
        const auto handles = root.importKey(slot(), arguments.required("file"), arguments.required("id"),
                                            arguments.option("label").value_or(""));
        std::cout << "public=" << handles.publicKey << " private=" << handles.privateKey << "\n";
    } else if (command == "generate") {
        const auto handles = root.generate(slot(), arguments.required("paramset"), arguments.required("id"),
                                           arguments.option("hash").value_or(""));
        std::cout << "public=" << handles.publicKey << " private=" << handles.privateKey << "\n";
    } else if (command == "object" && sub == "add") {
        std::cout << root.addObject(slot(), arguments.attributes) << "\n";
    } else if (command == "object" && sub == "delete") {
        root.deleteObject(slot(), number(arguments.required("handle")));
    } else if (command == "list") {
        std::cout << root.list(slot());
    } else if (command == "fault" && sub == "add" && words.size() > 2) {
        std::string rule;
        // Joins the words after "fault add" with single spaces: C_Sign, rv=0x5 and count=1 become
        // "C_Sign rv=0x5 count=1".
        for (std::size_t index = 2; index < words.size(); ++index) {
            rule += (index == 2 ? "" : " ") + words[index];
        }
        root.addFault(rule);
    } else if (command == "fault" && sub == "clear") {
        root.clearFaults();
    } else if (command == "log" && (sub == "on" || sub == "off")) {
        root.setCallLog(sub == "on");
    } else {
        // A known command with a missing or wrong second word ends up here too, as does "fault
        // add" with no function.
        throw UsageError{"unknown command"};
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        int first = 1;
        std::optional<Root> root;
        // --root counts only as the first argument; argc > 2 guarantees that argv[2] exists.
        if (argc > 2 && std::string(argv[1]) == "--root") {
            root.emplace(argv[2]);
            first = 3;
        }
        const Arguments arguments = parse(argc, argv, first);
        return run(root ? *root : Root::fromEnvironment(), arguments);
    } catch (const UsageError& error) {
        std::cerr << "softtoken-admin: " << error.what << "\n" << usage;
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "softtoken-admin: " << error.what() << "\n";
        return 1;
    }
}
