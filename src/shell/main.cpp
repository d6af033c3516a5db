// qrnsp: the gateway server's main program.

#include <cstring>
#include <exception>

#include <QCoreApplication>

#include "platform/os.h"
#include "shell/appglobals.h"
#include "shell/headlessapp.h"

int main(int argc, char* argv[]) {
    platform::BlockStopSignals();
    bool headless = !platform::HaveDisplay();
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--headless") == 0) headless = true;
    (void)headless;  // the windows come with the desktop; until then both runs are headless

    InitProcess(platform::ProgramDir());
    QCoreApplication app(argc, argv);
    try {
        InitAppGlobals();
    } catch (const std::exception&) {
        return 1;
    }
    THeadlessApp body;
    return body.Run();
}
