#pragma once

#include <boost/optional.hpp>
#include <boost/weak_ptr.hpp>

#include <string>

namespace korvo::plugin {

class Session;

namespace ui {

// What a credential back end tells the PIN prompt about one secret (a token PIN, a container password):
// texts to show, how to try a PIN, and where the secret sits in the session's PIN cache. Held by std::shared_ptr.
class AuthHandle {
public:
    virtual ~AuthHandle();

    // The session whose PIN cache serves this secret; expired means no cache is used.
    virtual boost::weak_ptr<Session> session() const = 0;
    // Tries a secret (UTF-8 bytes as typed, or a cached PIN) and records the outcome; shows nothing itself.
    virtual void login(const std::string& pin) = 0;
    // 0 when logged in (the last secret was accepted, or the back end was already logged in).
    virtual int status() const = 0;
    // Family and item parts of the PIN-cache key; stable for the same secret.
    virtual std::string cacheCategory() const = 0;
    virtual std::string cacheKey() const = 0;
    virtual std::wstring promptText() const = 0;
    // Shown after a failed attempt; empty when there is nothing to show.
    virtual std::wstring errorText() const = 0;
    virtual std::wstring savePasswordText() const = 0;
    // Readable name of what is being unlocked.
    virtual std::wstring entity() const = 0;
    // Attempts allowed; empty when the back end sets no number.
    virtual boost::optional<int> maxAttempts() const;
    // The secret can no longer be entered.
    virtual bool isLocked() const;
    // The back end refuses further attempts in this prompt.
    virtual bool isAuthRejected() const;
    // Whether a remembered secret may be tried without asking: a back end refuses it where a wrong one would cost the
    // user dearly (a last try) or where what is asked for is no longer what the secret was remembered for. The base
    // allows it.
    virtual bool acceptsRememberedSecret() const;

protected:
    AuthHandle() = default;
    AuthHandle(const AuthHandle&) = default;
    AuthHandle& operator=(const AuthHandle&) = default;
};

}  // namespace ui
}  // namespace korvo::plugin
