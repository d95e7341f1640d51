// Marovel: configures a serial hub from one dialog window.
#include <QApplication>
#include <cstdio>
#include <memory>

#include "app/display_check.h"
#include "app/marovel_app.h"

int main(int argc, char** argv) {
    auto check = std::make_unique<marovel::DisplayCheck>(argc, argv);
    if (!check->Problem().empty()) {
        std::fprintf(stderr, "marovel: cannot open a display (%s); run it in a desktop session\n",
                     check->Problem().c_str());
        return 1;
    }
    QApplication application(argc, argv);
    check.reset();  // Qt has its own connection now
    marovel::PrepareApplication();

    marovel::CMarovelApp app;
    app.InitInstance();
    return 0;
}
