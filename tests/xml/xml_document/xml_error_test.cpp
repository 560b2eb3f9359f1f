#include "process/xml_error.h"
#include "process/exception.h"
#include "xml_document/xml_document.h"

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>

#include <string>

namespace {

namespace xml = korvo::plugin::xml;
namespace ex = korvo::plugin::exception;
using xml::XmlError;

struct MessageCase {
    int code;
    const char* message;
};

class XmlMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(XmlMessages, CategoryAnswersTheTableTextOrUnknownError) {
    EXPECT_EQ(xml::xmlCategory().message(GetParam().code), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, XmlMessages,
    ::testing::Values(
        MessageCase{30999, "unknown error"}, MessageCase{31000, "Отсутствует корневой элемент"},
        MessageCase{31001, "Отсутствует атрибут"}, MessageCase{31002, "Отсутствует значение"},
        MessageCase{31003, "Отсутствует элемент"}, MessageCase{31004, "Отсутствует дочерний элемент"},
        MessageCase{31005, "Отсутствует следующий соседний элемент"}, MessageCase{31006, "Ошибка при разборе DOM"},
        MessageCase{31007, "Ошибка проверки XSD (XML Schema Definition) на соответствие"},
        MessageCase{31008, "Ошибка сериализации DOM"}, MessageCase{31009, "Ошибка выполнения запроса XPath"},
        MessageCase{31010, "Ошибка преобразования XSLT"}, MessageCase{31011, "Отсутствует предыдущий соседний элемент"},
        MessageCase{31012, "Некорректное значение параметра signToElementXPath"}, MessageCase{31013, "unknown error"},
        MessageCase{0, "unknown error"}),
    [](const auto& info) { return std::to_string(info.param.code); });

TEST(XmlCategory, CodesCarryTheXmlCategoryAndCompareOnlyWithinIt) {
    const std::error_code code = xml::make_error_code(XmlError::NoAttribute);
    EXPECT_EQ(code.value(), 31001);
    EXPECT_STREQ(code.category().name(), "Xml");
    EXPECT_EQ(code.message(), "Отсутствует атрибут");
    EXPECT_EQ(code, std::error_code(XmlError::NoAttribute));  // the enumeration converts implicitly
    EXPECT_NE(code, std::error_code(31001, std::generic_category()));
    EXPECT_NE(code, std::error_code(31001, ex::applicationCategory()));
    EXPECT_EQ(xml::make_error_condition(XmlError::XPathError), std::error_condition(31009, xml::xmlCategory()));
}

TEST(XmlException, RecordsItsCodeAndMessageInTheLastErrorRecord) {
    const ex::XmlException e(xml::make_error_code(XmlError::DomSerializationError));
    EXPECT_EQ(e.code().value(), 31008);
    EXPECT_STREQ(e.error(), "Ошибка сериализации DOM");
    EXPECT_EQ(std::string(ex::LastError().what()), "31008 Xml 'Ошибка сериализации DOM'");
}

TEST(XmlException, AMissingAttributeNamesTheElementAndTheAttribute) {
    xml::XmlDocument document(boost::string_view(
        R"(<wsse:Reference xmlns:wsse="urn:secext" ValueType="x"><Элемент атрибут="1"/></wsse:Reference>)"));
    try {
        (void)document.root().attribute<std::wstring>(L"URI");
        FAIL() << "no error for a missing attribute";
    } catch (const ex::XmlException& e) {
        EXPECT_EQ(e.code(), std::error_code(XmlError::NoAttribute));
        ASSERT_NE(boost::get_error_info<xml::TagElementName>(e), nullptr);
        EXPECT_EQ(*boost::get_error_info<xml::TagElementName>(e), "wsse:Reference");
        ASSERT_NE(boost::get_error_info<xml::TagAttributeName>(e), nullptr);
        EXPECT_EQ(*boost::get_error_info<xml::TagAttributeName>(e), "URI");
        // the attribute's name was recorded last
        EXPECT_EQ(std::string(ex::LastError().what()), "31001 Xml 'Отсутствует атрибут': URI");
        EXPECT_NE(std::string(e.what()).find("\t(xml_element.cpp:"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(") attribute<std::__cxx11::basic_string<wchar_t> >"), std::string::npos)
            << e.what();
    }
    // A Cyrillic name: UTF-8 for the element, CP1251 for the attribute.
    xml::XmlElement child = document.root().firstChild();
    try {
        (void)child.attribute<std::wstring>(L"имя");
        FAIL() << "no error for a missing attribute";
    } catch (const ex::XmlException& e) {
        EXPECT_EQ(*boost::get_error_info<xml::TagElementName>(e), "Элемент");
        EXPECT_EQ(*boost::get_error_info<xml::TagAttributeName>(e), "\xE8\xEC\xFF");
    }
}

}  // namespace
