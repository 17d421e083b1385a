/*
 * Tests the theme module: the prism gradient string, the style sheet's icon URLs and its replaced
 * colour names, the bundled Chivo font files, and what apply does to the application's font,
 * palette and style sheet. The cases that call apply use ThemeTest. Its fields copy the
 * application's font, palette and style sheet when the case is built, and its destructor puts them
 * back, so the next case starts from the same state.
 */
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/theme.h"
#include "core/paths.h"

using namespace lumora;

namespace {

// Restores the application's font, palette and style sheet after a case.
struct ThemeTest : ::testing::Test {
    // Member initialisers run before the test body, so these copies hold the state from before
    // apply.
    QFont font = QApplication::font();
    QPalette palette = QApplication::palette();
    QString sheet = qApp->styleSheet();
    ~ThemeTest() override
    {
        QApplication::setFont(font);
        QApplication::setPalette(palette);
        qApp->setStyleSheet(sheet);
    }
};

} // namespace

TEST(Theme, PrismGradientHasFiveEvenStops)
{
    // Five stops spaced 0.25 apart, each position written with two decimals.
    EXPECT_EQ(
        theme::prism_gradient(),
        "qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0.00 #ff4b28, stop:0.25 #ffab4d, stop:0.50 #6ee7a0, "
        "stop:0.75 #5ab9ff, stop:1.00 #a78bfa)");
}

TEST(Theme, StyleSheetRefersToExistingIconsByAbsoluteForwardSlashPaths)
{
    const QString sheet = theme::stylesheet();
    for (const char* icon : {"chevron-down.svg", "switch-off.svg", "switch-on.svg", "switch-disabled.svg"}) {
        const QString path = QDir::fromNativeSeparators(paths::icon_path(QString::fromLatin1(icon)));
        // Each icon must appear quoted inside url("..."), so the whole path has to match, not just
        // a part of it.
        EXPECT_TRUE(sheet.contains("url(\"" + path + "\")")) << icon;
        EXPECT_TRUE(QFile::exists(path)) << icon;
        EXPECT_TRUE(QDir::isAbsolutePath(path));
        EXPECT_FALSE(path.contains('\\'));
    }
    // Every colour name was replaced by its value.
    EXPECT_FALSE(sheet.contains('@')) << sheet.toStdString();
    EXPECT_TRUE(sheet.contains("QFrame#prism { background: qlineargradient("));
}

TEST(Theme, ShippedFontFilesAreTheChivoFamily)
{
    for (const char* file : palette::FONT_FILES) {
        // addApplicationFont returns -1 for a file it cannot load, and the ASSERT then ends the
        // case.
        const int id = QFontDatabase::addApplicationFont(QDir(theme::fonts_dir()).filePath(file));
        ASSERT_NE(id, -1) << file;
        EXPECT_EQ(QFontDatabase::applicationFontFamilies(id), QStringList{"Chivo"}) << file;
    }
    EXPECT_TRUE(QFile::exists(QDir(theme::fonts_dir()).filePath("OFL.txt")));
}

TEST_F(ThemeTest, OnlyTheBoldFileMakesChivoTheApplicationFont)
{
    QTemporaryDir folder;
    ASSERT_TRUE(
        QFile::copy(QDir(theme::fonts_dir()).filePath("Chivo-Bold.ttf"), folder.filePath("Chivo-Bold.ttf")));
    EXPECT_TRUE(theme::load_fonts(folder.path()));
    theme::apply(*qApp, folder.path());
    EXPECT_EQ(QApplication::font().family(), "Chivo");
    EXPECT_EQ(QApplication::font().pointSize(), 9);
}

TEST_F(ThemeTest, WithoutFontsTheFontStaysAndPaletteAndSheetAreSetAllTheSame)
{
    QTemporaryDir folder;
    // The file has a font's name but text content, so the folder exists yet has no font that
    // loads.
    QFile junk(folder.filePath("Chivo-Regular.ttf"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a font");
    junk.close();
    const QFont before = QApplication::font();
    // A folder that does not exist also gives false.
    EXPECT_FALSE(theme::load_fonts(folder.filePath("missing")));
    EXPECT_FALSE(theme::load_fonts(folder.path())); // a file the font database rejects
    theme::apply(*qApp, folder.filePath("missing"));
    EXPECT_EQ(QApplication::font(), before);
    // Even though no font loaded, apply still sets the palette and the style sheet.
    EXPECT_EQ(QApplication::palette().color(QPalette::PlaceholderText), QColor(palette::PLACEHOLDER));
    EXPECT_EQ(QApplication::palette().color(QPalette::Link), QColor(palette::SAFELIGHT));
    EXPECT_EQ(qApp->styleSheet(), theme::stylesheet());
}

TEST_F(ThemeTest, StatusColourFollowsItsStateAfterRepolish)
{
    theme::apply(*qApp, QStringLiteral("/nonexistent"));
    QLabel status("Hochgeladen.");
    status.setObjectName("status");
    status.setProperty("state", "ok");
    // The first polish matches the sheet's rule for state "ok".
    status.ensurePolished();
    EXPECT_EQ(status.palette().color(QPalette::WindowText), QColor(palette::SAFELIGHT));
    status.setProperty("state", "error");
    // The label is repolished so the style sheet is matched again against the new state value.
    theme::repolish(&status);
    EXPECT_EQ(status.palette().color(QPalette::WindowText), QColor(palette::DANGER_TEXT));
}
