#pragma once

#include "crypto_host.h"
#include "virtual_display.h"

#include "softtoken/admin.h"

#include <map>
#include <string>
#include <vector>

// The token listing end to end: a staged host with stand-in token modules in modules/tokens over the soft token,
// whose storage root the tests provision.
namespace korvo::plugin::e2e {

class TokenHostTest : public CryptoHostTest {
protected:
    // The suite's host with the token modules of these types, without the CryptoAPI demonstration identity.
    // On the X display when one is given.
    static void startTokenHost(const std::vector<std::string>& tokenModules, const std::string& display = {});
    // The suite's host with the token modules and, when `demo` is set, the demonstration identity and token; its
    // windows on an X server of the suite's own, which the suite's end stops.
    static void startOnDisplay(const std::vector<std::string>& tokenModules, bool demo);
    static void TearDownTestSuite();
    // The suite's X server; startOnDisplay must have started it.
    static VirtualDisplay& display();
    // Focuses the window, as a user or a window manager does, and waits until a dialog called `what` ("PIN dialog")
    // shown since the mark (CryptoHost::inputTaken) takes input; false, and the test fails, when none has.
    static bool focusUntilInputTaken(const std::string& window, const std::string& what, std::size_t mark);
    // Waits until the PIN dialog shown since the mark takes input and types the PIN into it (VirtualDisplay::typePin).
    static void typePinOnceTaken(const std::string& window, std::size_t mark, const std::string& pin,
                                 bool remember = false);

    // The soft token's root of the suite's host.
    static softtoken::admin::Root root();
    // A token in the slot; texts as the admin tool takes them (UTF-8).
    static softtoken::admin::TokenSpec token(CK_SLOT_ID slot, const std::string& model, const std::string& serial,
                                             const std::string& label);
    // Runs the softtoken-admin program on the host's root; throws with its output when it fails.
    static void adminTool(const std::vector<std::string>& arguments);

    // "tokens" with the data, on a connection of its own; throws when it is no answer.
    static format::Message tokens(const std::string& data);
    // The labels of the devices a successful "tokens" answer lists, in its order.
    static std::vector<std::string> labels(const format::Message& reply);
};

}  // namespace korvo::plugin::e2e
