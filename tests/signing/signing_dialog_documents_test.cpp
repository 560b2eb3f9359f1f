// The documents as the signing dialog's pages read them: the signature and "Copy hash" get the files the pages kept,
// each page marks the element its document's signature covers, and a document that cannot be shown ends the dialog
// with its error.
#include "signing_dialog_fixture.h"

#include "process/exception.h"
#include "testsupport/error_code.h"

#include <QCheckBox>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>

#include <boost/filesystem/operations.hpp>

#include <iterator>

namespace korvo::plugin::signing_test {
namespace {

// What is signed is each file as its page read it: the signature gets the files the pages kept, which read as they
// were read then or fail with 20022 once the file was rewritten in place (its time set back), renamed over or reached
// through a link moved to another file; a preview opened after such a change never shows the new bytes.
TEST_F(SigningDialog, TheSignatureGetsTheFilesAsTheirPagesReadThem) {
    loading.open();
    signing.open();
    const std::string was = "Pay 1 RUB to Ivanov\n";
    const std::string now = "Pay 9 RUB to Petrov\n";
    const fs::path unchanged = temp.path() / "unchanged.txt";
    const fs::path rewritten = temp.path() / "rewritten.txt";
    const fs::path renamed = temp.path() / "renamed.txt";
    const fs::path linked = temp.path() / "linked.txt";
    for (const fs::path& file : {unchanged, rewritten, renamed, temp.path() / "a.txt"}) {
        testsupport::writeFile(file, was);
    }
    testsupport::writeFile(temp.path() / "b.txt", now);
    fs::create_symlink(temp.path() / "a.txt", linked);
    open(params({unchanged, rewritten, renamed, linked}, true));
    ASSERT_TRUE(waitUntil([&] { return pagesFilled(); }));

    rewriteKeepingTime(rewritten, now);
    testsupport::writeFile(temp.path() / "incoming.txt", now);
    fs::rename(temp.path() / "incoming.txt", renamed);
    fs::create_symlink(temp.path() / "b.txt", temp.path() / "moved");
    fs::rename(temp.path() / "moved", linked);

    ui::DocumentItemWidget* page = pages()[1];
    page->findChild<QCheckBox*>()->setChecked(true);
    ASSERT_TRUE(waitUntil([&] { return !previewBusy(*page); })) << "the preview never ended";
    EXPECT_FALSE(page->findChild<QPlainTextEdit*>()->toPlainText().contains("Petrov")) << "the new bytes were shown";

    clickSign();
    ASSERT_TRUE(waitUntil([&] { return !message->method.result.empty(); }));
    ASSERT_EQ(signedShown.size(), 4u);
    const struct {
        const char* what;
        int code;
    } expected[] = {{"unchanged", 0}, {"rewritten", 20022}, {"renamed over", 20022}, {"link moved", 20022}};
    for (std::size_t i = 0; i < signedShown.size(); ++i) {
        SCOPED_TRACE(expected[i].what);
        ASSERT_NE(signedShown[i], nullptr);
        EXPECT_EQ(signedShown[i], pages()[i]->shownDocument()) << "not the file the page read";
        EXPECT_EQ(testsupport::codeOf([&] { signedShown[i]->check(); }), expected[i].code);
        std::string read;
        testsupport::codeOf([&] {
            const auto in = FileInfo::toRaw(FileInfo(), *signedShown[i]);
            read.assign(std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>());
        });
        // Read from the kept file: the bytes read then, or nothing.
        EXPECT_EQ(read, expected[i].code == 0 || i > 1 ? was : std::string());
    }
}

// Each page marks the element that its own document's signature covers: the XML options of the document's own entry
// in the request (as signing takes them), by Id or by XPath; a document signed as a whole (a CMS signature) has
// nothing marked whatever the options say.
TEST_F(SigningDialog, EachPageMarksTheElementItsDocumentsSignatureCovers) {
    loading.open();
    const std::string document =
        "<r>\n<!-- <t Id=\"a\">decoy</t> -->\n<t Id=\"a\">first</t>\n<t Id=\"b\">second</t>\n</r>\n";
    const fs::path byId = temp.path() / "by-id.xml";
    const fs::path byXPath = temp.path() / "by-xpath.xml";
    const fs::path whole = temp.path() / "whole.xml";
    for (const fs::path& file : {byId, byXPath, whole}) {
        testsupport::writeFile(file, document);
    }
    SigningParams p = params({byId, byXPath, whole}, true);
    p.documents[0].type = "xmldsig";
    p.documents[0].xml.referenceURI = "a";
    p.documents[1].type = "xmldsig";
    p.documents[1].xml.elementToSignXPath = "/r/t[2]";
    p.documents[2].xml.referenceURI = "a";
    open(p);
    ASSERT_TRUE(waitUntil([&] { return pagesFilled(); }));
    const char* const expected[] = {"first", "second", ""};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ui::DocumentItemWidget* page = pages()[i];
        page->findChild<QCheckBox*>()->setChecked(true);
        ASSERT_TRUE(waitUntil([&] { return !previewBusy(*page); })) << "the preview never ended";
        const QTextDocument* shown = page->findChild<QPlainTextEdit*>()->document();
        QString painted;
        for (QTextBlock block = shown->begin(); block.isValid(); block = block.next()) {
            for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
                if (fragment.fragment().charFormat().background().color() == QColor("#32A1FD")) {
                    painted += fragment.fragment().text();
                }
            }
        }
        EXPECT_EQ(painted.toStdString(), expected[i]);
    }
}

TEST_F(SigningDialog, ADocumentThatIsNoRegularFileEndsWithItsError) {
    loading.open();
    fs::create_directory(temp.path() / "folder.txt");
    open(params({temp.path() / "folder.txt"}, true));
    ASSERT_TRUE(waitUntil([&] { return result != -1; }));
    EXPECT_EQ(result, VisualizationDialog::documentFailed);
    EXPECT_EQ(message->code, "20009");
}

TEST_F(SigningDialog, CopyHashFollowsTheCertificate) {
    if (edition().page != DialogEdition::Page::compact) {
        GTEST_SKIP() << "this edition's page has no Copy hash";
    }
    loading.open();
    VisualizationDialog& dialog = open(params({text}, false));
    ASSERT_TRUE(waitUntil([&] { return pagesFilled(); }));
    EXPECT_FALSE(button("copyHashButton")->isVisible());
    waitForMenu();
    dialog.certificateMenu()->certificateList()->setCurrentRow(rowOf("71"));
    ASSERT_TRUE(button("copyHashButton")->isVisible()) << "appears once a certificate is chosen";
    QApplication::clipboard()->clear();
    button("copyHashButton")->click();
    ASSERT_TRUE(waitUntil([] { return !QApplication::clipboard()->text().isEmpty(); }));
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "1.2.643.7.1.1.2.3:" + text.filename().string());
}

// "Copy hash" hashes the document as its page showed it: the hash is given the page's kept file, which is what is
// signed. A digest that cannot be made (the document changed since: 20022) leaves the clipboard empty, so that a
// digest copied before never passes for this document's.
TEST_F(SigningDialog, CopyHashDigestsTheDocumentAsItsPageShowedIt) {
    if (edition().page != DialogEdition::Page::compact) {
        GTEST_SKIP() << "this edition's page has no Copy hash";
    }
    loading.open();
    std::size_t arguments = 0;
    const KeptDocument* given = nullptr;
    bool changed = false;
    SigningParams p = params({text}, true);
    p.hash = [&](const CertificatePtr&, const FileInfo&, auto&&... rest) -> std::string {
        arguments = 2 + sizeof...(rest);
        if constexpr (sizeof...(rest) == 1) {
            given = (rest, ...);
        }
        if (changed) {
            KORVO_THROW(exception::ApplicationException(exception::ApplicationErrors::invalidDataFormat));
        }
        return "digest";
    };
    open(p);
    ASSERT_TRUE(waitUntil([&] { return pagesFilled() && button("copyHashButton")->isVisible(); }));
    QApplication::clipboard()->clear();
    button("copyHashButton")->click();
    ASSERT_TRUE(waitUntil([] { return QApplication::clipboard()->text() == "digest"; }));
    EXPECT_EQ(arguments, 3u) << "the hash is not given the file as the page kept it";
    ASSERT_NE(pages().front()->shownDocument(), nullptr);
    EXPECT_EQ(given, pages().front()->shownDocument().get());

    changed = true;
    ASSERT_TRUE(waitUntil([&] { return button("copyHashButton")->isEnabled(); }));
    button("copyHashButton")->click();
    EXPECT_TRUE(waitUntil([] { return QApplication::clipboard()->text().isEmpty(); }))
        << "an earlier digest stays on the clipboard";
}

}  // namespace
}  // namespace korvo::plugin::signing_test
