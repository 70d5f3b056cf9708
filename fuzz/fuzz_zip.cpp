// Hostile bytes as a backup archive. ExtractArchive either refuses them with a KError or extracts them; either way
// nothing may appear outside the destination, and a refusal leaves the destination exactly as it was and hands
// back no file.
#include "env/KError.h"
#include "store/ZipArchive.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

QStringList entriesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QTemporaryDir dir;
    const QString archive = dir.filePath(u"input.zip"_s);
    const QString work = dir.filePath(u"work"_s);
    const QString destination = work + u"/dest"_s;
    writeAll(archive, QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    // Both ways of extracting: every file written, and the top-level files kept in memory.
    for (const bool inMemory : {false, true}) {
        QDir(work).removeRecursively();
        QDir().mkpath(destination);
        writeAll(destination + u"/Folders.ccds"_s, "old");

        QHash<QString, QByteArray> topLevel;
        bool refused = false;
        try {
            ExtractArchive(archive, destination, {64, 1 << 20}, inMemory ? &topLevel : nullptr);
        } catch (const KError &) {
            refused = true;
        }

        if (entriesIn(dir.path()) != QStringList{u"input.zip"_s, u"work"_s}
            || entriesIn(work) != QStringList{u"dest"_s})
            std::abort();
        if (refused
            && (entriesIn(destination) != QStringList{u"Folders.ccds"_s}
                || readAll(destination + u"/Folders.ccds"_s) != "old" || !topLevel.isEmpty()))
            std::abort();
        for (auto it = topLevel.cbegin(); it != topLevel.cend(); ++it) {
            if (it.key().contains(u'/') || it.key().isEmpty())
                std::abort();
        }
    }
    return 0;
}
