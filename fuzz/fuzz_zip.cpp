// Hostile bytes as a backup archive. extractArchive either refuses them with a KError or extracts them; either way
// nothing may appear outside the destination, and a refusal leaves the destination exactly as it was.
// readArchiveFiles hands back only the files it was asked for and writes nothing.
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
    QDir(work).removeRecursively();
    QDir().mkpath(destination);
    writeAll(destination + u"/Folders.ccds"_s, "old");
    bool refused = false;
    try {
        extractArchive(archive, destination, {64, 1 << 20});
    } catch (const KError &) {
        refused = true;
    }
    if (entriesIn(dir.path()) != QStringList{u"input.zip"_s, u"work"_s} || entriesIn(work) != QStringList{u"dest"_s})
        std::abort();
    if (refused
        && (entriesIn(destination) != QStringList{u"Folders.ccds"_s}
            || readAll(destination + u"/Folders.ccds"_s) != "old"))
        std::abort();

    // Read into memory, only the named top-level files come back, and nothing is written anywhere.
    const QStringList names{u"Folders.ccds"_s, u"Values.ccds"_s};
    try {
        const ArchiveFiles read = readArchiveFiles(archive, names, 1 << 20, {}, {64, 1 << 20});
        for (auto it = read.files.cbegin(); it != read.files.cend(); ++it) {
            if (!names.contains(it.key()))
                std::abort();
        }
    } catch (const KError &) {
        // A refusal is as good an answer as the files.
    }
    if (entriesIn(dir.path()) != QStringList{u"input.zip"_s, u"work"_s})
        std::abort();
    return 0;
}
