/*
 * Turns certificate rows into the texts that a selection list shows and searches. For each row
 * renderCertificateData makes a label, rich text for display, and a filterText for matching; both
 * get the owner from composeOwner, which is told through a function pointer whether to escape the
 * names. The comparison and the string conversion use the row's source fields only, so they work
 * before anything is rendered.
 */
#include "signing/certificate_data.h"

#include "crypto_core/crypto_constants.h"
#include "crypto_core/device.h"
#include "crypto_core/i_certificate.h"
#include "shared/converter.h"
#include "shared/hex.h"
#include "ui/gui_registry.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <tuple>

namespace korvo::plugin::ui {

namespace {

// A name of up to 65 characters stays whole. A longer one keeps its first 64 and gets three dots,
// so 66 characters become 67.
constexpr std::size_t longestName = 65;
constexpr std::size_t shortenedName = 64;

// The token picture of token rows: the edition's token image at 20 x 20, as PNG.
constexpr char tokenIconPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAABQAAAAUCAYAAACNiR0NAAAACXBIWXMAAA9hAAAPYQGoP6dpAAACA0lEQVQ4jeWTTUuUYRSGr/M87zgjNGkh"
    "UaYZbgShoqhtq4ggaRPYP4iixGW0CJ0f0KptYNAuFy2Clm4KIghBkiiMvswyrPAjdeyd99wtxgatGf0Bnt0D51znOTf3DTuubNNraChsO1Eq"
    "CdA2QNnegefFZjWfDMGKADFkm5ZlHoV7OV328dmRE3NbAjuvjZ8OMd7D6Nrug4KfQtenWx+OUir5f8A9l1+0FAtND8x0BgwkqwfaAPQQbfJ8"
    "D1f7j9l8LiflcpKX+R1j+jkp5gsHsUo3GJKHNBMxGDHU5xrEnHHk1CHGCk3IMDxFippLyV1KPCiJIjrQ1ZbnwvFW3n4rM/ZqiTSrr72EZZnn"
    "p95NE83o7Gz3JCRFw3YnGxtv9O3n3NEWVtacKyMfePrmF6HeT03mwMLCIjEYHWo3rKpHDWjArkIEgyRCc1No7I31/kI+Twy2yXs1oAS3H8/y"
    "famN119WeTa13FBHMIHQ+tzfeQMSk7vMPBhMfFph8P5HwEgiGI2AIoag3t4eANxdBmkmrSWeNX2NSToj6XDAFKJVc1DnXlVvlbu9/7GqW6nH"
    "+aCKkgiZhyWrLI4bQMfgxMUAdxFFM2voQyEMKi7d3Feu3Ok78CgbHh6urTYz1aLXOTDZDX7WrBq9BtqtZpXKk5m5qZeM9md1Ozbs3zIh/4xt"
    "ZYCdVn8AVs7T/yVKviAAAAAASUVORK5CYII=";

// Texts shown as written, also when they hold what would otherwise be markup.
std::wstring escaped(const std::wstring& text) {
    return QString::fromStdWString(text).toHtmlEscaped().toStdWString();
}

std::wstring asIs(const std::wstring& text) {
    return text;
}

std::wstring shortened(std::wstring text) {
    static const std::wstring ellipsis = L"...";
    if (text.size() > longestName) {
        text = text.substr(0, shortenedName) + ellipsis;
    }
    return text;
}

// An absent attribute reads as an empty string, so the parts can be joined without checking each
// one.
std::wstring nameValue(const crypto::CertificateNameInfo& names, const wchar_t* oid) {
    return names.get_value(oid).value_or(std::wstring());
}

// The owner text with the names passed through `shown`: escaped for the screen, unchanged for the search text.
std::string composeOwner(const boost::shared_ptr<crypto::ICertificate>& certificate, bool shorten,
                         std::wstring (*shown)(const std::wstring&)) {
    if (!certificate) {
        return {};
    }
    const crypto::CertificateNameInfo names = certificate->subjectNameInfo();
    std::wstring cn = nameValue(names, L"2.5.4.3");
    // Surname and given name. The space is added even when both are absent, so a missing name is
    // exactly one space, which is the value tested below.
    std::wstring name = nameValue(names, L"2.5.4.4") + L" " + nameValue(names, L"2.5.4.42");
    if (shorten) {
        // Cut before escaping: the limit then counts the characters of the name itself, and the
        // cut cannot fall inside an escaped character.
        cn = shortened(cn);
        name = shortened(name);
    }
    std::wstring result;
    // One line is enough when there is no personal name or when it repeats the common name: common
    // name "A B" with surname "A" and given name "B" gives just "A B". The comparison sees the
    // shortened texts, so two long names that share their first 64 characters count as equal.
    if ((!cn.empty() && name == L" ") || cn == name) {
        result = shown(cn);
    } else if (!cn.empty()) {
        result = L"<div style='margin-bottom: 4px;'>" + shown(cn) + L"</div><div>" + shown(name) + L"</div>";
    } else {
        result = shown(name);
    }
    return converter::utf16_to_utf8(result);
}

// A date that cannot be read shows as nothing rather than failing the whole list.
QString dateText(const boost::posix_time::ptime& time) {
    return time.is_special() ? QString() : converter::to_date_time(time).toString("dd.MM.yyyy hh:mm");
}

std::string translated(const char* text) {
    return QObject::tr(text).toStdString();
}

std::string escapedUtf8(const std::string& text) {
    return QString::fromStdString(text).toHtmlEscaped().toStdString();
}

// The owner goes into the markup as it is, because it may carry its own div elements; the caller
// must pass it already escaped. The store and the period are escaped here.
std::string rowLabel(const CertificateData& row, const std::string& owner, const std::string& period, bool expired) {
    std::string label = "<table><tr><td style='color: #8A8A8D;' width=245>" + translated("Owner") +
                        "</td></tr><tr><td colspan='2'>" + owner + "</td></tr><tr><td style='color: #8A8A8D;'>" +
                        translated("Validity") + "</td>";
    // The token cell spans two table rows, the validity caption and the dates under it, so the row
    // opened above is closed only after this block.
    if (row.device) {
        label += std::string("<td rowspan='2'><img style='vertical-align:middle;' src='data:image/png;base64,") +
                 tokenIconPng + "'/>&#160;&#160;<span>" + escapedUtf8(row.store) + "</span></td>";
    }
    label += "</tr><tr><td>" + escapedUtf8(period) + "</td></tr>";
    if (expired) {
        label += "<tr><td style='color: red;'>" + translated("Certificate has expired") + "</td></tr>";
    }
    return label + "</table>";
}

}  // namespace

CertificateData::operator std::string() const {
    std::string text = "certificate: ";
    if (certificate) {
        text += hex::encode(certificate->serialNumber(), "", true);
    }
    text += "\nstore: " + store + "\nprovider: " + provider + "\ncontainer: " + container + "\ndevice: ";
    if (device) {
        text += device->id;
    }
    return text + "\n";
}

// Rows sort by store, provider and container first, and the certificates decide only between rows
// equal in all three.
bool operator<(const CertificateData& a, const CertificateData& b) {
    const auto keyA = std::tie(a.store, a.provider, a.container);
    const auto keyB = std::tie(b.store, b.provider, b.container);
    if (keyA != keyB) {
        return keyA < keyB;
    }
    // Both pointers are dereferenced below, so nulls are settled here: a row without a certificate
    // comes first, and two such rows are equivalent, which keeps the ordering strict.
    if (!a.certificate || !b.certificate) {
        return !a.certificate && b.certificate;
    }
    return *a.certificate < *b.certificate;
}

namespace internal {

const std::string defaultRegistryStore = crypto::constant::store_my;

std::string owner(const boost::shared_ptr<crypto::ICertificate>& certificate, bool shorten) {
    return composeOwner(certificate, shorten, &escaped);
}

std::string period(const boost::shared_ptr<crypto::ICertificate>& certificate) {
    // Chosen at the first call and kept for the life of the process, so the edition must be
    // settled in GuiRegistry before any period is asked for.
    static const QString separator = GuiRegistry::instance().isSecondEdition() ? " -\n" : " - ";
    if (!certificate) {
        return {};
    }
    return (dateText(certificate->notBefore()) + separator + dateText(certificate->notAfter())).toStdString();
}

// Writes label and filterText anew for each row, so it can be run again on the same rows. The
// current time must be on the same clock as the certificates' dates.
void renderCertificateData(std::vector<CertificateData>& rows, const boost::posix_time::ptime& now) {
    for (CertificateData& row : rows) {
        const std::string periodText = period(row.certificate);
        // A default ptime is not_a_date_time and therefore special, so a row without a certificate
        // is not reported as expired.
        const auto notAfter = row.certificate ? row.certificate->notAfter() : boost::posix_time::ptime();
        const bool expired = !notAfter.is_special() && notAfter < now;
        row.label = rowLabel(row, owner(row.certificate, true), periodText, expired);
        // The names go in unescaped so that a typed "&" matches. They are shortened as on the
        // label, so the part of a name beyond the cut is not found.
        row.filterText = translated("Owner") + translated("Validity") + periodText +
                         composeOwner(row.certificate, true, &asIs) + row.store +
                         (expired ? translated("Certificate has expired") : std::string());
    }
}

}  // namespace internal

}  // namespace korvo::plugin::ui
