#pragma once

#include "crypto_core/forward.h"

#include <boost/utility/string_view.hpp>

#include <set>
#include <string>

namespace korvo::plugin::module {
class IToken;
}  // namespace korvo::plugin::module

namespace korvo::plugin::cryptoki {

// One token in one PKCS#11 slot of one token module. The texts hold the token's bytes unconverted. Sets of
// device pointers are ordered by id, then slot (the order is declared in crypto_core/forward.h).
class Device {
public:
    // The models the back end works with; any other token yields no device.
    static const std::set<std::string>& supportedTokenModels();

    Device() = default;
    // Reads the token in the slot through the token module's interface. CryptokiException when the library refuses
    // the token's information; "Crypto" 30011 when the module has no interface.
    Device(const module::IToken* token, unsigned long slot);

    const module::IToken* token = nullptr;  // the module that owns the slot; not owned
    unsigned long slot = 0;                 // the PKCS#11 slot id
    std::string label;
    std::string serial;
    std::string model;
    std::string alias;
    std::string id;  // model, a blank, serial
    std::string hardwareVersion;
    std::string firmwareVersion;

    // Whether the model is exactly one of the supported ones.
    bool supported() const;
    // Whether the text is the device id, letter case aside.
    bool unique(boost::string_view text) const;
    // Whether the text names this device: its id, serial, label, model or alias equals it, letter case aside
    // (ASCII letters; the texts are the token's bytes). An empty text names every device only when allowEmpty is set.
    bool any(boost::string_view text, bool allowEmpty) const;
};

// A token's text (its bytes, CP1251) as UTF-8. Every view and name of a token is made from its texts by this one
// conversion. A byte that the code page lacks (0x98) reads as U+FFFD: one odd token is listed with that mark instead of
// failing the listing of every token.
std::string toUtf8(boost::string_view tokenText);

}  // namespace korvo::plugin::cryptoki
