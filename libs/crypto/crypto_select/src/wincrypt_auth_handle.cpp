/*
 * Hands the password of a key container to a CryptoAPI provider and keeps the outcome for the
 * dialog. Each login replaces the result bits and the status, while refusals add up in a counter
 * that decides when to stop asking. The container name shown to the user is settled once, when the
 * parameters are built. Whether a password makes sense for the provider at all is answered
 * separately, from its family in the crypto registry.
 */
#include "crypto_select/wincrypt_auth_handle.h"

#include "crypto_core/crypto_registry.h"
#include "crypto_core/i_certificate.h"
#include "shared/converter.h"
#include "ui/gui_registry.h"
#include "wincrypt/tools.h"
#include "wincrypt/wincrypt_api.h"

#include <boost/filesystem/operations.hpp>
#include <boost/format.hpp>

namespace korvo::plugin::crypto {
namespace {

// The family of CSPs that keep no container password of their own.
constexpr IProvider::Family passwordlessFamily = 5;
// The number of refusals at which isAuthRejected() turns true: a count of 2 still allows another
// try, 3 does not.
constexpr int attempts = 3;
constexpr char secondEdition[] = "tavrin.plugin";

// A 16 x 16 warning sign shown beside the last-attempt text of the main edition.
constexpr wchar_t warningIcon[] =
    L"iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAYAAAAf8/9hAAAAWklEQVR42mNgoCX4tFH6PwgPjAEwzWQbAtKkoKAAxiQbALMV2QCSDKHIAGR/"
    L"oxtAlCEUGYAe8tgMwGsIukJcmGjNuFyAYQgum/AZgGIIsU7HagC5minOaDAAAD6RJ9TSBBCyAAAAAElFTkSuQmCC";

std::string containerName(const ICertificate* certificate, std::string container) {
    if (container.empty() && certificate != nullptr) {
        container = converter::utf16_to_utf8(certificate->container().value_or(std::wstring()));
    }
    // With an error code the file check does not throw on a malformed or inaccessible path; it
    // answers false and the name stays as it is.
    boost::system::error_code error;
    const boost::filesystem::path path(container);
    if (!container.empty() && boost::filesystem::is_regular_file(path, error)) {
        container = path.filename().string();
    }
    return container;
}

}  // namespace

// The certificate comes as a plain pointer, may be null, and is read again by cacheKey(), so it
// has to outlive the handle.
WincryptAuthHandle::Params::Params(boost::weak_ptr<Session> session, const ICertificate* certificate,
                                   ::HCRYPTPROV provider, std::string container)
    : session(std::move(session)),
      certificate(certificate),
      container(containerName(certificate, std::move(container))),
      provider(provider) {}

WincryptAuthHandle::WincryptAuthHandle(Params params)
    : session_(std::move(params.session)),
      certificate_(params.certificate),
      container_(std::move(params.container)),
      provider_(params.provider) {}

WincryptAuthHandle::~WincryptAuthHandle() = default;

boost::weak_ptr<Session> WincryptAuthHandle::session() const {
    return session_;
}

void WincryptAuthHandle::login(const std::string& password) {
    result_.reset();
    // The library reads the zero-terminated text in place: no copy of the password is made.
    auto* bytes = reinterpret_cast<BYTE*>(const_cast<char*>(password.c_str()));
    // Both calls must succeed for the password to count as accepted. When the first fails, the
    // second is not made, and the attempt still counts as one refusal.
    if (wincrypt::CryptSetProvParam(provider_, PP_KEYEXCHANGE_PIN, bytes, 0) &&
        wincrypt::CryptSetProvParam(provider_, PP_KEYEXCHANGE_PIN, bytes, 1)) {
        result_.set(accepted);
        status_ = 0;
        return;
    }
    result_.set(wrongPassword);
    status_ = 2;
    // A later accepted password does not lower this count; it covers the whole life of the handle.
    ++rejected_;
}

int WincryptAuthHandle::status() const {
    return status_;
}

std::string WincryptAuthHandle::cacheCategory() const {
    return "category_csp";
}

// The key is the certificate's serial number, not the container name; without a certificate it is
// empty.
std::string WincryptAuthHandle::cacheKey() const {
    return certificate_ != nullptr ? certificate_->serialNumber() : std::string();
}

std::wstring WincryptAuthHandle::promptText() const {
    return (boost::wformat(L"Введите пароль для доступа к ключевому контейнеру:\n%1%") % entity()).str();
}

std::wstring WincryptAuthHandle::errorText() const {
    return what(result_);
}

std::wstring WincryptAuthHandle::savePasswordText() const {
    return L"Запомнить пароль к контейнеру на сеанс работы";
}

std::wstring WincryptAuthHandle::entity() const {
    return converter::utf8_to_utf16(container_);
}

// isAuthRejected() dereferences this value without a test, so it must always hold a number.
boost::optional<int> WincryptAuthHandle::maxAttempts() const {
    return attempts;
}

bool WincryptAuthHandle::isAuthRejected() const {
    return rejected_ >= *maxAttempts();
}

// False just for a provider that the registry knows and that belongs to the passwordless family. A
// provider without registry information is taken to need a password.
bool WincryptAuthHandle::supportAuthentication() const {
    const std::string name = wincrypt::tools::exportProviderName(provider_);
    const auto info = CryptoRegistry(session_).impl()->providerInfo(name);
    return !(info && info->family == passwordlessFamily);
}

std::wstring WincryptAuthHandle::what(const std::bitset<8>& bits) {
    return what(bits, ui::GuiRegistry::instance().impl->category());
}

// The last-attempt text takes precedence when both bits are set, and neither bit gives an empty
// text. The category changes the colour and the icon; the wording is the same for both editions.
std::wstring WincryptAuthHandle::what(const std::bitset<8>& bits, boost::string_view category) {
    if (!bits.test(wrongPassword) && !bits.test(lastAttempt)) {
        return std::wstring();
    }
    std::wstring text;
    if (category == secondEdition) {
        text = L"<html style='color: #E11432;'>";
    } else {
        text = L"<html style='color: #CF1818;'>";
        if (bits.test(lastAttempt)) {
            text += L"<img style='float: left;' src='data:image/png;base64,";
            text += warningIcon;
            text += L"'/>";
        }
    }
    text += bits.test(lastAttempt) ? L" Неверный пароль. Осталась последняя попытка" : L" Неверный пароль";
    text += L"</html>";
    return text;
}

}  // namespace korvo::plugin::crypto
