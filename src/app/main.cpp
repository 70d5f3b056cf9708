#include "app/AppStart.h"

int main(int argc, char *argv[])
{
    return RunKestrin(argc, argv);
}
