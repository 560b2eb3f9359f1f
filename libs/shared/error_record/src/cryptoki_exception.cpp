/*
 * Translates PKCS#11 return values into error codes of one std::error_category and describes them
 * in text. fromPKCS11() moves a raw value into a decimal numbering, in which standard values sit
 * above 40000 and vendor ones above 49000, and toPKCS11() moves it back. Both tables are keyed by
 * the shifted number: messages() serves the category's message(), names() serves error(). A raw
 * value therefore has to pass through fromPKCS11() before it becomes an exception or an error
 * code; a raw 0xA0, for example, is in neither table.
 */
#include "error_record/cryptoki_exception.h"

#include <map>
#include <sstream>
#include <unordered_map>

namespace korvo::plugin::cryptoki::exception {
namespace {

// The top bit of a 32-bit return value, which PKCS#11 reserves for vendor codes. fromPKCS11()
// tests it as a mask and toPKCS11() adds it back as a base, so both directions depend on the same
// value.
constexpr unsigned long vendorDefined = 0x80000000UL;

// Texts by shifted code: the key is 40000 plus the PKCS#11 value, or 49000 plus the low part of a
// vendor value. CKR_PIN_INCORRECT is 0xA0, that is 160, so its text stands under 40160. The keys
// are decimal, so a hexadecimal value has to be converted before a row is added for it.
const std::unordered_map<int, std::string>& messages() {
    // Built once, on the first call, even when several threads arrive together. Building
    // allocates, so that first call can throw.
    static const std::unordered_map<int, std::string> table = {
        {40001, "Отмена операции"},
        {40002, "Недостаточно памяти у хоста"},
        {40003, "Недопустимый идентификатор слота"},
        {40005, "Общая ошибка токена"},
        {40006, "Функция завершилась неудачно"},
        {40007, "Неверные аргументы"},
        {40008, "Нет события"},
        {40009, "Необходимо создать потоки"},
        {40010, "Невозможно заблокировать"},
        {40016, "Атрибут доступен только для чтения"},
        {40017, "Атрибут является важным"},
        {40018, "Недопустимый тип атрибута"},
        {40019, "Недопустимое значение атрибута"},
        {40032, "Недопустимые данные"},
        {40033, "Длина данных вне допустимого диапазона"},
        {40048, "Ошибка устройства"},
        {40049, "Недостаточно памяти у устройства"},
        {40050, "Устройство отключено"},
        {40064, "Недопустимые зашифрованные данные"},
        {40065, "Длина зашифрованных данных вне допустимого диапазона"},
        {40080, "Функция отменена"},
        {40081, "Функция не поддерживается параллельно"},
        {40084, "Функция не поддерживается"},
        {40096, "Недопустимый дескриптор ключа"},
        {40098, "Длина ключа вне допустимого диапазона"},
        {40099, "Несоответствие типа ключа"},
        {40100, "Ключ не требуется"},
        {40101, "Ключ изменен"},
        {40102, "Требуется ключ"},
        {40103, "Невозможно обработать ключ"},
        {40104, "Функция с ключом не разрешена"},
        {40105, "Ключ не может быть упакован"},
        {40106, "Невозможно извлечь ключ"},
        {40112, "Недопустимый механизм"},
        {40113, "Недопустимые параметры механизма"},
        {40130, "Недопустимый дескриптор объекта"},
        {40144, "Активная операция"},
        {40145, "Операция не инициализирована"},
        {40160, "Неверный PIN-код"},
        {40161, "Недопустимый PIN-код"},
        {40162, "Длина PIN-кода вне допустимого диапазона"},
        {40163, "Срок действия PIN-кода истек"},
        {40164, "PIN-код заблокирован"},
        {40176, "Сеанс закрыт"},
        {40177, "Превышено количество сеансов"},
        {40179, "Недопустимый дескриптор сеанса"},
        {40180, "Параллельные сеансы не поддерживаются"},
        {40181, "Сеанс доступен только для чтения"},
        {40182, "Сеанс уже существует"},
        {40183, "Сеанс только для чтения уже существует"},
        {40184, "Сеанс для чтения и записи с данными пользовательского объекта уже существует"},
        {40192, "Недопустимая подпись"},
        {40193, "Длина подписи вне допустимого диапазона"},
        {40208, "Неполный шаблон"},
        {40209, "Несогласованный шаблон"},
        {40224, "Токен отсутствует"},
        {40225, "Токен не распознан"},
        {40226, "Токен защищен от записи"},
        {40240, "Недопустимый дескриптор ключа расшифровки"},
        {40241, "Длина ключа расшифровки вне допустимого диапазона"},
        {40242, "Несогласованный тип ключа расшифровки"},
        {40256, "Пользователь уже вошел в систему"},
        {40257, "Пользователь не вошел в систему"},
        {40258, "PIN-код пользователя не инициализирован"},
        {40259, "Недопустимый тип пользователя"},
        {40260, "Другой пользователь уже вошел в систему"},
        {40261, "Слишком много типов пользователя"},
        {40272, "Недопустимый упакованный ключ"},
        {40274, "Длина упакованного ключа вне допустимого диапазона"},
        {40275, "Недопустимый дескриптор ключа упаковки"},
        {40276, "Длина ключа упаковки вне допустимого диапазона"},
        {40277, "Несогласованный тип ключа упаковки"},
        {40288, "Случайное начальное значение не поддерживается"},
        {40289, "Отсутствует генератор случайных чисел"},
        {40304, "Недопустимые параметры домена"},
        {40336, "Слишком маленький буфер"},
        {40352, "Недопустимое сохраненное состояние"},
        {40368, "Информация чувствительна"},
        {40384, "Состояние не может быть сохранено"},
        {40400, "Библиотека Cryptoki не инициализирована"},
        {40401, "Библиотека Cryptoki уже инициализирована"},
        {40416, "Недопустимый мьютекс"},
        {40417, "Мьютекс не заблокирован"},
        {40432, "Режим установки нового PIN"},
        {40433, "Следующий OTP"},
        {40437, "Превышено максимальное количество итераций"},
        {40438, "Самопроверка FIPS завершилась неудачно"},
        {40439, "Библиотека ICL не найдена"},
        {40440, "Пин-код слишком слабый"},
        {40441, "Недопустимый открытый ключ"},
        {40512, "Функция отклонена"},
        {49000, "Определено поставщиком"},
        {49045, "Библиотека ICL не найдена"},
        {49046, "Неверный ключ запуска приложения"},
        {49047, "Политика PIN: возраст"},
        {49049, "Политика PIN: повтор"},
        {49050, "Политика PIN: регистр"},
        {49051, "Политика PIN: цифра"},
        {49052, "Политика PIN: спецсимвол"},
        {49053, "Политика PIN: нарушение"},
        {49054, "Журналирование не запущено"},
        {49055, "Журнал уже записан"},
        {49056, "Достигнут конец файла журнала"},
        {49057, "Журналирование уже запущено"},
        {49058, "Нет свободного места в журнале"},
        {49059, "Журнал не найден"},
        {49065, "ICL JCVerify не найден"},
        {49066, "Проверка целостности ICL JCVerify не найдена"},
        {49067, "Проверка целостности ICL не найдена"},
        {49068, "Проверка целостности ICL JCVerify"},
        {49069, "Проверка целостности ICL"},
        {49070, "ICL не является ICL"},
    };
    return table;
}

// PKCS#11 names of the return values, as error() shows them.
const std::map<int, std::string>& names() {
    // Holds fewer codes than messages(): 40304 and 40440, for example, have a text there but no
    // name here, so error() gives "unknown token error" for them. A new code needs a row in both
    // tables to be described by message() and error() alike.
    static const std::map<int, std::string> table = {
        {40001, "ckr_cancel"},
        {40002, "ckr_host_memory"},
        {40003, "ckr_slot_id_invalid"},
        {40005, "ckr_general_error"},
        {40006, "ckr_function_failed"},
        {40007, "ckr_arguments_bad"},
        {40008, "ckr_no_event"},
        {40009, "ckr_need_to_create_threads"},
        {40010, "ckr_cant_lock"},
        {40016, "ckr_attribute_read_only"},
        {40017, "ckr_attribute_sensitive"},
        {40018, "ckr_attribute_type_invalid"},
        {40019, "ckr_attribute_value_invalid"},
        {40032, "ckr_data_invalid"},
        {40033, "ckr_data_len_range"},
        {40048, "ckr_device_error"},
        {40049, "ckr_device_memory"},
        {40050, "ckr_device_removed"},
        {40064, "ckr_encrypted_data_invalid"},
        {40065, "ckr_encrypted_data_len_range"},
        {40080, "ckr_function_canceled"},
        {40081, "ckr_function_not_parallel"},
        {40084, "ckr_function_not_supported"},
        {40096, "ckr_key_handle_invalid"},
        {40098, "ckr_key_size_range"},
        {40099, "ckr_key_type_inconsistent"},
        {40100, "ckr_key_not_needed"},
        {40101, "ckr_key_changed"},
        {40102, "ckr_key_needed"},
        {40103, "ckr_key_indigestible"},
        {40104, "ckr_key_function_not_permitted"},
        {40105, "ckr_key_not_wrappable"},
        {40106, "ckr_key_unextractable"},
        {40112, "ckr_mechanism_invalid"},
        {40113, "ckr_mechanism_param_invalid"},
        {40130, "ckr_object_handle_invalid"},
        {40144, "ckr_operation_active"},
        {40145, "ckr_operation_not_initialized"},
        {40160, "ckr_pin_incorrect"},
        {40161, "ckr_pin_invalid"},
        {40162, "ckr_pin_len_range"},
        {40163, "ckr_pin_expired"},
        {40164, "ckr_pin_locked"},
        {40176, "ckr_session_closed"},
        {40177, "ckr_session_count"},
        {40179, "ckr_session_handle_invalid"},
        {40180, "ckr_session_parallel_not_supported"},
        {40181, "ckr_session_read_only"},
        {40182, "ckr_session_exists"},
        {40183, "ckr_session_read_only_exists"},
        {40184, "ckr_session_read_write_so_exists"},
        {40192, "ckr_signature_invalid"},
        {40193, "ckr_signature_len_range"},
        {40208, "ckr_template_incomplete"},
        {40209, "ckr_template_inconsistent"},
        {40224, "ckr_token_not_present"},
        {40225, "ckr_token_not_recognized"},
        {40226, "ckr_token_write_protected"},
        {40240, "ckr_unwrapping_key_handle_invalid"},
        {40241, "ckr_unwrapping_key_size_range"},
        {40242, "ckr_unwrapping_key_type_inconsistent"},
        {40256, "ckr_user_already_logged_in"},
        {40257, "ckr_user_not_logged_in"},
        {40258, "ckr_user_pin_not_initialized"},
        {40259, "ckr_user_type_invalid"},
        {40260, "ckr_user_another_already_logged_in"},
        {40261, "ckr_user_too_many_types"},
        {40272, "ckr_wrapped_key_invalid"},
        {40274, "ckr_wrapped_key_len_range"},
        {40275, "ckr_wrapping_key_handle_invalid"},
        {40276, "ckr_wrapping_key_size_range"},
        {40277, "ckr_wrapping_key_type_inconsistent"},
        {40288, "ckr_random_seed_not_supported"},
        {40289, "ckr_random_no_rng"},
        {40336, "ckr_buffer_too_small"},
        {40352, "ckr_saved_state_invalid"},
        {40368, "ckr_information_sensitive"},
        {40384, "ckr_state_unsaveable"},
        {40400, "ckr_cryptoki_not_initialized"},
        {40401, "ckr_cryptoki_already_initialized"},
        {40416, "ckr_mutex_bad"},
        {40417, "ckr_mutex_not_locked"},
        {49045, "ckr_icl_library_not_found"},
        {49065, "ckr_icl_jcverify_not_found"},
        {49066, "ckr_icl_jcverify_checksum_not_found"},
        {49067, "ckr_icl_checksum_not_found"},
        {49068, "ckr_icl_jcverify_checksum"},
        {49069, "ckr_icl_checksum"},
    };
    return table;
}

// Only the name and the text are overridden, so comparison stays with the base class: a code and a
// condition match when both refer to this category object and hold the same number.
class CryptokiCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "Cryptoki"; }
    // An unlisted number gives a fixed text instead of a failure, and the number itself does not
    // appear in it. Neither 0 nor 40000 has a row, so success reads as unknown too.
    std::string message(int code) const override {
        const auto& table = messages();
        auto found = table.find(code);
        return found == table.end() ? std::string("unknown cryptoki error") : found->second;
    }
};

// Categories are compared by address, so the codes and conditions made here must all refer to this
// one object. An error_code keeps just a pointer to its category, which is why the object has
// static storage.
const CryptokiCategory categoryInst;

}  // namespace

const std::error_category& cryptokiCategory() {
    return categoryInst;
}

// Expects a number that is already shifted, such as 40160, and translates nothing: a raw 160 would
// be stored as it is, and message() would call it unknown.
std::error_code make_error_code(unsigned long value) {
    return {static_cast<int>(value), categoryInst};
}

// Uses the numbering of make_error_code(), so the condition made from 40160 equals an error code
// of this category that holds 40160.
std::error_condition make_error_condition(unsigned long value) {
    return {static_cast<int>(value), categoryInst};
}

// Meant for the raw return value, where CKR_OK is 0. Everything else counts as an error, including
// CKR_CANCEL (1), which a user's own choice can cause.
bool isErrorCode(unsigned long rv) {
    return rv != 0;
}

// The code must be in the shifted numbering; a raw return value goes through fromPKCS11() first.
CryptokiException::CryptokiException(Codes code) : Exception(std::error_code(code, categoryInst)) {}

// Keeps whatever category the code carries. error() looks at the number alone, so a code from
// another category is described by name only if its number happens to be in names().
CryptokiException::CryptokiException(const std::error_code& code) : Exception(code) {}

CryptokiException::~CryptokiException() noexcept = default;

// Keeps the low 16 bits and lets the vendor bit choose the base: 0xA0 becomes Ok + 160, and
// 0x8000002D becomes VendorDefined + 45. For toPKCS11() to undo this, the two enumerators have to
// match the 40000 and 49000 it subtracts. Bits 16 to 30 are dropped, and a standard value has to
// stay below 9000 to remain under the vendor range.
Codes CryptokiException::fromPKCS11(unsigned long rv) {
    // Masking comes before the cast so that the vendor bit cannot reach the signed int and make it
    // negative.
    int low = static_cast<int>(rv & 0xFFFFUL);
    return static_cast<Codes>(((rv & vendorDefined) ? VendorDefined : Ok) + low);
}

// The way back from the shifted numbering: 40160 gives 160 (0xA0), and 49045 gives 0x80000000 +
// 45, that is 0x8000002D. The arithmetic is unsigned, so a code below 40000 would wrap to a huge
// value instead of going negative; callers need to pass a shifted code.
unsigned long CryptokiException::toPKCS11(Codes code) {
    auto value = static_cast<unsigned int>(static_cast<int>(code));
    // 49000 itself belongs to the vendor range and gives the bare vendor bit.
    if (value > 48999U) {
        return vendorDefined + (value - 49000U);
    }
    return value - 40000U;
}

// Builds a line from the name and the raw value: 40160 gives "token error ckr_pin_incorrect, code
// = 0xa0(ckr_pin_incorrect)". The number is turned back by toPKCS11() so that it can be looked up
// in the PKCS#11 headers, which do not know the shifted one.
const char* CryptokiException::error() const noexcept {
    try {
        const auto& table = names();
        auto found = table.find(code().value());
        // Leaving here for unlisted codes also means that toPKCS11() below only sees numbers from
        // the table, all above 40000, so its subtraction cannot wrap.
        if (found == table.end()) {
            return "unknown token error";
        }
        std::ostringstream text;
        text << "token error " << found->second << ", code = 0x" << std::hex
             << toPKCS11(static_cast<Codes>(code().value())) << "(" << found->second << ")";
        // The string is a temporary that dies with this statement, so its own c_str() would dangle
        // in the caller; the pointer handed out comes from keepText() instead.
        return keepText(text.str());
    } catch (...) {
        // The function is noexcept, so an exception from building the table, the stream or the
        // string would end the process if it got out. The caller gets an empty text, not null.
        return "";
    }
}

}  // namespace korvo::plugin::cryptoki::exception
