/*
 * Builds the plug-in's exceptions from an error code and keeps the details of each error in two
 * places: the exception's own record and the record shared by the process. The Exception
 * constructor fills both, and setValue() and setFileInfoValue() then add details to both.
 * Exception::what() reads the exception's own record, so later errors do not change it, while
 * LastError reads the shared one and reports whatever was written last. LastError::clean() puts
 * the shared record back to success.
 */
#include "process/exception.h"

#include "process/error_record.h"

#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace korvo::plugin::exception {
namespace {

// Built on first use, so it is ready even when another static initializer asks for a message. Code
// 0 is the text of the reset record.
const std::unordered_map<int, std::string>& applicationMessages() {
    static const std::unordered_map<int, std::string> table = {
        {0, "Успешное выполнение операции"},
        {20001, "Общая ошибка"},
        {20002, "Сессия прервана"},
        {20003, "Операция отменена пользователем"},
        {20004, "Модуль не загружен"},
        {20005, "Не найден метод"},
        {20006, "Данные не найдены"},
        {20007, "Не задан идентификатор файла"},
        {20008, "Не задано имя файла"},
        {20009, "Файл не найден"},
        {20010, "Неподдерживаемый механизм конвертации"},
        {20012, "Выходные данные повреждены"},
        {20013, "Отсутствует реализация"},
        {20014, "Ошибка подключения к TSA"},
        {20015, "Ошибка формата запроса"},
        {20016, "Отказ TSA в выдаче штампа времени"},
        {20017, "Ошибка при проверке штампа времени"},
        {20018, "Неизвестная ошибка при работе с сервером или штампом времени"},
        {20019, "Недостаточно свободного места на диске"},
        {20020, "Ошибка сравнения контрольных сумм"},
        {20021, "Превышен максимальный размер файла для подписи заданного типа в 100 Мбайт"},
        {20022, "Некорректный формат данных"},
        {20023, "Превышен максимальный размер ответа в 10 Мбайт"},
        {20024, "Ошибка при формировании файла"},
    };
    return table;
}

class ApplicationCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "Application"; }
    std::string message(int code) const override {
        const auto& table = applicationMessages();
        auto found = table.find(code);
        return found == table.end() ? std::string("unknown app error") : found->second;
    }
};

const ApplicationCategory categoryInst;

// Attached texts often come from requests (module and method names, paths) and go into every reply and log line
// about the error: a request must not make them as large as it likes, so they are cut on a UTF-8 character
// boundary.
constexpr std::size_t attachedTextLimit = 1024;

// A text of exactly 1024 bytes stays whole. A longer one is cut and gets three dots, which come on
// top of the limit.
std::string bounded(const std::string& text) {
    if (text.size() <= attachedTextLimit) {
        return text;
    }
    std::size_t end = attachedTextLimit;
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back to the byte that
    // starts one. With one ASCII letter followed by two-byte Cyrillic letters, byte 1024 is a
    // continuation, so 1023 bytes are kept.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end) + "...";
}

// Gives the part after the last slash, the whole path if it has none, and an empty string for
// null.
std::string fileName(const char* path) {
    std::string text(path ? path : "");
    auto slash = text.find_last_of('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

}  // namespace

const std::error_category& applicationCategory() {
    return categoryInst;
}

std::error_code make_error_code(ApplicationErrors code) {
    return {static_cast<int>(code), categoryInst};
}

std::error_condition make_error_condition(ApplicationErrors code) {
    return {static_cast<int>(code), categoryInst};
}

// Returns a pointer that must outlive the call, so stored texts are never changed or removed here.
// An equal text is reused, which keeps repeated what() calls from adding a copy each time. The
// lock lets several threads ask the same object.
const char* ErrorTexts::keep(std::string text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& kept : texts_) {
        if (kept == text) {
            return kept.c_str();
        }
    }
    texts_.push_front(std::move(text));
    return texts_.front().c_str();
}

// Gives, for example, "20009 Application 'Файл не найден': a.txt,details". Empty details are
// skipped, so no stray colon or comma appears.
std::string ErrorRecord::compose() const {
    std::string text = code + " " + category + " '" + message + "'";
    std::string values;
    // The local text hides the member of the same name, hence this->text.
    for (const std::string* value : {&fileInfo, &this->text}) {
        if (!value->empty()) {
            values += values.empty() ? *value : "," + *value;
        }
    }
    if (!values.empty()) {
        text += ": " + values;
    }
    return text;
}

Exception::Exception(const std::error_code& code)
    : std::system_error(code, code.category().message(code.value())), own_(std::make_shared<ErrorRecord>()) {
    own_->message = code.category().message(code.value());
    own_->code = std::to_string(code.value());
    own_->category = code.category().name();
    // Replaces the shared record, including details attached to an earlier error, so details for
    // this error must be set after construction.
    record::write(own_->message, own_->code, own_->category);
}

Exception::~Exception() noexcept = default;

std::string Exception::composed() const {
    return own_->compose();
}

const char* Exception::what() const noexcept {
    try {
        std::string text = own_->compose();
        const auto* file = boost::get_error_info<boost::throw_file>(*this);
        const auto* line = boost::get_error_info<boost::throw_line>(*this);
        const auto* function = boost::get_error_info<boost::throw_function>(*this);
        // The throw position is added only when file, line and function are all known; -1 is
        // Boost's mark for a line that was not set.
        if (file && *file && line && *line != -1 && function && *function) {
            text += "\t(" + fileName(*file) + ":" + std::to_string(*line) + ") " + *function;
        }
        return keepText(std::move(text));
    } catch (...) {
        return "";
    }
}

// Lets noexcept methods store a text: if memory runs out, they return an empty string. The
// argument is built by the caller, so callers need a try block of their own.
const char* Exception::keepText(std::string text) const noexcept {
    try {
        return texts_.keep(std::move(text));
    } catch (...) {
        return "";
    }
}

// Points into the exception's own record, so the text lasts only as long as that record.
const char* Exception::error() const noexcept {
    return own_->message.c_str();
}

ApplicationException::ApplicationException(ApplicationErrors code) : Exception(make_error_code(code)) {}

ApplicationException::~ApplicationException() noexcept = default;

XmlException::XmlException(const std::error_code& code) : Exception(code) {}

XmlException::~XmlException() noexcept = default;

LastError::~LastError() noexcept = default;

// The returned pointer is valid until the same thread calls this again. The error may come from
// another thread, as the record is shared.
const char* LastError::what() const noexcept {
    thread_local std::string text;
    try {
        auto snapshot = record::read();
        ErrorRecord composed;
        if (snapshot.present) {
            // The values are matched by position, so their order must follow the fields of
            // ErrorRecord.
            composed = {snapshot.message, snapshot.code, snapshot.category, snapshot.fileInfo, snapshot.text};
        } else {
            // Nothing recorded yet in this process reads as the reset record.
            composed = {applicationCategory().message(0), "0", "Application", snapshot.fileInfo, snapshot.text};
        }
        // Assigned only once the new text is complete: after a failure the thread's previous text
        // is returned, or an empty one on the first call.
        text = composed.compose();
    } catch (...) {
    }
    return text.c_str();
}

// Reports the calling thread's errno at this moment, not the recorded error.
const char* LastError::error() const {
    thread_local std::string text;
    text = "LastError  code: " + std::to_string(errno);
    return text.c_str();
}

// Also drops the attached details, since the write replaces the whole record.
void LastError::clean() {
    record::write(applicationCategory().message(0), "0", "Application");
}

// Changes the exception although it is const, because its record is held through a pointer. A
// second call replaces the first text.
void setValue(const Exception& e, const std::string& text) {
    std::string value = bounded(text);
    record::attach("__ex_string", value);
    // Moves the value away, so the shared record must have received it before.
    e.own_->text = std::move(value);
}

// Works as setValue() does, but fills the field that compose() puts first.
void setFileInfoValue(const Exception& e, const std::string& description) {
    std::string value = bounded(description);
    record::attach("__ex_fileinfo", value);
    e.own_->fileInfo = std::move(value);
}

}  // namespace korvo::plugin::exception
