#include "app/AppStart.h"
#include "env/UConfig.h"

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    // Answered before Qt starts: no window, no display and no data folder are needed to say what the program is.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("kestrin %s\n", qPrintable(ProgramVersion()));
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("usage: kestrin [-datadir DIR] [-docsdir DIR] [-filesdir [DIR]] [-syncpeers HOST,...]\n"
                        "       kestrin --help | --version\n");
            return 0;
        }
    }
    return RunKestrin(argc, argv);
}
