/*
 * Defines the error category, message texts and exceptions for failed SSL operations. A code is
 * wrapped with the one category here, and its text is looked up in a table when asked for. The
 * failure functions build an exception that also carries a detail text, either drained from
 * OpenSSL's error queue or supplied by the caller. Both empty the calling thread's queue, so call
 * them before further OpenSSL work adds errors of its own.
 */
#include "crypto_core/ssl_exception.h"

#include "shared/scoped_handle.h"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <algorithm>
#include <unordered_map>

namespace korvo::plugin::ssl::exception {

namespace {

constexpr char unknownMessage[] = "unknown ssl error";

struct MessageRow {
    int code;
    const char* text;
};

constexpr MessageRow messageRows[] = {
    {50001, "Общая ошибка ssl"},
    {50002, "Ошибка инициализации"},
    {50003, "Ошибка загрузки engine"},
    {50004, "Ошибка выгрузки engine"},
    {50005, "Ошибка инициализации engine"},
    {50006, "Ошибка установки engine по умолчанию"},
    {50007, "Ошибка получения CMS подписи"},
    {50008, "Ошибка валидации подписи"},
    {50009, "Ошибка добавления метки времени"},
    {50010, "Ошибка дайджеста"},
    {50011, "Ошибка установки алгоритма"},
    {50012, "Ошибка установки сообщения"},
    {50013, "Ошибка установки генератора случайных чисел"},
    {50014, "Ошибка установки значения"},
    {50015, "Ошибка добавления атрибута CSR"},
    {50016, "Ошибка установки публичного ключа в CSR"},
    {50017, "Ошибка подписи CSR"},
    {50018, "Ошибка формирования CSR"},
    {50019, "Ошибка добавления подписанного атрибута подписи"},
    {50040, "Ошибка чтения XML"},
    {50041, "Ошибка получения корневого элемента XML"},
    {50042, "Ошибка поиска узла XML"},
    {50043, "Ошибка создания узла XML"},
    {50044, "Ошибка конвертации CMS"},
    {50045, "Ошибка инициализации CMS"},
    {50046, "Ошибка записи в BIO"},
};

// The table's text of a code, or the unknown-code text; both live as long as the process, so error() can hand
// them out on any thread.
const char* messageText(int code) {
    // Built on the first call and only read afterwards. 50007 has a row and gives its text,
    // whereas 50020 falls in the gap between 50019 and 50040 and gives unknownMessage.
    static const std::unordered_map<int, const char*> messages = [] {
        std::unordered_map<int, const char*> table;
        for (const auto& row : messageRows) {
            table.emplace(row.code, row.text);
        }
        return table;
    }();
    const auto found = messages.find(code);
    return found == messages.end() ? unknownMessage : found->second;
}

class SslCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "Ssl"; }
    std::string message(int code) const override { return messageText(code); }
};

// The standard library compares error categories by address, so every code must refer to this one
// object; with a second instance, equal numbers would compare unequal.
const SslCategory categoryInst;

}  // namespace

const std::error_category& sslCategory() {
    return categoryInst;
}

std::error_code make_error_code(unsigned long code) {
    return {static_cast<int>(code), categoryInst};
}

std::error_condition make_error_condition(unsigned long code) {
    return {static_cast<int>(code), categoryInst};
}

std::error_code make_error_code(Codes code) {
    return {static_cast<int>(code), categoryInst};
}

SslException::SslException(Codes code) : Exception(make_error_code(code)) {}

SslException::SslException(const std::error_code& code) : Exception(code) {}

SslException::~SslException() noexcept = default;

const char* SslException::error() const noexcept {
    return messageText(code().value());
}

std::string SslException::getErrorMsg() {
    const scoped_handle<::BIO*> bio([](::BIO*& handle) { handle = BIO_new(BIO_s_mem()); },
                                    [](::BIO*& handle) { BIO_free(handle); });
    if (bio.empty()) {
        // Nowhere to print to: still empty the queue, so that its lines do not land in a later failure.
        ERR_clear_error();
        return {};
    }
    ERR_print_errors(bio.get());
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    // The data pointer leads into the BIO's own buffer, which goes away with bio on return, hence
    // the copy.
    std::string text(data != nullptr && length > 0 ? std::string(data, static_cast<std::size_t>(length)) : "");
    // OpenSSL ends each printed error with a line break; with those removed, several errors run
    // together on one line.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return text;
}

SslException failure(Codes code) {
    SslException e(code);
    // Printing takes the errors off the queue, so the text is fetched once and kept for both uses
    // below; a second fetch would come back empty.
    const std::string text = SslException::getErrorMsg();
    korvo::plugin::exception::setValue(e, text);
    e << Module_(text);
    return e;
}

SslException failure(Codes code, const std::string& text) {
    SslException e(code);
    // The caller's text stands in for the queued errors, which would otherwise turn up in the text
    // of a later failure.
    ERR_clear_error();
    korvo::plugin::exception::setValue(e, text);
    e << Module_(text);
    return e;
}

// The location comes from the caller, so the exception reports the place that failed rather than
// this function.
void raise(Codes code, const boost::source_location& where) {
    ::boost::throw_exception(failure(code), where);
}

}  // namespace korvo::plugin::ssl::exception
