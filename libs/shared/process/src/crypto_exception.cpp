/*
 * Gives the crypto core's codes and the provider library's last error their categories, texts and
 * exception types. A "Crypto" code finds its text in a built-in table; a "System" code gets number
 * and text through internal::, which works from the library that installSystemLibrary() named, so
 * that call has to precede any system error meant to carry a real code. Both exceptions hand a
 * std::error_code to the Exception base, and error() later derives its text from that stored code
 * or, for a failed XML signature, from the attached text. The tables and category objects are
 * shared by all threads and constant once built.
 */
#include "process/crypto_exception.h"

#include "system_library.h"

#include <cstdint>
#include <unordered_map>
#include <utility>

namespace korvo::plugin::crypto::exception {
namespace {

// Built on the first call, once even when threads race for it. The keys are the numeric values of
// CryptoErrors, so a new enumerator needs its own row here; a code without one reads "unknown
// crypto error".
const std::unordered_map<int, std::string>& cryptoMessages() {
    static const std::unordered_map<int, std::string> table = {
        {30001, "Не найден закрытый ключ"},
        {30002, "Не найден открытый ключ"},
        {30003, "Не найден сертификат в системном хранилище"},
        {30004, "Не найден криптопровайдер"},
        {30005, "Не найден контейнер"},
        {30006, "Не найден контекст"},
        {30007, "Не найдены параметры алгоритма"},
        {30008, "Не найден алгоритм"},
        {30009, "Не найден тип"},
        {30010, "Не найдено хранилище"},
        {30011, "Не найден внешний носитель"},
        {30012, "Не найден тип подписи"},
        {30013, "Не задано хранилище сертификатов"},
        {30014, "Сертификат не найден"},
        {30015, "Не задан алгоритм"},
        {30016, "Не найдены механизмы"},
        {30017, "Ошибка авторизации на токене"},
        {30018, "Сертификат уже содержится в хранилище"},
        {30019, "Сертификат отсутствует в хранилище"},
        {30020, "Механизм не поддерживается"},
        {30021, "Алгоритм не поддерживается"},
        {30022, "Тип подписи не поддерживается"},
        {30023, "Алгоритм не поддерживается провайдером"},
        {30024, "Некорректное значение параметра certificateRequest.identificationKind"},
        {30025, "Некорректное значение параметра visualization.persistent"},
        {30026, "Изменения в данном хранилище запрещены"},
        {30027, "signToElementXPath не найден в xml"},
        {30028, "elementToSignXPath не найден в xml"},
        {30029, "В сертификате отсутствует CERT_DIGITAL_SIGNATURE_KEY_USAGE"},
        {30030, "Не задано имя криптопровайдера при создании дескриптора"},
        {30031, "Сертификат уже содержится в контейнере на токене"},
        {30032, "Ошибка установки сертификата"},
        {30033, "Провайдер не поддерживается"},
        {30034, "Не найден криптопровайдер для инициализации XML-криптографии"},
        {30035, "Не найден соответствующий сертификату контейнер на токене"},
        {30036, "Ошибка подписи XML"},
        {30037, "Ошибка канонизации XML"},
        {30038, "Ограничения токена"},
        {30039, "Невозможно установить алгоритм"},
        {30040, "Некорректный формат данных в поле content"},
        {30041, "Некорректные значения параметров при формировании запроса на выпуск сертификата"},
        {30042, "Не найдены библиотеки для токена"},
        {30043, "Ошибка инициализации ресурсов токена"},
        {30044, "Ошибка удаления сертификата"},
        {30047, "Указан неверный тип провайдера для данного сертификата"},
        {30048, "Некорректное значение атрибута"},
        {30049, "Некорректный атрибут"},
        {30050, "Некорректный тип атрибута"},
        {30051, "Дублирование атрибута"},
        {30052, "Превышено разрешенное количество попыток ввода пароля"},
        {30053, "Отказано в доступе"},
        {30054, "Отсутствуют сертификаты"},
        {30055, "Ошибка проверки цепочки сертификатов"},
        {30056, "Сертификат недействителен"},
    };
    return table;
}

// Texts of the "Xml" codes that a crypto error can carry.
const std::unordered_map<int, std::string>& xmlErrorMessages() {
    static const std::unordered_map<int, std::string> table = {
        {31000, "no root element"},
        {31001, "no attribute"},
        {31002, "no value"},
        {31003, "no element"},
        {31004, "no child element"},
        {31005, "no next sibling element"},
        {31006, "dom parse failed"},
        {31007, "xsd validation failed"},
        {31008, "dom serialization failed"},
        {31009, "xpath request failed"},
        {31010, "xslt transform failed"},
        {31011, "no previous sibling element"},
        {31012, "incorrect value for signToElementXPath parameter"},
    };
    return table;
}

class CryptoCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "Crypto"; }
    std::string message(int code) const override {
        const auto& table = cryptoMessages();
        auto found = table.find(code);
        return found == table.end() ? std::string("unknown crypto error") : found->second;
    }
};

class SystemCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "System"; }
    std::string message(int code) const override { return internal::message(code); }
};

// Error codes compare equal only if they refer to the same category object, not merely to one of
// the same name. CryptoException::is() depends on this: 30014 made with a second instance would
// not match CertificateNotFound.
const CryptoCategory cryptoCategoryInst;
const SystemCategory systemCategoryInst;

}  // namespace

void installSystemLibrary(const std::string& path) {
    internal::install(path);
}

const std::error_category& cryptoCategory() {
    return cryptoCategoryInst;
}
const std::error_category& systemCategory() {
    return systemCategoryInst;
}

// Argument-dependent lookup finds this when a CryptoErrors value converts to std::error_code, so
// CryptoErrors::AccessDenied becomes 30053 in "Crypto".
std::error_code make_error_code(CryptoErrors code) {
    return {static_cast<int>(code), cryptoCategoryInst};
}

std::error_condition make_error_condition(CryptoErrors code) {
    return {static_cast<int>(code), cryptoCategoryInst};
}

CryptoException::CryptoException(CryptoErrors code) : Exception(make_error_code(code)) {}

// The code keeps the category it came with, so an "Xml" code such as 31001 can travel in a
// CryptoException; error() has the texts for those.
CryptoException::CryptoException(const std::error_code& code) : Exception(code) {}

// Defined here rather than in the header so that the class's vtable and type information are
// emitted in this library.
CryptoException::~CryptoException() noexcept = default;

const char* CryptoException::error() const noexcept {
    try {
        // Matched by number alone, which works because the "Crypto" values (30001 to 30056) and
        // the "Xml" ones (31000 to 31012) do not overlap.
        const auto& xml = xmlErrorMessages();
        auto found = xml.find(code().value());
        if (found != xml.end()) {
            // The string belongs to the static table, so the pointer outlives this error without
            // keepText().
            return found->second.c_str();
        }
        // With nothing attached, 30036 falls through to the base class's message.
        if (code().value() == static_cast<int>(CryptoErrors::XmlSignatureFailed) && !record().text.empty()) {
            return keepText(record().text);
        }
    } catch (...) {
    }
    return Exception::error();
}

// The last error is read as the delegated constructor's argument, before the base class starts its
// own work.
SystemException::SystemException() : SystemException(internal::lastError()) {}

// Narrowed to 32 bits first, then stored as int, so a code with the top bit set becomes negative:
// 0x80090016 is kept as -2146893802.
SystemException::SystemException(unsigned long code)
    : Exception(std::error_code(static_cast<int>(static_cast<std::uint32_t>(code)), systemCategoryInst)) {}

SystemException::~SystemException() noexcept = default;

const char* SystemException::error() const noexcept {
    try {
        // The cast back to unsigned undoes that sign: -2146893802 prints as "CryptoError:
        // 2148073494".
        return keepText("CryptoError: " + std::to_string(static_cast<std::uint32_t>(code().value())));
    } catch (...) {
        // Building the text may run out of memory, and an exception leaving a noexcept function
        // would end the process.
        return "";
    }
}

}  // namespace korvo::plugin::crypto::exception
