#include "app/shell/AppStart.h"
#include "env/AppConfig.h"

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    // Answered before Qt starts: no window, no display and no data folder are needed to say what the program is.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("kestrin %s\n", qPrintable(programVersion()));
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("usage: kestrin [-datadir DIR] [-docsdir DIR] [-filesdir [DIR]] [-syncpeers HOST,...]\n"
                        "       kestrin --help | --version\n");
            return 0;
        }
    }
    return runKestrin(argc, argv);
}
