/*
 * Logs a user in to a PKCS #11 token and turns the outcome into state bits and texts for a PIN
 * dialog. Construction and each completed login attempt end in a fresh read of the token
 * information, which is combined with the last login result into those bits. The error text, the
 * lock query and the decision on a remembered PIN work from the stored bits and do not ask the
 * token again. The prompts are built from format strings of the current GUI edition, while the
 * error texts are fixed here and chosen by its category.
 */
#include "crypto_select/token_auth_handle.h"

#include "crypto_core/device.h"
#include "cryptoki/i_cryptoki.h"
#include "cryptoki/tools.h"
#include "process/crypto_exception.h"
#include "shared/cache.h"
#include "shared/converter.h"
#include "shared/modules/token.h"
#include "ui/gui_registry.h"

#include <boost/format.hpp>

#include <cstdint>
#include <set>

namespace korvo::plugin::crypto {
namespace {

// Answers of C_Login that count as logged in.
const std::set<std::int64_t> acceptStates = {CKR_OK, CKR_USER_ALREADY_LOGGED_IN};
// Answers that are no PIN error.
const std::set<std::int64_t> allowedStates = {CKR_OK, CKR_USER_ALREADY_LOGGED_IN, CKR_USER_NOT_LOGGED_IN};

using exception::CryptoErrors;
using exception::CryptoException;

// The GUI category for which what() uses its own colour and wording and shows no icon.
constexpr char secondEdition[] = "tavrin.plugin";
// This model takes no empty PIN: the attempt is a wrong PIN without asking the token.
constexpr char noEmptyPinModel[] = "ESMARTToken GOST";

// A 16 x 16 warning sign shown beside the locked and last-attempt texts of the main edition.
constexpr wchar_t warningIcon[] =
    L"iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAYAAAAf8/9hAAAAWklEQVR42mNgoCX4tFH6PwgPjAEwzWQbAtKkoKAAxiQbALMV2QCSDKHIAGR/"
    L"oxtAlCEUGYAe8tgMwGsIukJcmGjNuFyAYQgum/AZgGIIsU7HagC5minOaDAAAD6RJ9TSBBCyAAAAAElFTkSuQmCC";

const ui::GuiRegistry::Impl& edition() {
    return *ui::GuiRegistry::instance().impl;
}

}  // namespace

// Throws when the token information cannot be read, so a constructed handle has its state bits
// filled before login() tests the locked one.
TokenAuthHandle::TokenAuthHandle(Params params) : params_(params) {
    updateStates();
}

TokenAuthHandle::~TokenAuthHandle() = default;

boost::weak_ptr<Session> TokenAuthHandle::session() const {
    return params_.device.token != nullptr ? params_.device.token->session() : boost::weak_ptr<Session>();
}

void TokenAuthHandle::updateStates() {
    const auto library = params_.device.token != nullptr ? params_.device.token->cryptoki() : nullptr;
    CK_TOKEN_INFO info{};
    // The library pointer is tested first, so a device without a token ends in the same exception
    // as a failed read.
    if (!library || library->C_GetTokenInfo(params_.device.slot, &info) != CKR_OK) {
        KORVO_THROW(CryptoException(CryptoErrors::TokenLoginFailed));
    }
    // The slot may hold another token by now (replaced since the device was listed).
    sameToken_ = cryptoki::ck_trim(info.model, sizeof info.model) == params_.device.model &&
                 cryptoki::ck_trim(info.serialNumber, sizeof info.serialNumber) == params_.device.serial;
    std::bitset<8> bits;
    bits.set(locked, (info.flags & CKF_USER_PIN_LOCKED) != 0);
    bits.set(finalTry, (info.flags & CKF_USER_PIN_FINAL_TRY) != 0);
    // A result outside allowedStates sets the bit. CKR_PIN_INCORRECT sets it;
    // CKR_USER_NOT_LOGGED_IN does not, although status() returns 1 for both.
    bits.set(wrongPin, allowedStates.count(static_cast<std::int64_t>(lastResult_)) == 0);
    states_ = bits;
}

void TokenAuthHandle::login(const std::string& pin) {
    // On a locked token no attempt is made: the last result and the bits stay as they were.
    if (states_.test(locked)) {
        return;
    }
    if (!pin.empty()) {
        const auto library = params_.device.token != nullptr ? params_.device.token->cryptoki() : nullptr;
        if (!library) {
            KORVO_THROW(CryptoException(CryptoErrors::TokenLoginFailed));
        }
        // The library gets a copy of its own, wiped as soon as it has answered.
        std::string buffer(pin);
        // C_Login takes a pointer to non-const characters, which the copy provides; taking the
        // address of its first character relies on this branch having a non-empty PIN.
        lastResult_ = library->C_Login(params_.session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(&buffer[0]),
                                       static_cast<CK_ULONG>(buffer.size()));
        // Wiped before updateStates(), which may throw and would otherwise leave the PIN in the
        // buffer.
        Cache::wipe(buffer);
    } else if (params_.device.model == noEmptyPinModel) {
        // Recorded like an answer of the token, so status() returns 1 and updateStates() sets
        // wrongPin.
        lastResult_ = CKR_PIN_INCORRECT;
    } else {
        const auto library = params_.device.token != nullptr ? params_.device.token->cryptoki() : nullptr;
        if (!library) {
            KORVO_THROW(CryptoException(CryptoErrors::TokenLoginFailed));
        }
        // In PKCS #11 a null PIN leaves its entry to the token's protected authentication path,
        // such as a keypad on the reader.
        lastResult_ = library->C_Login(params_.session, CKU_USER, nullptr, 0);
    }
    // A refused PIN can bring the token to its final try or lock it, so the flags are read again
    // after the attempt.
    updateStates();
}

int TokenAuthHandle::status() const {
    return acceptStates.count(static_cast<std::int64_t>(lastResult_)) != 0 ? 0 : 1;
}

std::string TokenAuthHandle::cacheCategory() const {
    return "category_token";
}

std::string TokenAuthHandle::cacheKey() const {
    // The token in its slot: a PIN remembered for it is never offered to the same token elsewhere, nor to another.
    return params_.device.id + " in slot " + std::to_string(params_.device.slot);
}

std::wstring TokenAuthHandle::entity() const {
    // The edition's format string has to take two arguments, the model and then the serial number;
    // Boost.Format throws by default when the number differs.
    return converter::utf8_to_utf16((boost::format(edition().entity()) % cryptoki::toUtf8(params_.device.model) %
                                     cryptoki::toUtf8(params_.device.serial))
                                        .str());
}

std::wstring TokenAuthHandle::promptText() const {
    return converter::utf8_to_utf16((boost::format(edition().pinPrompt()) % converter::utf16_to_utf8(entity())).str());
}

std::wstring TokenAuthHandle::errorText() const {
    return what(states_);
}

std::wstring TokenAuthHandle::savePasswordText() const {
    return converter::utf8_to_utf16(edition().rememberPinText());
}

bool TokenAuthHandle::isLocked() const {
    return states_.test(locked);
}

// A remembered PIN may be out of date. Offering it on the final try could lock the token, and
// offering it to a replaced token would spend one of that token's tries.
bool TokenAuthHandle::acceptsRememberedSecret() const {
    return sameToken_ && !states_.test(finalTry) && !states_.test(locked);
}

std::wstring TokenAuthHandle::what(const std::bitset<8>& bits) {
    return what(bits, edition().category());
}

// Any one of the three bits gives a text, and no bit gives an empty one. The most serious state
// wins: with wrongPin, finalTry and locked all set, the text is the locked one.
std::wstring TokenAuthHandle::what(const std::bitset<8>& bits, const std::string& category) {
    if (!bits.test(wrongPin) && !bits.test(finalTry) && !bits.test(locked)) {
        return std::wstring();
    }
    std::wstring text;
    if (category == secondEdition) {
        text = L"<html style='color: #E11432;'>";
        if (bits.test(locked)) {
            text += L" Токен заблокирован. Обратитесь к администратору";
        } else if (bits.test(finalTry)) {
            text += L" Неверный ПИН-код. Осталась последняя попытка";
        } else {
            text += L" Неверный ПИН-код";
        }
    } else {
        text = L"<html style='color: #CF1818;'>";
        if (bits.test(locked) || bits.test(finalTry)) {
            // The icon is embedded as a data URI, so the text needs no image file beside it.
            text += L"<img style='float: left;' src='data:image/png;base64,";
            text += warningIcon;
            text += L"'/>";
            text += bits.test(locked) ? L" Токен заблокирован. Обратитесь к администратору"
                                      : L" Неверный ПИН. Осталась последняя попытка ввода ПИНа";
        } else {
            text += L" Неверный ПИН";
        }
    }
    text += L"</html>";
    return text;
}

}  // namespace korvo::plugin::crypto
