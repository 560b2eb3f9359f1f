// The rows of the certificate menu: the owner and validity texts, the rich-text row with its search text, the row's
// description and order. Names that hold markup are shown as written.
#include "signing_support.h"

#include "crypto_core/device.h"
#include "signing/certificate_data.h"
#include "ui/gui_registry.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTextDocument>

#include <boost/make_shared.hpp>

#include <string>
#include <vector>

namespace korvo::plugin::signing_test {
namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;
using ui::CertificateData;

// Longer than the 64 characters a shortened name keeps. The letter takes two bytes in UTF-8, so a
// cut counted in bytes would give a different text.
const std::wstring longName(70, L'Щ');

std::string utf8(const std::wstring& text) {
    return QString::fromStdWString(text).toStdString();
}

// The text a rich-text label shows.
std::string shown(const std::string& html) {
    // The HTML goes through Qt's own rich-text parser, so markup that was not escaped would vanish
    // from the plain text instead of staying readable.
    QTextDocument document;
    document.setHtml(QString::fromStdString(html));
    return document.toPlainText().toStdString();
}

TEST(CertificateDataTest, OwnerTexts) {
    const ptime now = time_from_string("2024-05-01 12:00:00");
    // A person is surname, space, given name; when that equals the common name, it is shown once.
    // Without any names only the joining space is left. With shorten set, 70 characters become the
    // first 64 and "...", while 65 stay whole: the cut would save one character and add three.
    // Escaping applies to each name but not to the div tags that the function adds itself.
    const struct {
        const char* what;
        Names names;
        bool shorten;
        std::string expected;
    } cases[] = {
        {"common name equal to surname and given name, shown once",
         {L"Иванов Иван Иванович", L"Иванов", L"Иван Иванович"},
         false,
         "Иванов Иван Иванович"},
        {"common name alone", {L"ООО Ромашка", L"", L""}, false, "ООО Ромашка"},
        {"common name above the person",
         {L"ООО Ромашка", L"Петров", L"Пётр"},
         false,
         "<div style='margin-bottom: 4px;'>ООО Ромашка</div><div>Петров Пётр</div>"},
        {"person without common name", {L"", L"Петров", L"Пётр"}, false, "Петров Пётр"},
        {"no names at all", {L"", L"", L""}, false, " "},
        {"long common name in a menu row", {longName, L"", L""}, true, utf8(longName.substr(0, 64)) + "..."},
        {"long common name in the owner label", {longName, L"", L""}, false, utf8(longName)},
        {"65 characters are not cut", {longName.substr(0, 65), L"", L""}, true, utf8(longName.substr(0, 65))},
        {"markup in a name is escaped",
         {L"<b>x</b><img src=x>", L"", L""},
         false,
         "&lt;b&gt;x&lt;/b&gt;&lt;img src=x&gt;"},
        {"markup in the person's names too",
         {L"Ромашка & Co", L"<i>Петров</i>", L"Пётр"},
         true,
         "<div style='margin-bottom: 4px;'>Ромашка &amp; Co</div><div>&lt;i&gt;Петров&lt;/i&gt; Пётр</div>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ui::internal::owner(namedCertificate("\x01", c.names, now), c.shorten), c.expected);
    }
    // A missing certificate gives an empty text, unlike a certificate without names, which gives
    // one space.
    EXPECT_EQ(ui::internal::owner(nullptr, true), "");
}

TEST(CertificateDataTest, PeriodInLocalTime) {
    const ptime now = time_from_string("2024-05-01 12:00:00");
    auto certificate = namedCertificate("\x01", {L"A", L"", L""}, now);
    certificate->validFrom = time_from_string("2023-02-03 04:05:00");
    certificate->validTo = time_from_string("2028-02-03 04:05:00");
    // Expected texts pass through the machine's own time zone, so the test holds wherever it runs.
    const auto local = [](qint64 seconds) {
        return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toLocalTime().toString("dd.MM.yyyy hh:mm");
    };
    // The main edition joins with " - ", the second one breaks the line.
    const QString separator = ui::GuiRegistry::instance().isSecondEdition() ? " -\n" : " - ";
    // 1675397100 is 2023-02-03 04:05 UTC and 1833163500 is 2028-02-03 04:05 UTC, so the
    // certificate's times are taken as UTC and converted only for display.
    EXPECT_EQ(QString::fromStdString(ui::internal::period(certificate)),
              local(1675397100) + separator + local(1833163500));
    EXPECT_EQ(ui::internal::period(nullptr), "");
    // A date that cannot be read shows as nothing instead of failing the list.
    certificate->validTo = ptime(boost::posix_time::not_a_date_time);
    // The start date and the separator stay, with nothing after them.
    EXPECT_EQ(QString::fromStdString(ui::internal::period(certificate)), local(1675397100) + separator);
}

TEST(CertificateDataTest, RowsRenderEscapedWithTokenCellAndExpiry) {
    const ptime now = time_from_string("2024-05-01 12:00:00");
    FakeToken token;
    auto expired = namedCertificate("\x02", {L"<b>x</b><img src=x>", L"", L""}, now);
    // One second before now is enough to count as expired.
    expired->validTo = now - boost::posix_time::seconds(1);
    std::vector<CertificateData> rows = {
        {namedCertificate("\x01", {L"Иванов Иван Иванович", L"Иванов", L"Иван Иванович"}, now),
         "my",
         "",
         "c",
         {},
         {},
         {}},
        {expired, "<b>token</b>", "Rutoken ECP 0A1B", "c2", {}, {}, tokenDevice(token, 1, "Rutoken ECP", "0A1B", "")},
    };
    // Fills label and filterText of the rows in place; both were left empty above.
    ui::internal::renderCertificateData(rows, now);

    // Taken from period() itself, so the expected row follows the local time zone and the
    // edition's separator.
    const std::string period = ui::internal::period(rows[0].certificate);
    EXPECT_EQ(rows[0].label,
              "<table><tr><td style='color: #8A8A8D;' width=245>Owner</td></tr><tr><td colspan='2'>Иванов Иван "
              "Иванович</td></tr><tr><td style='color: #8A8A8D;'>Validity</td></tr><tr><td>" +
                  period + "</td></tr></table>");
    // The search text joins its parts without separators: both captions, the period, the owner and
    // the store. The owner stands last but one here, while the label shows it before the validity.
    EXPECT_EQ(rows[0].filterText, "OwnerValidity" + period + "Иванов Иван Иванович" + "my");

    // A token row carries the token picture and the token's alias; an expired certificate says so in red.
    const std::string& label = rows[1].label;
    // Only the beginning of the embedded picture is compared, so its remaining bytes are free to
    // change.
    EXPECT_NE(label.find("<td rowspan='2'><img style='vertical-align:middle;' src='data:image/png;base64,iVBORw0KGgo"),
              std::string::npos);
    EXPECT_NE(label.find("'/>&#160;&#160;<span>&lt;b&gt;token&lt;/b&gt;</span></td>"), std::string::npos);
    EXPECT_NE(label.find("<tr><td style='color: red;'>Certificate has expired</td></tr></table>"), std::string::npos);
    // The search text holds the names unescaped, as a user would type them. The expiry notice is
    // part of it too, so expired rows can be found by that text.
    EXPECT_EQ(rows[1].filterText, "OwnerValidity" + ui::internal::period(expired) + "<b>x</b><img src=x>" +
                                      "<b>token</b>" + "Certificate has expired");

    // On screen the names read exactly as the certificate and the token have them.
    const std::string text = shown(label);
    EXPECT_NE(text.find("<b>x</b><img src=x>"), std::string::npos) << text;
    EXPECT_NE(text.find("<b>token</b>"), std::string::npos) << text;
    EXPECT_NE(text.find("Certificate has expired"), std::string::npos) << text;
    // The other row must not carry the notice, which shows that expiry is decided for each row
    // separately.
    EXPECT_EQ(shown(rows[0].label).find("expired"), std::string::npos);
}

TEST(CertificateDataTest, DescriptionAndOrder) {
    const ptime now = time_from_string("2024-05-01 12:00:00");
    FakeToken token;
    // Serial numbers are stored least significant byte first and described the other way round.
    const CertificateData tokenRow{namedCertificate(std::string("\x1B\x0A\x00", 3), {}, now),
                                   "alias",
                                   "Rutoken 9",
                                   "key",
                                   "",
                                   "",
                                   tokenDevice(token, 1, "Rutoken", "9", "alias")};
    // The stored bytes 1B 0A 00 are read backwards and printed as 000A1B. The length 3 is passed
    // to the string explicitly, because the zero byte would otherwise end it after two. The device
    // line is the token's model and number, not its alias.
    EXPECT_EQ(std::string(tokenRow),
              "certificate: 000A1B\nstore: alias\nprovider: Rutoken 9\ncontainer: key\n"
              "device: Rutoken 9\n");
    const CertificateData empty;
    // A row without certificate and device is still described: the captions stay and their values
    // are empty.
    EXPECT_EQ(std::string(empty), "certificate: \nstore: \nprovider: \ncontainer: \ndevice: \n");

    // A null serial makes a row without a certificate, which the ordering checks below need.
    const auto row = [&](const char* store, const char* provider, const char* container, const char* serial) {
        return CertificateData{serial ? CertificatePtr(namedCertificate(serial, {}, now)) : CertificatePtr(),
                               store,
                               provider,
                               container,
                               {},
                               {},
                               {}};
    };
    // Store, provider, container and certificate are compared in that order. In each of these
    // three lines the later fields point the other way, for example serial 09 against 01, so the
    // result is right only if the earlier field decides.
    EXPECT_TRUE(row("a", "z", "z", "\x09") < row("b", "a", "a", "\x01"));
    EXPECT_TRUE(row("a", "a", "z", "\x09") < row("a", "b", "a", "\x01"));
    EXPECT_TRUE(row("a", "a", "a", "\x09") < row("a", "a", "b", "\x01"));
    EXPECT_TRUE(row("a", "a", "a", "\x01") < row("a", "a", "a", "\x02")) << "then the certificate order";
    // A row without a certificate sorts before one that has it, and the comparison must not read
    // through the null pointer on either side.
    EXPECT_TRUE(row("a", "a", "a", nullptr) < row("a", "a", "a", "\x01"));
    EXPECT_FALSE(row("a", "a", "a", "\x01") < row("a", "a", "a", nullptr));
    // Equal rows are not less than each other, as sorted containers and std::sort require.
    EXPECT_FALSE(row("a", "a", "a", "\x01") < row("a", "a", "a", "\x01"));
}

}  // namespace
}  // namespace korvo::plugin::signing_test
