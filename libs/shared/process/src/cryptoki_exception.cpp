/*
 * Maps PKCS#11 return values to the plug-in's own decimal error codes, gives those codes Russian
 * messages and carries them in an exception. fromPKCS11() shifts a return value into the decimal
 * range, and toPKCS11() shifts it back when error() prints it. One constant table serves both the
 * error category's message() and error(), and both reach it through rowOf(), so lookups need no
 * lock. Constructing the exception runs the base class, which also writes the error to the record
 * shared by the whole process.
 */
#include "process/cryptoki_exception.h"

#include <algorithm>
#include <iterator>
#include <sstream>

namespace korvo::plugin::cryptoki::exception {
namespace {

// The top bit of a 32-bit PKCS#11 value, which marks codes defined by a vendor. fromPKCS11() tests
// it as a mask and toPKCS11() adds it back as a base.
constexpr unsigned long vendorDefined = 0x80000000UL;

// One row per code: its message, and the PKCS#11 name that error() shows (none for codes error() calls unknown).
struct Row {
    // The PKCS#11 value plus 40000, or plus 49000 for vendor codes without their top bit: 0xA0 is
    // 160, so the wrong PIN row is 40160.
    int code;
    // Must not be null: message() builds a std::string from it without a check.
    const char* message;
    // May be null, so error() tests it before use; message() still has a text for such a row.
    const char* name;
};

// A new row goes in its numeric place, not at the end: the order is checked at compile time. The
// same message may occur twice (40439 and 49045), the same code may not.
constexpr Row rows[] = {
    {40001, "Отмена операции", "ckr_cancel"},
    {40002, "Недостаточно памяти у хоста", "ckr_host_memory"},
    {40003, "Недопустимый идентификатор слота", "ckr_slot_id_invalid"},
    {40005, "Общая ошибка токена", "ckr_general_error"},
    {40006, "Функция завершилась неудачно", "ckr_function_failed"},
    {40007, "Неверные аргументы", "ckr_arguments_bad"},
    {40008, "Нет события", "ckr_no_event"},
    {40009, "Необходимо создать потоки", "ckr_need_to_create_threads"},
    {40010, "Невозможно заблокировать", "ckr_cant_lock"},
    {40016, "Атрибут доступен только для чтения", "ckr_attribute_read_only"},
    {40017, "Атрибут является важным", "ckr_attribute_sensitive"},
    {40018, "Недопустимый тип атрибута", "ckr_attribute_type_invalid"},
    {40019, "Недопустимое значение атрибута", "ckr_attribute_value_invalid"},
    {40032, "Недопустимые данные", "ckr_data_invalid"},
    {40033, "Длина данных вне допустимого диапазона", "ckr_data_len_range"},
    {40048, "Ошибка устройства", "ckr_device_error"},
    {40049, "Недостаточно памяти у устройства", "ckr_device_memory"},
    {40050, "Устройство отключено", "ckr_device_removed"},
    {40064, "Недопустимые зашифрованные данные", "ckr_encrypted_data_invalid"},
    {40065, "Длина зашифрованных данных вне допустимого диапазона", "ckr_encrypted_data_len_range"},
    {40080, "Функция отменена", "ckr_function_canceled"},
    {40081, "Функция не поддерживается параллельно", "ckr_function_not_parallel"},
    {40084, "Функция не поддерживается", "ckr_function_not_supported"},
    {40096, "Недопустимый дескриптор ключа", "ckr_key_handle_invalid"},
    {40098, "Длина ключа вне допустимого диапазона", "ckr_key_size_range"},
    {40099, "Несоответствие типа ключа", "ckr_key_type_inconsistent"},
    {40100, "Ключ не требуется", "ckr_key_not_needed"},
    {40101, "Ключ изменен", "ckr_key_changed"},
    {40102, "Требуется ключ", "ckr_key_needed"},
    {40103, "Невозможно обработать ключ", "ckr_key_indigestible"},
    {40104, "Функция с ключом не разрешена", "ckr_key_function_not_permitted"},
    {40105, "Ключ не может быть упакован", "ckr_key_not_wrappable"},
    {40106, "Невозможно извлечь ключ", "ckr_key_unextractable"},
    {40112, "Недопустимый механизм", "ckr_mechanism_invalid"},
    {40113, "Недопустимые параметры механизма", "ckr_mechanism_param_invalid"},
    {40130, "Недопустимый дескриптор объекта", "ckr_object_handle_invalid"},
    {40144, "Активная операция", "ckr_operation_active"},
    {40145, "Операция не инициализирована", "ckr_operation_not_initialized"},
    {40160, "Неверный PIN-код", "ckr_pin_incorrect"},
    {40161, "Недопустимый PIN-код", "ckr_pin_invalid"},
    {40162, "Длина PIN-кода вне допустимого диапазона", "ckr_pin_len_range"},
    {40163, "Срок действия PIN-кода истек", "ckr_pin_expired"},
    {40164, "PIN-код заблокирован", "ckr_pin_locked"},
    {40176, "Сеанс закрыт", "ckr_session_closed"},
    {40177, "Превышено количество сеансов", "ckr_session_count"},
    {40179, "Недопустимый дескриптор сеанса", "ckr_session_handle_invalid"},
    {40180, "Параллельные сеансы не поддерживаются", "ckr_session_parallel_not_supported"},
    {40181, "Сеанс доступен только для чтения", "ckr_session_read_only"},
    {40182, "Сеанс уже существует", "ckr_session_exists"},
    {40183, "Сеанс только для чтения уже существует", "ckr_session_read_only_exists"},
    {40184, "Сеанс для чтения и записи с данными пользовательского объекта уже существует",
     "ckr_session_read_write_so_exists"},
    {40192, "Недопустимая подпись", "ckr_signature_invalid"},
    {40193, "Длина подписи вне допустимого диапазона", "ckr_signature_len_range"},
    {40208, "Неполный шаблон", "ckr_template_incomplete"},
    {40209, "Несогласованный шаблон", "ckr_template_inconsistent"},
    {40224, "Токен отсутствует", "ckr_token_not_present"},
    {40225, "Токен не распознан", "ckr_token_not_recognized"},
    {40226, "Токен защищен от записи", "ckr_token_write_protected"},
    {40240, "Недопустимый дескриптор ключа расшифровки", "ckr_unwrapping_key_handle_invalid"},
    {40241, "Длина ключа расшифровки вне допустимого диапазона", "ckr_unwrapping_key_size_range"},
    {40242, "Несогласованный тип ключа расшифровки", "ckr_unwrapping_key_type_inconsistent"},
    {40256, "Пользователь уже вошел в систему", "ckr_user_already_logged_in"},
    {40257, "Пользователь не вошел в систему", "ckr_user_not_logged_in"},
    {40258, "PIN-код пользователя не инициализирован", "ckr_user_pin_not_initialized"},
    {40259, "Недопустимый тип пользователя", "ckr_user_type_invalid"},
    {40260, "Другой пользователь уже вошел в систему", "ckr_user_another_already_logged_in"},
    {40261, "Слишком много типов пользователя", "ckr_user_too_many_types"},
    {40272, "Недопустимый упакованный ключ", "ckr_wrapped_key_invalid"},
    {40274, "Длина упакованного ключа вне допустимого диапазона", "ckr_wrapped_key_len_range"},
    {40275, "Недопустимый дескриптор ключа упаковки", "ckr_wrapping_key_handle_invalid"},
    {40276, "Длина ключа упаковки вне допустимого диапазона", "ckr_wrapping_key_size_range"},
    {40277, "Несогласованный тип ключа упаковки", "ckr_wrapping_key_type_inconsistent"},
    {40288, "Случайное начальное значение не поддерживается", "ckr_random_seed_not_supported"},
    {40289, "Отсутствует генератор случайных чисел", "ckr_random_no_rng"},
    {40304, "Недопустимые параметры домена", nullptr},
    {40336, "Слишком маленький буфер", "ckr_buffer_too_small"},
    {40352, "Недопустимое сохраненное состояние", "ckr_saved_state_invalid"},
    {40368, "Информация чувствительна", "ckr_information_sensitive"},
    {40384, "Состояние не может быть сохранено", "ckr_state_unsaveable"},
    {40400, "Библиотека Cryptoki не инициализирована", "ckr_cryptoki_not_initialized"},
    {40401, "Библиотека Cryptoki уже инициализирована", "ckr_cryptoki_already_initialized"},
    {40416, "Недопустимый мьютекс", "ckr_mutex_bad"},
    {40417, "Мьютекс не заблокирован", "ckr_mutex_not_locked"},
    {40432, "Режим установки нового PIN", nullptr},
    {40433, "Следующий OTP", nullptr},
    {40437, "Превышено максимальное количество итераций", nullptr},
    {40438, "Самопроверка FIPS завершилась неудачно", nullptr},
    {40439, "Библиотека ICL не найдена", nullptr},
    {40440, "Пин-код слишком слабый", nullptr},
    {40441, "Недопустимый открытый ключ", nullptr},
    {40512, "Функция отклонена", nullptr},
    {49000, "Определено поставщиком", nullptr},
    {49045, "Библиотека ICL не найдена", "ckr_icl_library_not_found"},
    {49046, "Неверный ключ запуска приложения", nullptr},
    {49047, "Политика PIN: возраст", nullptr},
    {49049, "Политика PIN: повтор", nullptr},
    {49050, "Политика PIN: регистр", nullptr},
    {49051, "Политика PIN: цифра", nullptr},
    {49052, "Политика PIN: спецсимвол", nullptr},
    {49053, "Политика PIN: нарушение", nullptr},
    {49054, "Журналирование не запущено", nullptr},
    {49055, "Журнал уже записан", nullptr},
    {49056, "Достигнут конец файла журнала", nullptr},
    {49057, "Журналирование уже запущено", nullptr},
    {49058, "Нет свободного места в журнале", nullptr},
    {49059, "Журнал не найден", nullptr},
    {49065, "ICL JCVerify не найден", "ckr_icl_jcverify_not_found"},
    {49066, "Проверка целостности ICL JCVerify не найдена", "ckr_icl_jcverify_checksum_not_found"},
    {49067, "Проверка целостности ICL не найдена", "ckr_icl_checksum_not_found"},
    {49068, "Проверка целостности ICL JCVerify", "ckr_icl_jcverify_checksum"},
    {49069, "Проверка целостности ICL", "ckr_icl_checksum"},
    {49070, "ICL не является ICL", nullptr},
};

// Runs at compile time, in the static_assert below, so a misplaced row stops the build instead of
// making some codes impossible to find.
constexpr bool ascending() {
    for (std::size_t i = 1; i < std::size(rows); ++i) {
        // Equal neighbours fail too: with a duplicate code, the search would always return the
        // first row and never the second.
        if (rows[i - 1].code >= rows[i].code) {
            return false;
        }
    }
    return true;
}
static_assert(ascending(), "rows are looked up by binary search");

// Returns the row of a code, or null when the table has none. Callers must test for null, since
// the numbering has gaps.
const Row* rowOf(int code) {
    // Finds the first row whose code is not less than the wanted one, which need not be a match:
    // 40004 has no row, so the search stops at 40005.
    const auto* found = std::lower_bound(std::begin(rows), std::end(rows), code,
                                         [](const Row& row, int wanted) { return row.code < wanted; });
    // The end test must come first: for a code above the last row, such as 50000, there is no row
    // to read.
    return found != std::end(rows) && found->code == code ? found : nullptr;
}

class CryptokiCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "Cryptoki"; }
    // A code without a row gets a fixed text rather than an exception, so any number can be
    // passed.
    std::string message(int code) const override {
        const Row* row = rowOf(code);
        return row != nullptr ? row->message : "unknown cryptoki error";
    }
};

// Error categories are compared by address, so every code made here must refer to this one object;
// a second instance would make equal codes compare as different.
const CryptokiCategory categoryInst;

}  // namespace

const std::error_category& cryptokiCategory() {
    return categoryInst;
}

// Takes a number already shifted by fromPKCS11() and does not convert it. A raw 0xA0 would be
// stored as 160, which has no row, and would read as an unknown error.
std::error_code make_error_code(unsigned long value) {
    return {static_cast<int>(value), categoryInst};
}

// Uses the same number and category as make_error_code(), so by the default rules of
// std::error_category a code and a condition made from one value compare equal.
std::error_condition make_error_condition(unsigned long value) {
    return {static_cast<int>(value), categoryInst};
}

// Expects the raw PKCS#11 return value, where 0 is success. Codes shifted by fromPKCS11() do not
// belong here: 40000 would count as an error.
bool isErrorCode(unsigned long rv) {
    return rv != 0;
}

CryptokiException::CryptokiException(Codes code) : Exception(std::error_code(code, categoryInst)) {}

// Keeps the category that comes with the code, so the message is that category's own. error()
// looks at the number alone.
CryptokiException::CryptokiException(const std::error_code& code) : Exception(code) {}

CryptokiException::~CryptokiException() noexcept = default;

// Keeps only the low 16 bits and the vendor flag of the return value; the bits between them are
// dropped.
Codes CryptokiException::fromPKCS11(unsigned long rv) {
    int low = static_cast<int>(rv & 0xFFFFUL);
    // The flag chooses the base to which the low bits are added, so a vendor code and a standard
    // code with the same low bits get different numbers.
    return static_cast<Codes>(((rv & vendorDefined) ? VendorDefined : Ok) + low);
}

// Undoes the shift of fromPKCS11(). 40160 gives 160, or 0xA0, and 49045 gives 0x80000000 + 45, or
// 0x8000002D. error() calls it only for codes found in the table, which all lie above 40000, so
// the subtraction cannot wrap there.
unsigned long CryptokiException::toPKCS11(Codes code) {
    auto value = static_cast<unsigned int>(static_cast<int>(code));
    // The vendor range begins at 49000, which itself maps to the bare flag 0x80000000.
    if (value > 48999U) {
        return vendorDefined + (value - 49000U);
    }
    return value - 40000U;
}

// Gives the PKCS#11 name and number instead of the message: code 40160 reads "token error
// ckr_pin_incorrect, code = 0xa0(ckr_pin_incorrect)".
const char* CryptokiException::error() const noexcept {
    try {
        const Row* row = rowOf(code().value());
        // Covers both a code without a row and a row without a name, such as 40304. The literal
        // needs no storage, so it does not go through keepText().
        if (row == nullptr || row->name == nullptr) {
            return "unknown token error";
        }
        std::ostringstream text;
        // std::hex writes no prefix, hence the literal 0x. It applies to the number only, as the
        // names are strings.
        text << "token error " << row->name << ", code = 0x" << std::hex << toPKCS11(static_cast<Codes>(code().value()))
             << "(" << row->name << ")";
        // The local string dies on return, so the exception keeps a copy and the caller gets a
        // pointer into that copy.
        return keepText(text.str());
    } catch (...) {
        // Building the text may run out of memory, and an exception leaving a noexcept method
        // would end the process.
        return "";
    }
}

}  // namespace korvo::plugin::cryptoki::exception
