#pragma once

#include "crypto_core/forward.h"
#include "ui/auth_handle.h"

#include <wincrypt_abi/capi_abi.h>

#include <boost/utility/string_view.hpp>
#include <boost/weak_ptr.hpp>

#include <bitset>
#include <string>

namespace korvo::plugin::crypto {

// The password of a key container, asked for by the container password prompt through the PIN prompt (ui::login) on
// a provider context that the CryptoAPI back end has just opened. Each password goes to the container through the
// context; a wrong one counts as an attempt, and the third ends the prompt. Passwords are neither kept nor logged here.
class WincryptAuthHandle : public ui::AuthHandle {
public:
    struct Params {
        // An empty container name takes the certificate's container; the path of an existing file is shown and
        // cached by its file name alone.
        Params(boost::weak_ptr<Session> session, const ICertificate* certificate, ::HCRYPTPROV provider,
               std::string container);

        boost::weak_ptr<Session> session;
        // Not owned: the caller keeps the certificate and the context alive until ui::login has returned.
        const ICertificate* certificate;
        // UTF-8.
        std::string container;
        // Not owned.
        ::HCRYPTPROV provider;
    };

    // The result bits.
    enum Result : std::size_t { accepted = 0, wrongPassword = 2, lastAttempt = 3 };

    explicit WincryptAuthHandle(Params params);
    ~WincryptAuthHandle() override;

    boost::weak_ptr<Session> session() const override;
    // Presents the password to the container twice (the second call confirms it); never throws.
    void login(const std::string& password) override;
    int status() const override;
    std::string cacheCategory() const override;
    // The certificate's serial number.
    std::string cacheKey() const override;
    std::wstring promptText() const override;
    std::wstring errorText() const override;
    std::wstring savePasswordText() const override;
    std::wstring entity() const override;
    boost::optional<int> maxAttempts() const override;
    bool isAuthRejected() const override;

    // False for the CSPs of a family that never asks for a container password; true for a CSP the provider table
    // does not know.
    bool supportAuthentication() const;
    // The red error text of the active edition for the bits; empty without a wrong password.
    static std::wstring what(const std::bitset<8>& bits);
    // The same for the edition of that configuration category.
    static std::wstring what(const std::bitset<8>& bits, boost::string_view category);

    const std::bitset<8>& result() const { return result_; }
    // Passwords rejected so far.
    int rejected() const { return rejected_; }

private:
    boost::weak_ptr<Session> session_;
    const ICertificate* certificate_;
    std::string container_;
    ::HCRYPTPROV provider_;
    int status_ = 1;
    std::bitset<8> result_{1};
    int rejected_ = 0;
};

}  // namespace korvo::plugin::crypto
