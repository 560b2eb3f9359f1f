// Checking SMEV ("detached") signatures of a document read as a stream: the element a Reference names outside the
// signatures is read again from the stream, as signing reads it, and the document is never built whole. The verdicts
// are those of the parsed document, whatever a page did to the element.
#include "xml_signature_fixture.h"

#include "stream/signed_skeleton.h"
#include "stream/streamed_verification.h"

#include "crypto_core/crypto_constants.h"
#include "xml_dsign/request_signing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace korvo::plugin::xml_test {
namespace {

namespace c = crypto::constant;
using xml::XmlDocument;

class SmevStreamedVerification : public XmlSignatureTest {
protected:
    // A "detached" request: the element by its Id, the signature into the receiving element.
    static std::string signDetached(const std::string& bytes, const std::string& id, const std::string& receiver) {
        xml::SignatureContext context = gost();
        context.canonicalization = c::uri_exc_c14n_noc;
        context.transforms = {c::uri_exc_c14n_noc, c::uri_smev_transform};
        context.referenceURI = id;
        context.signToElementXPath = receiver;
        return signRequest(bytes, context);
    }

    // Whether the stream checks the document in its skeleton with elements read from the stream again.
    static bool elementsFromTheStream(const std::string& bytes) {
        std::istringstream input(bytes);
        const auto read = xml::internal::SignedSkeleton::read(input);
        const xml::XmlDocument skeleton{boost::string_view(read.skeleton)};
        const auto check = xml::internal::checkableInSkeleton(skeleton);
        const auto carried = [&](const std::u16string& id) { return read.ids.count(id) != 0; };
        return check.checkable && !check.outside.empty() &&
               std::all_of(check.outside.begin(), check.outside.end(), carried);
    }
};

// A message with the element to sign among others of the same namespaces, a place for the signatures before it and
// one after it.
const std::string message =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<ns:Сообщение xmlns:ns=\"urn:korvo:smev\" xmlns=\"urn:korvo:registry\" xmlns:п=\"urn:korvo:payments\">\n"
    "  <ns:Заголовок/>\n"
    "  <Данные Id=\"signed\" вид=\"реестр\"><!-- c --><п:Платёж Id=\"p1\" валюта=\"RUB\"><п:Сумма>1 000.45</п:Сумма>"
    "<п:Назначение>Оплата &amp; пени</п:Назначение></п:Платёж><?keep this?> текст </Данные>\n"
    "  <Вложение><п:Платёж Id=\"p2\"><п:Сумма>7</п:Сумма></п:Платёж></Вложение>\n"
    "  <ns:Подписи/>\n"
    "</ns:Сообщение>\n";

TEST_F(SmevStreamedVerification, TheStreamGivesTheParsedDocumentsVerdictsOnDetachedSignatures) {
    const std::string after = signDetached(message, "signed", "/ns:Сообщение/ns:Подписи");
    const auto inEncoding = [](XmlDocument::Encoding encoding) {
        return XmlDocument{boost::string_view(message)}.content<std::string>(encoding);
    };
    const std::string codePage =
        signDetached(inEncoding(XmlDocument::Encoding::Windows1251), "signed", "/ns:Сообщение/ns:Подписи");
    const std::string wide =
        signDetached(inEncoding(XmlDocument::Encoding::Utf16), "signed", "/ns:Сообщение/ns:Подписи");
    const std::string before = signDetached(message, "signed", "/ns:Сообщение/ns:Заголовок");
    const std::string twice = signDetached(after, "p2", "/ns:Сообщение/ns:Подписи");
    const std::string withGost = signRequest(after, [] {
        auto context = gost();
        context.canonicalization = c::uri_exc_c14n_noc;
        return context;
    }());
    // The signed element cut out of its place, to be put elsewhere.
    const std::size_t begin = after.find("<Данные");
    const std::size_t end = after.find("</Данные>") + std::string("</Данные>").size();
    const std::string element = after.substr(begin, end - begin);
    const std::string cut = std::string(after).replace(begin, end - begin, "<!--here-->");
    const auto moved = [&](const std::string& to, const std::string& here) {
        return changed(changed(cut, "<ns:Заголовок/>", to), "<!--here-->", here);
    };
    const std::string other = changed(changed(element, "Оплата", "Другое"), "Id=\"signed\"", "Id=\"other\"");
    struct Row {
        const char* name;
        std::string bytes;
        Answer expected;
        bool fromTheStream;
    };
    const Row rows[] = {
        {"valid, the signature after the element", after, {{true}}, true},
        {"valid, the signature before the element", before, {{true}}, true},
        {"valid, in windows-1251", codePage, {{true}}, true},
        {"valid, in UTF-16", wide, {{true}}, true},
        {"two signatures of two elements", twice, {{true, true}}, true},
        {"with a signature of the whole document", withGost, {{true, true}}, true},
        {"a text of the element changed", changed(after, "Оплата", "Оплaта"), {{false}}, true},
        {"an attribute of the element changed", changed(after, "валюта=\"RUB\"", "валюта=\"USD\""), {{false}}, true},
        {"an element added to it", changed(after, "</Данные>", "<Ещё/></Данные>"), {{false}}, true},
        {"a comment added to it", changed(after, "<п:Сумма>", "<!-- d --><п:Сумма>"), {{true}}, true},
        {"its Id duplicated before it",
         changed(after, "<ns:Заголовок/>", "<ns:Заголовок Id=\"signed\"/>"),
         {{false}},
         true},
        {"its Id duplicated after it", changed(after, "<Вложение ", "<Вложение Id=\"signed\" "), {{false}}, true},
        {"moved into another element of the same namespaces",
         moved("<ns:Заголовок>" + element + "</ns:Заголовок>", ""),
         {{true}},
         true},
        {"moved, another put in its place",
         moved("<ns:Заголовок>" + element + "</ns:Заголовок>", other),
         {{true}},
         true},
        {"moved under an element of other namespaces",
         moved("<ns:Заголовок xmlns=\"urn:other\" xmlns:п=\"urn:other\">" + element + "</ns:Заголовок>", ""),
         {{true}},
         true},
        {"an element in no namespace put in it", changed(after, "</Данные>", "<Пусто xmlns=\"\"/></Данные>"), {}, true},
        {"its Id gone", changed(after, "Id=\"signed\"", "Id=\"other\""), {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Answer whole = parsed(row.bytes);
        EXPECT_EQ(streamed(row.bytes), whole);
        if (row.expected.valid.empty()) {
            EXPECT_NE(whole.error, 0) << whole;
        } else {
            EXPECT_EQ(whole, row.expected);
        }
        EXPECT_EQ(elementsFromTheStream(row.bytes), row.fromTheStream);
    }
}

// The bytes of a document handed out a few kilobytes at a time, as a file is read, counting every byte handed out.
class CountingBuffer : public std::streambuf {
public:
    explicit CountingBuffer(std::string bytes) : bytes_(std::move(bytes)) { show(0); }

    std::size_t handedOut() const { return handed_ + static_cast<std::size_t>(gptr() - eback()); }

protected:
    int_type underflow() override {
        const std::size_t at = position();
        if (at >= bytes_.size()) {
            return traits_type::eof();
        }
        show(at);
        return traits_type::to_int_type(*gptr());
    }

    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode) override {
        const off_type base = direction == std::ios_base::beg   ? 0
                              : direction == std::ios_base::cur ? static_cast<off_type>(position())
                                                                : static_cast<off_type>(bytes_.size());
        const off_type target = base + offset;
        if (target < 0 || target > static_cast<off_type>(bytes_.size())) {
            return pos_type(off_type(-1));
        }
        show(static_cast<std::size_t>(target));
        return pos_type(target);
    }

    pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }

private:
    std::size_t position() const { return start_ + static_cast<std::size_t>(gptr() - eback()); }

    void show(std::size_t at) {
        if (eback() != nullptr) {
            handed_ += static_cast<std::size_t>(gptr() - eback());
        }
        start_ = at;
        char* begin = bytes_.data() + at;
        setg(begin, begin, begin + std::min<std::size_t>(4096, bytes_.size() - at));
    }

    std::string bytes_;
    std::size_t start_ = 0;
    std::size_t handed_ = 0;
};

// A register signed "detached" is read once: the bounds check, whose scan hands on the References' URIs, and the
// parse that makes the element's form (and the whole document's canonical form where a Reference "" needs it), never
// a second reading nor a DOM of the whole, in any encoding. Where the scan cannot tell (a URI written with a
// reference), the check reads again and gives the same verdict; what a comment holds is no URI.
TEST_F(SmevStreamedVerification, ADetachedRegisterIsReadOnceWhereTheScanBeforeTheParseTells) {
    // Large enough that the parser's look at the prolog reads a small part of it.
    std::string records;
    while (records.size() < 400 * 1000) {
        records += "<п:Сумма>7</п:Сумма>";
    }
    const std::string after =
        signDetached(changed(message, "<Вложение>", "<Вложение>" + records), "signed", "/ns:Сообщение/ns:Подписи");
    const std::string withWhole = signRequest(after, [] {
        auto context = gost();
        context.canonicalization = c::uri_exc_c14n_noc;
        return context;
    }());
    struct Row {
        const char* name;
        std::string bytes;
        std::size_t readings;  // each the bounds check and the parse
        Answer expected = {{true}};
    };
    const std::string wide = signDetached(
        XmlDocument{boost::string_view(changed(message, "<Вложение>", "<Вложение>" + records))}.content<std::string>(
            XmlDocument::Encoding::Utf16),
        "signed", "/ns:Сообщение/ns:Подписи");
    const Row rows[] = {
        {"as signed", after, 1},
        {"in UTF-16", wide, 1},
        {"with a signature of the whole document beside it", withWhole, 1, {{true, true}}},
        {"the Reference's URI written with a reference", changed(after, "URI=\"#signed\"", "URI=\"#&#x73;igned\""), 2},
        {"another element's Id in a comment", changed(after, "<ns:Заголовок/>", "<ns:Заголовок/><!-- URI=\"#p2\" -->"),
         1},
        {"a URI=\"\" in a comment", changed(after, "<ns:Заголовок/>", "<ns:Заголовок/><!-- URI='' -->"), 1},
        {"a URI of an Id nothing outside carries",
         changed(after, "<ns:Заголовок/>", "<!--URI=\"#none\"--><ns:Заголовок/>"), 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CountingBuffer buffer(row.bytes);
        std::istream input(&buffer);
        const Answer answer = answerOf([&] { return xml::verifyXmlSignatures(input, verifier()); });
        EXPECT_EQ(answer, row.expected);
        EXPECT_EQ(answer, parsed(row.bytes));
        // Two passes (the bounds check, the parse) per reading; the parser's look at the prolog before the bounds
        // check reads a block or two more.
        EXPECT_EQ(buffer.handedOut() / row.bytes.size(), 2 * row.readings) << buffer.handedOut();
    }
}

// The values of the "URI" attributes that the one reading plans from, and its look-ups of the elements that carry
// them, cost one look-up each: 80,000 distinct values, each carried by an element, take about what the same document
// with the attributes named otherwise takes (each value was once compared with every one before it: minutes under the
// sanitizers).
TEST_F(SmevStreamedVerification, ManyDistinctUriValuesCostAboutWhatTheSameDocumentWithoutThemCosts) {
    const auto document = [](const char* name) {
        auto text = std::make_shared<std::string>("<r>");
        char record[64];
        for (int i = 0; i < 80000; ++i) {
            std::snprintf(record, sizeof record, "<e Id=\"b%07d\" %s=\"#a%07d\"/>", i, name, i);
            *text += record;
        }
        *text += "</r>";
        return text;
    };
    // The check on a thread of its own, so that a slow one fails at the deadline; none finished is none.
    const auto checked = [](std::shared_ptr<const std::string> bytes, std::chrono::steady_clock::duration deadline) {
        auto done = std::make_shared<std::promise<std::size_t>>();
        std::future<std::size_t> result = done->get_future();
        std::thread([bytes, done, verifying = verifier()] {
            std::istringstream input(*bytes);
            done->set_value(xml::verifyXmlSignatures(input, verifying).size());
        }).detach();
        return result.wait_for(deadline) == std::future_status::ready ? std::optional(result.get()) : std::nullopt;
    };
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(checked(document("URX"), std::chrono::minutes(5)), std::optional<std::size_t>(0));
    const auto control = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(checked(document("URI"), 4 * control + std::chrono::seconds(2)), std::optional<std::size_t>(0))
        << "not done within four times the control's "
        << std::chrono::duration_cast<std::chrono::milliseconds>(control).count() << " ms and two seconds";
}

// A document of many small elements makes a DOM many times its size; the element read again from the stream takes
// about its own SMEV form. Measured while the signature is checked: the verifier is asked for the provider then.
TEST_F(SmevStreamedVerification, TheElementIsCheckedWithoutADomOfTheWholeDocument) {
    std::string records;
    for (int i = 0; records.size() < 2 * 1000 * 1000; ++i) {
        records += "<п:з н=\"" + std::to_string(i % 10) + "\"/>";
    }
    const std::string document =
        "<ns:Сообщение xmlns:ns=\"urn:korvo:smev\" xmlns:п=\"urn:korvo:payments\"><п:Данные Id=\"signed\">" + records +
        "</п:Данные><ns:Подписи/></ns:Сообщение>";
    const std::string signedDocument = signDetached(document, "signed", "/ns:Сообщение/ns:Подписи");
    std::istringstream input(signedDocument);
    std::size_t checking = 0;
    xml::Verifier measuring = verifier();
    const auto provider = measuring.provider;
    measuring.provider = [&](const boost::shared_ptr<crypto::ICertificate>& certificate) {
        checking = heapInUse();
        return provider(certificate);
    };
    const std::size_t before = heapInUse();
    const auto rows = xml::verifyXmlSignatures(input, measuring);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].valid);
    ASSERT_NE(checking, 0u);
    // The form (about 1.6 times these elements) with its room, and the skeleton; a DOM of the document is more than
    // ten times it.
    EXPECT_LT(checking - before, 4 * signedDocument.size())
        << "bytes in use while checking, for a document of " << signedDocument.size();
}

}  // namespace
}  // namespace korvo::plugin::xml_test
