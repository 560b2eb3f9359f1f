/*
 * Gives XmlError values a place in the standard error_code and error_condition machinery, with
 * Russian texts for people to read. Both factory functions pair the numeric value with one shared
 * category object, whose message method looks the number up in a constant table.
 */
#include "process/xml_error.h"

#include <map>

namespace korvo::plugin::xml {
namespace internal {

// A value without an entry here is reported as "unknown error", so a new XmlError needs its text
// added.
const std::map<XmlError, const char*> messages = {
    {XmlError::NoRootElement, "Отсутствует корневой элемент"},
    {XmlError::NoAttribute, "Отсутствует атрибут"},
    {XmlError::NoValue, "Отсутствует значение"},
    {XmlError::NoElement, "Отсутствует элемент"},
    {XmlError::NoChildElement, "Отсутствует дочерний элемент"},
    {XmlError::NoNextSibling, "Отсутствует следующий соседний элемент"},
    {XmlError::DomParseError, "Ошибка при разборе DOM"},
    {XmlError::XsdValidationError, "Ошибка проверки XSD (XML Schema Definition) на соответствие"},
    {XmlError::DomSerializationError, "Ошибка сериализации DOM"},
    {XmlError::XPathError, "Ошибка выполнения запроса XPath"},
    {XmlError::XsltError, "Ошибка преобразования XSLT"},
    {XmlError::NoPreviousSibling, "Отсутствует предыдущий соседний элемент"},
    {XmlError::InvalidSignToElementXPath, "Некорректное значение параметра signToElementXPath"},
};

class XmlCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "Xml"; }
    std::string message(int code) const override {
        const auto found = messages.find(static_cast<XmlError>(code));
        return found == messages.end() ? std::string("unknown error") : std::string(found->second);
    }
};

// Standard error codes compare categories by address, so this must stay the one instance that
// xmlCategory and both factories below use.
const XmlCategory categoryInst;

}  // namespace internal

const std::error_category& xmlCategory() {
    return internal::categoryInst;
}

std::error_code make_error_code(XmlError code) {
    return {static_cast<int>(code), internal::categoryInst};
}

std::error_condition make_error_condition(XmlError code) {
    return {static_cast<int>(code), internal::categoryInst};
}

}  // namespace korvo::plugin::xml
