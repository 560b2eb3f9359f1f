// The signing dialog's text preview: processor time of the GUI thread for one document page, from its making until
// its preview is painted, and for each step through its preview (a page down, painted; the end, painted; a page up),
// for the worst shapes a document's first mebibyte can take (one long line, no line breaks, a huge word, a run of
// combining marks, right-to-left runs, only line breaks: a million lines, and a one-line XML document with its
// signed element painted at the end), on the offscreen platform with the host's fonts and style sheet. The reading,
// the search and the making of the editor's lines run on pool threads and are left out: the GUI thread is what every
// window of the host waits for. Each shape is measured five times on the main edition's page and on the second's;
// the median of each is printed with the worst step, and the table row is the worst of them over the aim of 100 ms.
// One edition per process: the second edition's page shows with the main edition's style sheet.
#include "bench_table.h"

#include "signing/dialog_edition.h"
#include "signing/edition_pages.h"
#include "signing/preview_reading.h"
#include "ui/gui_registry.h"

#include <QApplication>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>

#include <boost/filesystem/operations.hpp>
#include <boost/shared_ptr.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using namespace korvo::plugin;

constexpr int runs = 5;
constexpr double aimMs = 100;

double threadMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

std::string repeated(const std::string& unit, std::size_t size) {
    std::string text;
    text.reserve(size);
    while (text.size() + unit.size() <= size) {
        text += unit;
    }
    return text;
}

struct Shape {
    const char* name;
    std::string bytes;
    crypto::format::Signature::Xml xml;
};

std::vector<Shape> shapes() {
    const std::size_t size = ui::internal::textPreviewLimit;
    const std::string words = repeated("слово word ", size);
    crypto::format::Signature::Xml signedElement;
    signedElement.referenceURI = "signed";
    return {
        {"one long line", "title\n" + words, {}},
        {"no line breaks", words, {}},
        {"one huge word", std::string(size, 'x'), {}},
        {"combining marks", "a" + repeated("\xCC\x81", size - 1), {}},
        {"right-to-left runs", repeated("שלום עולם مرحبا بالعالم abc ", size), {}},
        {"only line breaks", std::string(size, '\n'), {}},
        {"one-line XML, element painted",
         "<r>" + repeated("<a>x</a>", size - 64) + "<s Id=\"signed\">подписываемое</s></r>", signedElement},
    };
}

// GUI time of one page of the edition for the file, until its preview is shown and painted; and the worst of the
// steps through it: pages down from the start, a jump to the end (again while the editor learns how tall the
// paragraphs it lays out are), pages up from there, each painted.
struct PageTimes {
    double opening;
    double worstStep;
};

PageTimes pageMs(const ui::DialogEdition& edition, const FileInfo& file, const crypto::format::Signature::Xml& xml) {
    const boost::shared_ptr<crypto::ICertificate> certificate;
    const double before = threadMs();
    const ui::DocumentItemWidget::Params params(file, certificate, "xmldsig", true, xml);
    std::unique_ptr<ui::DocumentItemWidget> page;
    if (edition.page == ui::DialogEdition::Page::iconHeader) {
        page = std::make_unique<ui::IconHeaderDocumentPage>(params, edition, nullptr);
    } else {
        page = std::make_unique<ui::CompactDocumentPage>(params, edition, ui::DocumentHash(),
                                                         std::weak_ptr<ui::DialogJobState>(), nullptr);
    }
    page->show();
    QEventLoop loop;
    QObject::connect(page.get(), &ui::DocumentItemWidget::loadFinished, &loop, &QEventLoop::quit);
    QObject::connect(page.get(), &ui::DocumentItemWidget::adjustFailed, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    const QImage picture = page->grab().toImage();
    const double opening = threadMs() - before;
    if (picture.isNull()) {
        std::fprintf(stderr, "preview_bench: the page was not painted\n");
        std::exit(1);
    }
    QPlainTextEdit* editor = page->findChild<QPlainTextEdit*>();
    QScrollBar* bar = editor->verticalScrollBar();
    double worst = 0;
    const auto step = [&](const std::function<void()>& move) {
        const double start = threadMs();
        move();
        editor->viewport()->repaint();
        worst = std::max(worst, threadMs() - start);
    };
    for (int i = 0; i < 10; ++i) {
        step([&] { bar->triggerAction(QAbstractSlider::SliderPageStepAdd); });
    }
    for (int i = 0; i < 3; ++i) {
        step([&] { bar->setValue(bar->maximum()); });
    }
    for (int i = 0; i < 10; ++i) {
        step([&] { bar->triggerAction(QAbstractSlider::SliderPageStepSub); });
    }
    return {opening, worst};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path home = fs::temp_directory_path() / fs::unique_path("preview-bench-%%%%%%%%");
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    QApplication application(argc, argv);
    for (QDirIterator font(":/font"); font.hasNext();) {
        QFontDatabase::addApplicationFont(font.next());
    }
    QFile style(QString::fromStdString(ui::GuiRegistry::instance().impl->style()));
    if (style.open(QIODevice::ReadOnly)) {
        application.setStyleSheet(QString::fromUtf8(style.readAll()));
    }

    const std::vector<Shape> all = shapes();
    std::vector<FileInfo> files;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const fs::path path =
            home / ("document " + std::to_string(i) + (all[i].xml.referenceURI.empty() ? ".txt" : ".xml"));
        std::ofstream(path.string(), std::ios::binary) << all[i].bytes;
        files.emplace_back("", path.string());
    }

    double worst = 0;
    std::string worstName;
    for (const ui::DialogEdition* edition : {&ui::DialogEdition::main(), &ui::DialogEdition::second()}) {
        const char* editionName = edition == &ui::DialogEdition::main() ? "main" : "second";
        // A first page pays for what every window needs once (fonts, style); it is not a document's cost.
        pageMs(*edition, files.front(), {});
        for (std::size_t i = 0; i < all.size(); ++i) {
            std::vector<double> times;
            std::vector<double> steps;
            for (int run = 0; run < runs; ++run) {
                const PageTimes page = pageMs(*edition, files[i], all[i].xml);
                times.push_back(page.opening);
                steps.push_back(page.worstStep);
            }
            const double ms = median(times);
            const double stepMs = median(steps);
            std::printf("%s edition, %s: %.1f ms (%.1f-%.1f), worst step %.1f ms (%.1f-%.1f)\n", editionName,
                        all[i].name, ms, *std::min_element(times.begin(), times.end()),
                        *std::max_element(times.begin(), times.end()), stepMs,
                        *std::min_element(steps.begin(), steps.end()), *std::max_element(steps.begin(), steps.end()));
            for (const auto& [value, what] : {std::make_pair(ms, "page"), std::make_pair(stepMs, "step")}) {
                if (value > worst) {
                    worst = value;
                    worstName = std::string(all[i].name) + ", " + editionName + " edition, " + what;
                }
            }
        }
    }
    char subject[160];
    std::snprintf(subject, sizeof subject, "text preview, GUI time per page and step (worst: %s, %.0f ms)",
                  worstName.c_str(), worst);
    korvo::bench::tableRow(subject, "aim of 100 ms", worst / aimMs, 1.0);
    fs::remove_all(home);
    return 0;
}
