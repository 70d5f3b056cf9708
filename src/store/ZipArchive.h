#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <utility>

// The ZIP primitives of the backup archives. Every failure is a KError naming the archive and the reason.

// Bounds on what one extraction may unpack; an archive beyond them is refused before anything is written.
struct ExtractLimits
{
    qint64 maxMembers = 10'000;
    qint64 maxTotalBytes = qint64(2) * 1024 * 1024 * 1024;
    // The files asked for are enciphered, which deflate cannot shrink: one that declares more bytes than it takes in
    // the archive (beyond a little slack) is refused before any is read, however large it claims to be.
    bool incompressible = false;
};

// Writes every file under `folder`, recursively, as a Deflate member named by its path relative to `folder` with "/"
// between directory names. The archive appears at `archivePath` only when it is complete; a file already there is
// replaced only then. A file whose name extractArchive would refuse fails the call, so no archive is written that
// could not be restored.
void zipDirectory(const QString &folder, const QString &archivePath);
// The same for the named files of `folder` only (paths relative to it).
void zipFiles(const QString &folder, const QStringList &names, const QString &archivePath);

// Writes files held in memory (name, bytes) as the Deflate members of an archive at archivePath, as zipFiles does.
using MemoryFiles = QList<std::pair<QString, QByteArray>>;
void zipMemoryFiles(const MemoryFiles &files, const QString &archivePath);

// Extracts every member into `destination` (created when missing), creating the folders member paths need and
// replacing existing files. All or nothing: the members are checked first (names, kinds, count, declared sizes), then
// unpacked into a staging folder inside `destination` while their CRCs and the bytes actually decompressed are
// checked, and only then moved into place (only a system error during those renames could leave some files replaced).
// Nothing is ever written outside `destination`.
void extractArchive(const QString &archivePath, const QString &destination, const ExtractLimits &limits = {});

// Reads the files `names` from the archive's top level into memory and writes nothing. Every member is checked first
// as by extractArchive, and a named file declared larger than maxFileBytes is refused before any is read; the
// memory taken grows with the bytes that really arrive. When startsWell is given, it is asked about the first
// kHeadBytes of every named file (all of a shorter one) before any is read whole, so that a small archive that
// unpacks into a large file of the wrong kind costs no more than its first bytes. Other members are not read: their
// paths come back in `skipped`.
inline constexpr qsizetype kHeadBytes = 8;
using HeadCheck = std::function<bool(QByteArrayView head)>;
struct ArchiveFiles
{
    QHash<QString, QByteArray> files;
    QStringList skipped;
};
ArchiveFiles readArchiveFiles(const QString &archivePath, const QStringList &names, qint64 maxFileBytes,
                              const HeadCheck &startsWell = {}, const ExtractLimits &limits = {});

// The same for an archive held in memory, named archiveName in messages.
ArchiveFiles readArchiveBytes(const QByteArray &bytes, const QString &archiveName, const QStringList &names,
                              qint64 maxFileBytes, const HeadCheck &startsWell = {}, const ExtractLimits &limits = {});
// An archive of files held in memory, made in memory.
QByteArray zipToBytes(const MemoryFiles &files);

// The member names in archive order.
QStringList archiveMembers(const QString &archivePath);
QStringList archiveMembers(const QByteArray &bytes, const QString &archiveName);
