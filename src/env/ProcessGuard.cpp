#include "env/ProcessGuard.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

void guardProcess()
{
    ::umask(S_IRWXG | S_IRWXO);
#ifndef KESTRIN_SANITIZED
    // The sanitizers' leak check traces the process itself, which a non-dumpable process refuses.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

void guardDataFolder(const QString &folder)
{
    if (QFileInfo(folder).isDir())
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}
