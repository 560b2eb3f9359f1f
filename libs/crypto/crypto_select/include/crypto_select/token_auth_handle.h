#pragma once

#include "crypto_core/forward.h"
#include "cryptoki_abi/pkcs11.h"

#include "ui/auth_handle.h"

#include <bitset>
#include <string>

namespace korvo::plugin::crypto {

// The user PIN of one token, asked for by the token services through the PIN prompt (ui::login) on a PKCS#11
// session that its owner has just opened on the device's slot. The token's own flags say when the next wrong PIN is the
// last or the PIN is locked. The handle never logs out: the operation that opened the session does. PINs are neither
// kept nor logged.
class TokenAuthHandle : public ui::AuthHandle {
public:
    struct Params {
        Params(CK_SESSION_HANDLE session, const cryptoki::Device& device) : session(session), device(device) {}

        CK_SESSION_HANDLE session;
        // Not owned: the caller keeps the device alive until ui::login has returned.
        const cryptoki::Device& device;
    };

    // The state bits.
    enum State : std::size_t { wrongPin = 2, finalTry = 3, locked = 5 };

    // Reads the token's PIN flags; "Crypto" 30017 when the token does not answer.
    explicit TokenAuthHandle(Params params);
    ~TokenAuthHandle() override;

    boost::weak_ptr<Session> session() const override;
    // Presents the PIN to the token (nothing when it is locked), then reads its flags again.
    void login(const std::string& pin) override;
    int status() const override;
    std::string cacheCategory() const override;
    // The device id and the slot: one PIN is remembered per token in its slot.
    std::string cacheKey() const override;
    std::wstring promptText() const override;
    std::wstring errorText() const override;
    std::wstring savePasswordText() const override;
    std::wstring entity() const override;
    bool isLocked() const override;
    // A remembered PIN is tried only on the token it was remembered for (the slot still holds the device's model and
    // serial) and never when the next wrong PIN would be the last or the PIN is locked.
    bool acceptsRememberedSecret() const override;

    // The red error text of the active edition for the bits; empty without bits 2, 3 or 5.
    static std::wstring what(const std::bitset<8>& bits);
    // The same for the edition of that configuration category.
    static std::wstring what(const std::bitset<8>& bits, const std::string& category);

    const std::bitset<8>& states() const { return states_; }
    CK_RV lastResult() const { return lastResult_; }

private:
    void updateStates();

    Params params_;
    CK_RV lastResult_ = CKR_USER_NOT_LOGGED_IN;
    std::bitset<8> states_{1};
    bool sameToken_ = false;  // the slot holds the device's token, as the token's flags were last read
};

}  // namespace korvo::plugin::crypto
