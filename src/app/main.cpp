// Marovel: configures a serial hub from one dialog window.
#include <QApplication>
#include <cstdio>
#include <string>

#include "app/display_check.h"
#include "app/marovel_app.h"

int main(int argc, char** argv) {
    const std::string problem = marovel::FindDisplayProblem(argc, argv);
    if (!problem.empty()) {
        std::fprintf(stderr, "marovel: cannot open a display (%s); run it in a desktop session\n",
                     problem.c_str());
        return 1;
    }
    QApplication application(argc, argv);
    marovel::PrepareApplication();

    marovel::CMarovelApp app;
    app.InitInstance();
    return 0;
}
