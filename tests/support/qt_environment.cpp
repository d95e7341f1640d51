// One QApplication for the whole test program, on the offscreen platform
// unless the caller chose another (gtest_main provides main()).
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "toolkit/qt/qt_dialog_window.h"

namespace {

class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        m_application = std::make_unique<QApplication>(m_argc, m_argv);
        // As the program does: its name, and no display name added to titles.
        QApplication::setApplicationName(QStringLiteral("marovel"));
        marovel::PrepareQtApplication();
    }
    void TearDown() override { m_application.reset(); }

private:
    char m_name[16] = "qt_window_tests";
    char* m_argv[2] = {m_name, nullptr};
    int m_argc = 1;
    std::unique_ptr<QApplication> m_application;
};

[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace
