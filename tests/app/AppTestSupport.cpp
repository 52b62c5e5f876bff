#include "AppTestSupport.h"

#include "base/MainBundle.h"

#include <QApplication>
#include <QDir>

#include <gtest/gtest.h>

void ensureWidgetApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "tessaly-app-tests";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv); // kept for the whole test program
    MainBundle::setStringTable(QStringLiteral(TESSALY_APP_STRINGS));
}

QString galleryFolder()
{
    const QString folder = QStringLiteral(TESSALY_GALLERY_DIR);
    QDir().mkpath(folder);
    return folder;
}

namespace {
// Widgets need the application before anything else makes a plain core application.
class WidgetEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ensureWidgetApplication(); }
};

[[maybe_unused]] ::testing::Environment *const environment
    = ::testing::AddGlobalTestEnvironment(new WidgetEnvironment);
} // namespace
