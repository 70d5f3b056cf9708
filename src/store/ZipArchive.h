#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

// The ZIP primitives of the backup archives. Every failure is a KError naming the archive and the reason.

// Bounds on what one extraction may unpack; an archive beyond them is refused before anything is written.
struct ExtractLimits
{
    qint64 maxMembers = 10'000;
    qint64 maxTotalBytes = qint64(2) * 1024 * 1024 * 1024;
};

// Writes every file under `folder`, recursively, as a Deflate member named by its path relative to `folder` with "/"
// between directory names. The archive appears at `archivePath` only when it is complete; a file already there is
// replaced only then. A file whose name ExtractArchive would refuse fails the call, so no archive is written that
// could not be restored.
void ZipDirectory(const QString &folder, const QString &archivePath);
// The same for the named files of `folder` only (paths relative to it).
void ZipFiles(const QString &folder, const QStringList &names, const QString &archivePath);

// Extracts every member into `destination` (created when missing), creating the folders member paths need and
// replacing existing files. All or nothing: the members are checked first (names, kinds, count, declared sizes), then
// unpacked into a staging folder inside `destination` while their CRCs and the bytes actually decompressed are
// checked, and only then moved into place (only a system error during those renames could leave some files replaced).
// Nothing is ever written outside `destination`.
void ExtractArchive(const QString &archivePath, const QString &destination, const ExtractLimits &limits = {});

// Reads the files `names` from the archive's top level into memory and writes nothing. Every member is checked first
// as by ExtractArchive, and a named file declared larger than maxFileBytes is refused before any is read; the
// memory taken grows with the bytes that really arrive. Other members are not read: their paths come back in
// `skipped`. While a named file is read, arrived (when given) is told that the first `ready` of its `total` bytes at
// `bytes` are there; the pointer is good for that call only. Its CRC is known only at the end: until
// ReadArchiveFiles returns, what arrived may still be refused.
using ArrivalObserver = std::function<void(const QString &name, const char *bytes, qsizetype ready, qsizetype total)>;
struct ArchiveFiles
{
    QHash<QString, QByteArray> files;
    QStringList skipped;
};
ArchiveFiles ReadArchiveFiles(const QString &archivePath, const QStringList &names, qint64 maxFileBytes,
                              const ArrivalObserver &arrived = {}, const ExtractLimits &limits = {});

// The member names in archive order.
QStringList ArchiveMembers(const QString &archivePath);
