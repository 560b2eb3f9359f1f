/*
 * Checks the overlay that covers a widget while it is busy: which picture it builds, when an
 * animation plays, how its parts are laid out and how it relates to its parent's size and
 * visibility. Pictures writes image files to a temporary directory, the tests hand those paths to
 * ProgressWrapper, and labelWithRole and imageLabel find its labels by their "qss" property.
 * Overlays created with new belong to their parent widget, which deletes them unless the test does
 * so first. The last test runs in a child process that first saves a config naming the other
 * edition.
 */
#include "ui/progress_wrapper.h"

#include "shared/config.h"
#include "shared/config_tools.h"
#include "shared/path_registry.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMovie>
#include <QPointer>

#include <boost/filesystem/fstream.hpp>

#include <cstdlib>
#include <string>
#include <vector>

namespace korvo::plugin {
namespace {

// A 1 x 1 GIF with two frames (black, then white) and an endless loop, written byte by byte.
const std::vector<unsigned char> twoFrameGif = {
    'G',  'I',  'F',  '8',  '9',  'a',  0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00,  // screen, 2-colour table
    0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,                                            // black, white
    0x21, 0xFF, 0x0B, 'N',  'E',  'T',  'S',  'C',  'A',  'P',  'E',  '2',  '.',  '0',
    0x03, 0x01, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x00, 0x0A, 0x00, 0x00, 0x00,  // 100 ms
    0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,                    // frame 1
    0x02, 0x02, 0x44, 0x01, 0x00,                                                  // pixel 0
    0x21, 0xF9, 0x04, 0x00, 0x0A, 0x00, 0x00, 0x00,                                // 100 ms
    0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,                    // frame 2
    0x02, 0x02, 0x4C, 0x01, 0x00,                                                  // pixel 1
    0x3B};

// Pictures on disk: the animation under several names, a PNG, and the PNG without an extension.
class Pictures {
public:
    Pictures() {
        // The same GIF bytes go under each name, so the tests tell apart what the extension
        // decides from what the content decides. Binary mode matters: the data holds 0x0A bytes,
        // which a text stream on Windows would widen to 0x0D 0x0A.
        for (const char* name : {"loader.gif", "LOADER.GIF", "loader.Mng"}) {
            boost::filesystem::ofstream out(dir_.path() / name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(twoFrameGif.data()),
                      static_cast<std::streamsize>(twoFrameGif.size()));
        }
        QImage image(4, 4, QImage::Format_ARGB32);
        image.fill(Qt::red);
        image.save(path("logo.png"), "PNG");
        // Qt picks the format from the suffix unless told, so the file without one needs "PNG"
        // named.
        image.save(path("logo"), "PNG");
    }

    // Joins the name to the directory without looking for the file, which lets the "missing.png"
    // case ask for one that was never written.
    QString path(const char* name) const { return QString::fromStdString((dir_.path() / name).string()); }

private:
    testsupport::TempDir dir_;
};

QLabel* labelWithRole(const QWidget& overlay, const char* role) {
    for (QLabel* label : overlay.findChildren<QLabel*>()) {
        if (label->property("qss").toString() == role) {
            return label;
        }
    }
    return nullptr;
}

QLabel* imageLabel(const QWidget& overlay) {
    QLabel* label = labelWithRole(overlay, "progressWrapperMovie");
    return label != nullptr ? label : labelWithRole(overlay, "progressWrapperImage");
}

TEST(ProgressWrapperTest, ImageKindFollowsExtensionInAnyCase) {
    const Pictures pictures;
    struct Case {
        const char* file;
        bool movie;
        bool loads;
    };
    // The suffix picks the kind, whatever the bytes are: "loader.Mng" holds GIF data and counts as
    // a movie, while "logo" has no suffix and becomes a still picture, read by its content. A
    // missing file still gets its label.
    const std::vector<Case> cases = {
        {"loader.gif", true, true}, {"LOADER.GIF", true, true}, {"loader.Mng", true, false},
        {"logo.png", false, true},  {"logo", false, true},      {"missing.png", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        QWidget parent;
        auto* overlay = new ProgressWrapper({&parent, "", pictures.path(c.file), QSize(28, 28)});
        EXPECT_EQ(overlay->property("qss").toString(), "progressWrapper");
        QLabel* label = imageLabel(*overlay);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->size(), QSize(28, 28));
        EXPECT_EQ(label->minimumSize(), label->maximumSize());
        if (c.movie) {
            EXPECT_EQ(label->property("qss").toString(), "progressWrapperMovie");
            ASSERT_NE(label->movie(), nullptr);
            EXPECT_EQ(label->movie()->fileName(), pictures.path(c.file));
            if (c.loads) {
                EXPECT_EQ(label->movie()->frameCount(), 2);
            }
        } else {
            EXPECT_EQ(label->property("qss").toString(), "progressWrapperImage");
            EXPECT_EQ(label->movie(), nullptr);
            // Even "missing.png" has a pixmap object, an empty one, so the pointer is checked
            // first and isNull() then has to be the opposite of loads.
            ASSERT_NE(label->pixmap(), nullptr);
            EXPECT_EQ(label->pixmap()->isNull(), !c.loads);
        }
    }
}

// An animation plays only while its overlay is shown: a dialog keeps many overlays hidden (one per document page).
TEST(ProgressWrapperTest, AnimationPlaysOnlyWhileShown) {
    const Pictures pictures;
    QWidget parent;
    auto* overlay = new ProgressWrapper({&parent, "", pictures.path("loader.gif"), QSize(28, 28)});
    QMovie* movie = imageLabel(*overlay)->movie();
    ASSERT_NE(movie, nullptr);
    EXPECT_NE(movie->state(), QMovie::Running);
    // A child becomes visible only along with its parent, so the parent has to be shown first for
    // the overlay's show() to start the animation.
    parent.show();
    overlay->show();
    EXPECT_EQ(movie->state(), QMovie::Running);
    overlay->hide();
    EXPECT_NE(movie->state(), QMovie::Running);
    overlay->show();
    // The overlay itself is not told to hide here. Qt makes it invisible together with its parent,
    // and that has to stop the animation too.
    parent.hide();
    EXPECT_NE(movie->state(), QMovie::Running) << "hidden with the widget it covers";
}

TEST(ProgressWrapperTest, AnimationGoesWithOverlay) {
    const Pictures pictures;
    QWidget parent;
    auto* overlay = new ProgressWrapper({&parent, "", pictures.path("loader.gif"), QSize(28, 28)});
    // QPointer turns null when its object is destroyed, so it can be tested after the delete,
    // where a plain pointer would dangle.
    QPointer<QMovie> movie = imageLabel(*overlay)->movie();
    ASSERT_FALSE(movie.isNull());
    delete overlay;
    EXPECT_TRUE(movie.isNull());
}

TEST(ProgressWrapperTest, TextAddsSpacerAndLabelUnderImage) {
    const Pictures pictures;
    QWidget parent;
    auto* withText = new ProgressWrapper({&parent, "Подписание", pictures.path("logo.png"), QSize(28, 28)});
    QLabel* text = labelWithRole(*withText, "progressWrapperText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "Подписание");
    QLayout* layout = withText->layout();
    // Five items: the image at 1, a gap 10 high at 2 and the text at 3, between the outer items 0
    // and 4. Without text, gap and label go, and three remain.
    ASSERT_EQ(layout->count(), 5);
    EXPECT_EQ(layout->itemAt(1)->widget(), imageLabel(*withText));
    ASSERT_NE(layout->itemAt(2)->spacerItem(), nullptr);
    EXPECT_EQ(layout->itemAt(2)->sizeHint(), QSize(1, 10));
    EXPECT_EQ(layout->itemAt(3)->widget(), text);
    EXPECT_EQ(layout->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(layout->spacing(), 0);

    auto* withoutText = new ProgressWrapper({&parent, "", pictures.path("logo.png"), QSize(28, 28)});
    EXPECT_EQ(labelWithRole(*withoutText, "progressWrapperText"), nullptr);
    ASSERT_EQ(withoutText->layout()->count(), 3);
    EXPECT_NE(withoutText->layout()->itemAt(0)->spacerItem(), nullptr);
    EXPECT_EQ(withoutText->layout()->itemAt(1)->widget(), imageLabel(*withoutText));
    EXPECT_NE(withoutText->layout()->itemAt(2)->spacerItem(), nullptr);
}

TEST(ProgressWrapperTest, CoversParentAsItIsWhenShownAndUncoversWhenHidden) {
    const Pictures pictures;
    QWidget parent;
    parent.resize(300, 200);
    parent.show();
    auto* overlay = new ProgressWrapper({&parent, "busy", pictures.path("loader.gif"), QSize(28, 28)});
    EXPECT_EQ(overlay->geometry(), QRect(0, 0, 300, 200));
    EXPECT_FALSE(overlay->isVisible());
    // childAt() skips hidden widgets, so null here means clicks still reach the parent. Once
    // shown, the overlay is found at the same corner point, which lies away from the picture.
    EXPECT_EQ(parent.childAt(5, 5), nullptr);

    overlay->show();
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(parent.childAt(5, 5), overlay);
    EXPECT_TRUE(imageLabel(*overlay)->isVisible());

    parent.resize(500, 400);
    // The size was taken earlier and is not tied to the parent: growing it to 500 x 400 leaves the
    // visible overlay at 300 x 200.
    EXPECT_EQ(overlay->geometry(), QRect(0, 0, 300, 200));

    overlay->hide();
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_EQ(parent.childAt(5, 5), nullptr);
}

TEST(ProgressWrapperTest, WithoutParentGeometryIsLeftAlone) {
    const Pictures pictures;
    // An untouched widget supplies Qt's default geometry, so the expectation needs no fixed
    // numbers.
    QWidget plain;
    ProgressWrapper overlay({nullptr, "", pictures.path("logo.png"), QSize(28, 28)});
    EXPECT_EQ(overlay.parentWidget(), nullptr);
    EXPECT_EQ(overlay.geometry(), plain.geometry());
}

TEST(ProgressWrapperTest, InfiniteUsesMainEditionLoader) {
    QWidget parent;
    parent.resize(120, 80);
    ProgressWrapper* overlay = ProgressWrapper::infinite(&parent, "wait");
    EXPECT_EQ(overlay->parentWidget(), &parent);
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_EQ(overlay->geometry(), QRect(0, 0, 120, 80));
    QLabel* label = labelWithRole(*overlay, "progressWrapperMovie");
    ASSERT_NE(label, nullptr);
    ASSERT_NE(label->movie(), nullptr);
    EXPECT_EQ(label->movie()->fileName(), ":/korvo_plugin/loader.gif");
    EXPECT_EQ(label->size(), QSize(28, 28));
    EXPECT_TRUE(label->hasScaledContents());
    ASSERT_NE(labelWithRole(*overlay, "progressWrapperText"), nullptr);
    EXPECT_EQ(labelWithRole(*overlay, "progressWrapperText")->text(), "wait");
}

// The edition is fixed once per process, so the second edition is checked in a fresh child process.
TEST(ProgressWrapperTest, InfiniteUsesSecondEditionLoaderUnderItsCategory) {
    // This style starts the test binary afresh for the child instead of only forking, so the
    // edition the parent process has settled on is not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            format::Config config;
            config.format.category = "tavrin.plugin";
            if (!tools::saveConfigFile(config, PathRegistry::userConfigFile())) {
                // Separate codes tell the failures apart: 2 means the config was not saved, 3 that
                // the loader does not match. The config has to be written before infinite() is
                // called, whose result depends on the edition.
                std::exit(2);
            }
            QWidget parent;
            ProgressWrapper* overlay = ProgressWrapper::infinite(&parent, "");
            QLabel* label = labelWithRole(*overlay, "progressWrapperMovie");
            const bool second = label != nullptr && label->movie() != nullptr &&
                                label->movie()->fileName() == ":/tavrin_plugin/loader.gif" &&
                                label->size() == QSize(40, 40) && !label->hasScaledContents() &&
                                label->alignment() == Qt::AlignCenter;
            std::exit(second ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvo::plugin
