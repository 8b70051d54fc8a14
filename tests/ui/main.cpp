// The GUI tests share one QApplication. Without a display they run on Qt's
// offscreen platform (CTest sets it; a plain run of the program does too).

#include "MainUnit.h"

#include <QApplication>
#include <QFont>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef TAVRIN_TEST_FONT_DIR
    if (qEnvironmentVariableIsEmpty("QT_QPA_FONTDIR"))
        qputenv("QT_QPA_FONTDIR", TAVRIN_TEST_FONT_DIR);
#endif
    QApplication app(argc, argv);
#ifdef _WIN32
    // Qt's offscreen platform on Windows knows only the fonts in
    // QT_QPA_FONTDIR (the DejaVu fonts, above) and none of Windows' own
    // names: the default "MS Shell Dlg 2" would fall back to the first family
    // found. The windows get DejaVu Sans, as under Linux's fontconfig.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        QFont font = QApplication::font();
        font.setFamily(QStringLiteral("DejaVu Sans"));
        QApplication::setFont(font);
    }
#endif
    // Loading a project opens no Recordings window, which would read levels
    // into the user's cache while the tests move files; the tests of that
    // window open it themselves.
    tavrin::ui::TForm1::OpenRecordingsOnLoad = false;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
