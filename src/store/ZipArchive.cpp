#include "store/ZipArchive.h"

#include "env/FileAccess.h"
#include "env/HugePages.h"
#include "env/KError.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace {

// Enciphered table files are random bytes that no level compresses; the fastest level keeps Deflate at least cost.
constexpr zip_uint32_t kDeflateLevel = 1;
constexpr qint64 kCopyChunk = 1 << 20;
// ZIP_CHECKCONS is left out: it refuses sound archives whose members were streamed with data descriptors. Every
// member's name, kind and declared size are checked here instead, and its CRC and size as it is decompressed.
constexpr int kReadFlags = ZIP_RDONLY;

KError writeFailure(const QString &archivePath, const QString &reason)
{
    return KError(QStringLiteral("Cannot write the archive \"%1\": %2").arg(archivePath, reason),
                  QStringLiteral("EWriteBK"));
}

KError extractFailure(const QString &archivePath, const QString &reason)
{
    return KError(QStringLiteral("Cannot extract the archive \"%1\": %2").arg(archivePath, reason),
                  QStringLiteral("EReadBK"), {QFileInfo(archivePath).fileName()});
}

KError readFailure(const QString &archivePath, const QString &reason)
{
    return KError(QStringLiteral("Cannot read the archive \"%1\": %2").arg(archivePath, reason),
                  QStringLiteral("EReadBK"), {QFileInfo(archivePath).fileName()});
}

struct ZipDiscard
{
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose
{
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileClose>;

QString libzipText(zip_t *archive)
{
    return QString::fromLocal8Bit(zip_strerror(archive));
}

// Opens an archive on the source that makeSource makes (with the error it fills); why takes the reason of a failure.
template<typename MakeSource>
ZipPtr openOn(MakeSource makeSource, int flags, QString &why)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = makeSource(&error);
    zip_t *archive = source ? zip_open_from_source(source, flags, &error) : nullptr;
    if (!archive) {
        if (source)
            zip_source_free(source);
        why = QString::fromLocal8Bit(zip_error_strerror(&error));
    }
    zip_error_fini(&error);
    return ZipPtr(archive);
}

// Opens through a file source rather than zip_open, whose bare error code loses the system's reason.
ZipPtr openArchive(const QString &path, int flags, QString &why)
{
    return openOn(
        [&path](zip_error_t *error) {
            return zip_source_file_create(QFile::encodeName(path).constData(), 0, 0, error);
        },
        flags, why);
}

// An archive held in memory; the bytes must outlive it.
ZipPtr openArchiveBytes(const QByteArray &bytes, QString &why)
{
    return openOn(
        [&bytes](zip_error_t *error) {
            return zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, error);
        },
        kReadFlags, why);
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A name as it may appear in a message: control characters would garble the text a user reads.
QString shown(QString name)
{
    for (QChar &c : name)
        if (c.category() == QChar::Other_Control)
            c = QChar::ReplacementCharacter;
    return name;
}

// Why a member name cannot become a path inside the destination, or an empty text when it can. A folder member's
// name ends with one "/".
QString nameProblem(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("a member has an empty name");
    if (std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.category() == QChar::Other_Control; }))
        return QStringLiteral("the member \"%1\" holds a control character").arg(shown(name));
    if (name.startsWith(u'/'))
        return QStringLiteral("the member \"%1\" has an absolute path").arg(name);
    if (name.contains(u'\\'))
        return QStringLiteral("the member \"%1\" holds a backslash").arg(name);
    if (name.size() >= 2 && name.at(1) == u':' && name.at(0).isLetter() && name.at(0).unicode() < 128)
        return QStringLiteral("the member \"%1\" starts with a drive letter").arg(name);
    const QString path = name.endsWith(u'/') ? name.chopped(1) : name;
    for (const QString &part : path.split(u'/')) {
        if (part.isEmpty())
            return QStringLiteral("the member \"%1\" holds an empty path component").arg(name);
        if (part == u"." || part == u"..")
            return QStringLiteral("the member \"%1\" holds the path component \"%2\"").arg(name, part);
    }
    return {};
}

struct Member
{
    zip_uint64_t index;
    QString path; // relative path, without the trailing "/" of a folder member
    bool isFolder;
    zip_uint64_t size;
    zip_uint64_t compressedSize;
};

// One member's name and kind.
Member checkedMember(zip_t *archive, zip_uint64_t index, const QString &archivePath)
{
    const auto refuse = [&](const QString &reason) { return extractFailure(archivePath, reason); };
    zip_stat_t stat;
    if (zip_stat_index(archive, index, 0, &stat) != 0)
        throw refuse(libzipText(archive));
    if ((stat.valid & (ZIP_STAT_NAME | ZIP_STAT_SIZE)) != (ZIP_STAT_NAME | ZIP_STAT_SIZE))
        throw refuse(QStringLiteral("the member %1 has no name or size").arg(index));
    const QString name = QString::fromUtf8(stat.name);
    // libzip reads a name that is not UTF-8 as code page 437, which turns control characters into symbols: they are
    // looked for in the name as stored.
    const char *rawName = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (!rawName)
        throw refuse(libzipText(archive));
    if (std::any_of(rawName, rawName + std::strlen(rawName), [](char c) { return quint8(c) < 0x20 || c == 0x7f; }))
        throw refuse(QStringLiteral("the member \"%1\" holds a control character").arg(shown(name)));
    if (const QString problem = nameProblem(name); !problem.isEmpty())
        throw refuse(problem);

    const bool isFolder = name.endsWith(u'/');
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        throw refuse(libzipText(archive));
    // The Unix mode sits in the upper half whatever host system the entry names: several tools write it there.
    const zip_uint32_t type = (attributes >> 16) & S_IFMT;
    if (type == S_IFLNK)
        throw refuse(QStringLiteral("the member \"%1\" is a link").arg(name));
    if ((type != 0 && type != (isFolder ? S_IFDIR : S_IFREG)) || (isFolder && stat.size != 0))
        throw refuse(QStringLiteral("the member \"%1\" is not a regular file").arg(name));
    const zip_uint64_t compressed = (stat.valid & ZIP_STAT_COMP_SIZE) ? stat.comp_size : stat.size;
    return Member{index, isFolder ? name.chopped(1) : name, isFolder, stat.size, compressed};
}

// Every member, checked before anything is written: names, kinds, count, declared sizes.
QList<Member> checkedMembers(zip_t *archive, const QString &archivePath, const ExtractLimits &limits)
{
    const auto refuse = [&](const QString &reason) { return extractFailure(archivePath, reason); };
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count > limits.maxMembers)
        throw refuse(QStringLiteral("it holds %1 members; at most %2 are allowed").arg(count).arg(limits.maxMembers));

    QList<Member> members;
    QSet<QString> seen;
    qint64 total = 0;
    for (zip_uint64_t index = 0; index < zip_uint64_t(count); ++index) {
        const Member member = checkedMember(archive, index, archivePath);
        if (seen.contains(member.path))
            throw refuse(QStringLiteral("it holds the member \"%1\" twice").arg(member.path));
        seen.insert(member.path);
        if (member.size > quint64(limits.maxTotalBytes - total))
            throw refuse(QStringLiteral("its members hold more than %1 bytes").arg(limits.maxTotalBytes));
        total += qint64(member.size);
        members << member;
    }
    return members;
}

bool liesInside(const QString &canonical, const QString &root)
{
    return !canonical.isEmpty()
           && (canonical == root || canonical.startsWith(root.endsWith(u'/') ? root : root + u'/'));
}

// Why a member cannot take its place under the canonical root, or an empty text when it can. The deepest existing
// path on the way resolves every link above it, so checking it alone keeps the member inside the root.
QString placementProblem(const QString &root, const Member &member)
{
    const QString target = joinPath(root, member.path);
    QFileInfo existing(target);
    while (!existing.exists() && !existing.isSymLink())
        existing.setFile(existing.path());
    if (!liesInside(existing.canonicalFilePath(), root))
        return QStringLiteral("the member \"%1\" would be written outside the destination").arg(member.path);
    const bool wantFolder = member.isFolder || existing.filePath() != target;
    if (existing.isDir() != wantFolder)
        return QStringLiteral("the member \"%1\" cannot be placed: \"%2\" is in the way")
            .arg(member.path, existing.filePath());
    return {};
}

void makeFolder(const QString &path, const QString &archivePath)
{
    if (!QDir().mkpath(path))
        throw extractFailure(archivePath, QStringLiteral("the folder \"%1\" cannot be created").arg(path));
}

// Decompresses one member, counting the bytes that actually come out: a header may lie about the size. Each piece
// is read to room(count), which says where the bytes from that offset go and how many fit there, and then handed to
// taken(piece, size).
template<typename Room, typename Taken>
void readMember(zip_t *archive, const Member &member, const QString &archivePath, Room room, Taken taken)
{
    const auto refuse = [&](const QString &reason) { return extractFailure(archivePath, reason); };
    const ZipFilePtr in(zip_fopen_index(archive, member.index, 0));
    if (!in)
        throw refuse(QStringLiteral("the member \"%1\" cannot be read: %2").arg(member.path, libzipText(archive)));
    zip_uint64_t count = 0;
    for (;;) {
        // One byte beyond the declared size is enough to tell that the member holds more; reading on to the end is
        // what makes libzip check the CRC.
        const auto [at, space] = room(count);
        const zip_uint64_t wanted = std::min<zip_uint64_t>(space, member.size - count + 1);
        const zip_int64_t got = zip_fread(in.get(), at, wanted);
        if (got < 0)
            throw refuse(QStringLiteral("the member \"%1\" cannot be read: %2")
                             .arg(member.path, QString::fromLocal8Bit(zip_file_strerror(in.get()))));
        if (got == 0)
            break;
        count += zip_uint64_t(got);
        if (count > member.size)
            throw refuse(
                QStringLiteral("the member \"%1\" holds more bytes than its header declares").arg(member.path));
        taken(at, got);
    }
    if (count != member.size)
        throw refuse(QStringLiteral("the member \"%1\" holds fewer bytes than its header declares").arg(member.path));
}

void unpackMember(zip_t *archive, const Member &member, const QString &target, QByteArray &buffer,
                  const QString &archivePath)
{
    const auto refuse = [&](const QString &reason) { return extractFailure(archivePath, reason); };
    makeFolder(QFileInfo(target).path(), archivePath);
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw refuse(QStringLiteral("the file \"%1\" cannot be written: %2").arg(target, out.errorString()));
    readMember(
        archive, member, archivePath,
        [&](zip_uint64_t) {
            return std::pair{buffer.data(), zip_uint64_t(buffer.size())};
        },
        [&](const char *piece, zip_int64_t size) {
            if (out.write(piece, size) != size)
                throw refuse(QStringLiteral("the file \"%1\" cannot be written: %2").arg(target, out.errorString()));
        });
    out.close();
    if (out.error() != QFileDevice::NoError)
        throw refuse(QStringLiteral("the file \"%1\" cannot be written: %2").arg(target, out.errorString()));
}

QByteArray memberBytes(zip_t *archive, const Member &member, const QString &archivePath)
{
    // Room for one byte more than declared, to tell a member that holds more. The room is taken at once but left
    // untouched: the system gives it memory only as bytes arrive, so a header claiming a large size costs only the
    // bytes that really come, and nothing is copied as the member grows.
    QByteArray bytes = HugePages::uninitialized(qsizetype(member.size + 1));
    readMember(
        archive, member, archivePath,
        [&](zip_uint64_t count) {
            return std::pair{bytes.data() + count, zip_uint64_t(bytes.size()) - count};
        },
        [](const char *, zip_int64_t) {});
    bytes.truncate(qsizetype(member.size));
    return bytes;
}

// The first kHeadBytes of a member, or all of a shorter one; its CRC is checked when it is read whole.
QByteArray memberHead(zip_t *archive, const Member &member, const QString &archivePath)
{
    const auto refuse = [&](const QString &reason) { return extractFailure(archivePath, reason); };
    const ZipFilePtr in(zip_fopen_index(archive, member.index, 0));
    if (!in)
        throw refuse(QStringLiteral("the member \"%1\" cannot be read: %2").arg(member.path, libzipText(archive)));
    QByteArray head(qsizetype(std::min<zip_uint64_t>(member.size, kHeadBytes)), Qt::Uninitialized);
    qsizetype count = 0;
    while (count < head.size()) {
        const zip_int64_t got = zip_fread(in.get(), head.data() + count, zip_uint64_t(head.size() - count));
        if (got < 0)
            throw refuse(QStringLiteral("the member \"%1\" cannot be read: %2")
                             .arg(member.path, QString::fromLocal8Bit(zip_file_strerror(in.get()))));
        if (got == 0)
            throw refuse(
                QStringLiteral("the member \"%1\" holds fewer bytes than its header declares").arg(member.path));
        count += qsizetype(got);
    }
    return head;
}

bool atTopLevel(const Member &member)
{
    return !member.isFolder && !member.path.contains(u'/');
}

void unpackInto(zip_t *archive, const QList<Member> &members, const QString &destination, const QString &archivePath)
{
    const QString root = QFileInfo(destination).canonicalFilePath();
    for (const Member &member : members)
        if (const QString problem = placementProblem(root, member); !problem.isEmpty())
            throw extractFailure(archivePath, problem);

    // Every member is unpacked and verified beside the destination's files before the first of them is replaced; the
    // staging folder goes with whatever it holds when anything fails.
    const QTemporaryDir staging(joinPath(root, QStringLiteral(".unzip-XXXXXX")));
    if (!staging.isValid())
        throw extractFailure(
            archivePath,
            QStringLiteral("the folder \"%1\" cannot be created: %2").arg(staging.path(), staging.errorString()));
    QByteArray buffer(kCopyChunk, Qt::Uninitialized);
    for (const Member &member : members) {
        if (!member.isFolder)
            unpackMember(archive, member, joinPath(staging.path(), member.path), buffer, archivePath);
    }

    for (const Member &member : members) {
        const QString target = joinPath(root, member.path);
        if (member.isFolder) {
            makeFolder(target, archivePath);
            continue;
        }
        makeFolder(QFileInfo(target).path(), archivePath);
        const QString staged = joinPath(staging.path(), member.path);
        if (std::rename(QFile::encodeName(staged).constData(), QFile::encodeName(target).constData()) != 0)
            throw extractFailure(archivePath,
                                 QStringLiteral("the file \"%1\" cannot be written: %2").arg(target, systemError()));
    }
}

// Relative paths of every file under folder, in a stable order. Links to folders are not followed.
QStringList filesUnder(const QString &folder)
{
    const QDir root(folder);
    QStringList names;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        names << root.relativeFilePath(it.next());
    std::sort(names.begin(), names.end());
    return names;
}

// Adds source as the Deflate member `name`; the archive takes the source, also when adding fails.
void addMember(zip_t *archive, zip_source_t *source, const QString &name, const QString &archiveName)
{
    const zip_int64_t index = source ? zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
        if (source)
            zip_source_free(source);
        throw writeFailure(archiveName, libzipText(archive));
    }
    if (zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, kDeflateLevel) != 0)
        throw writeFailure(archiveName, libzipText(archive));
}

// The bytes stay where they are until zip_close has written them.
void addMemoryMembers(zip_t *archive, const MemoryFiles &files, const QString &archiveName)
{
    for (const auto &[name, bytes] : files)
        addMember(archive, zip_source_buffer(archive, bytes.constData(), zip_uint64_t(bytes.size()), 0), name,
                  archiveName);
}

// zip_close writes a temporary file beside archivePath and renames it into place; on failure it removes that file and
// whatever stood at archivePath stays as it was.
void closeWritten(ZipPtr archive, const QString &archivePath)
{
    if (zip_close(archive.get()) != 0)
        throw writeFailure(archivePath, libzipText(archive.get()));
    archive.release();
    // libzip does not sync what it wrote: a backup must survive a power loss like the files it holds.
    QFile written(archivePath);
    if (!written.open(QIODevice::ReadWrite))
        throw writeFailure(archivePath, written.errorString());
    try {
        syncFile(written, archivePath);
    } catch (const KError &) {
        written.remove();
        throw;
    }
    syncFolder(QFileInfo(archivePath).path());
}

} // namespace

void zipDirectory(const QString &folder, const QString &archivePath)
{
    if (!QFileInfo(folder).isDir())
        throw writeFailure(archivePath, QStringLiteral("the folder \"%1\" does not exist").arg(folder));
    zipFiles(folder, filesUnder(folder), archivePath);
}

namespace {

// Checks the members' names and opens a new archive at archivePath; nullptr when there are no members, and then the
// empty archive is already written (libzip writes no file for an archive without members).
ZipPtr startArchive(const QStringList &names, const QString &archivePath)
{
    for (const QString &name : names)
        if (const QString problem = nameProblem(name); !problem.isEmpty())
            throw writeFailure(archivePath, problem);
    if (names.isEmpty()) {
        writeFileAtomic(archivePath, QByteArrayLiteral("PK\x05\x06") + QByteArray(18, '\0'));
        return nullptr;
    }
    QString why;
    ZipPtr archive = openArchive(archivePath, ZIP_CREATE | ZIP_TRUNCATE, why);
    if (!archive)
        throw writeFailure(archivePath, why);
    return archive;
}

} // namespace

void zipFiles(const QString &folder, const QStringList &names, const QString &archivePath)
{
    ZipPtr archive = startArchive(names, archivePath);
    if (!archive)
        return;
    const QDir root(folder);
    for (const QString &name : names)
        addMember(archive.get(),
                  zip_source_file(archive.get(), QFile::encodeName(root.filePath(name)).constData(), 0, 0), name,
                  archivePath);
    closeWritten(std::move(archive), archivePath);
}

void zipMemoryFiles(const MemoryFiles &files, const QString &archivePath)
{
    QStringList names;
    for (const auto &file : files)
        names << file.first;
    ZipPtr archive = startArchive(names, archivePath);
    if (!archive)
        return;
    addMemoryMembers(archive.get(), files, archivePath);
    closeWritten(std::move(archive), archivePath);
}

namespace {

ArchiveFiles readFilesOf(const ZipPtr &archive, const QString &archivePath, const QStringList &names,
                         qint64 maxFileBytes, const HeadCheck &startsWell, const ExtractLimits &limits)
{
    QList<Member> wanted;
    ArchiveFiles result;
    for (const Member &member : checkedMembers(archive.get(), archivePath, limits)) {
        if (!atTopLevel(member) || !names.contains(member.path)) {
            result.skipped << member.path;
            continue;
        }
        if (member.size > quint64(maxFileBytes))
            throw extractFailure(archivePath,
                                 QStringLiteral("the member \"%1\" declares %2 bytes; at most %3 are allowed")
                                     .arg(member.path)
                                     .arg(member.size)
                                     .arg(maxFileBytes));
        // Deflate adds a few bytes to every 16 KiB it cannot shrink; a small header may shrink a little.
        constexpr zip_uint64_t kSlack = 1024;
        if (limits.incompressible && member.size > member.compressedSize + member.compressedSize / 64 + kSlack)
            throw extractFailure(
                archivePath, QStringLiteral("the member \"%1\" unpacks to %2 bytes from %3: it is no enciphered file")
                                 .arg(member.path)
                                 .arg(member.size)
                                 .arg(member.compressedSize));
        wanted << member;
    }
    if (startsWell) {
        for (const Member &member : wanted) {
            if (!startsWell(memberHead(archive.get(), member, archivePath)))
                throw extractFailure(
                    archivePath,
                    QStringLiteral("the member \"%1\" is not a file of the kind expected").arg(member.path));
        }
    }
    for (const Member &member : wanted)
        result.files.insert(member.path, memberBytes(archive.get(), member, archivePath));
    return result;
}

} // namespace

ArchiveFiles readArchiveFiles(const QString &archivePath, const QStringList &names, qint64 maxFileBytes,
                              const HeadCheck &startsWell, const ExtractLimits &limits)
{
    QString why;
    const ZipPtr archive = openArchive(archivePath, kReadFlags, why);
    if (!archive)
        throw extractFailure(archivePath, why);
    return readFilesOf(archive, archivePath, names, maxFileBytes, startsWell, limits);
}

ArchiveFiles readArchiveBytes(const QByteArray &bytes, const QString &archiveName, const QStringList &names,
                              qint64 maxFileBytes, const HeadCheck &startsWell, const ExtractLimits &limits)
{
    QString why;
    const ZipPtr archive = openArchiveBytes(bytes, why);
    if (!archive)
        throw extractFailure(archiveName, why);
    return readFilesOf(archive, archiveName, names, maxFileBytes, startsWell, limits);
}

QByteArray zipToBytes(const MemoryFiles &files)
{
    const QString name = QStringLiteral("(archive in memory)");
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *target = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t *opened = target ? zip_open_from_source(target, ZIP_TRUNCATE, &error) : nullptr;
    const QString why = QString::fromLocal8Bit(zip_error_strerror(&error));
    zip_error_fini(&error);
    if (!opened) {
        if (target)
            zip_source_free(target);
        throw writeFailure(name, why);
    }
    // The buffer source outlives the archive: it holds what zip_close writes.
    zip_source_keep(target);
    const auto freeTarget = qScopeGuard([target] { zip_source_free(target); });
    ZipPtr archive(opened);
    addMemoryMembers(archive.get(), files, name);
    if (zip_close(archive.get()) != 0)
        throw writeFailure(name, libzipText(archive.get()));
    archive.release();
    zip_stat_t stat;
    if (zip_source_stat(target, &stat) != 0 || zip_source_open(target) != 0)
        throw writeFailure(name, QStringLiteral("the archive cannot be read back"));
    QByteArray result(qsizetype(stat.size), Qt::Uninitialized);
    const zip_int64_t got = zip_source_read(target, result.data(), stat.size);
    zip_source_close(target);
    if (got != zip_int64_t(stat.size))
        throw writeFailure(name, QStringLiteral("the archive cannot be read back"));
    return result;
}

void extractArchive(const QString &archivePath, const QString &destination, const ExtractLimits &limits)
{
    QString why;
    const ZipPtr archive = openArchive(archivePath, kReadFlags, why);
    if (!archive)
        throw extractFailure(archivePath, why);
    const QList<Member> members = checkedMembers(archive.get(), archivePath, limits);

    const bool existed = QFileInfo(destination).isDir();
    makeFolder(destination, archivePath);
    try {
        unpackInto(archive.get(), members, destination, archivePath);
    } catch (const KError &) {
        if (!existed)
            QDir().rmdir(destination);
        throw;
    }
}

namespace {

QStringList membersOf(zip_t *archive, const QString &archiveName)
{
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    QStringList names;
    for (zip_uint64_t index = 0; index < zip_uint64_t(count); ++index) {
        const char *name = zip_get_name(archive, index, 0);
        if (!name)
            throw readFailure(archiveName, libzipText(archive));
        names << QString::fromUtf8(name);
    }
    return names;
}

} // namespace

QStringList archiveMembers(const QString &archivePath)
{
    QString why;
    const ZipPtr archive = openArchive(archivePath, kReadFlags, why);
    if (!archive)
        throw readFailure(archivePath, why);
    return membersOf(archive.get(), archivePath);
}

QStringList archiveMembers(const QByteArray &bytes, const QString &archiveName)
{
    QString why;
    const ZipPtr archive = openArchiveBytes(bytes, why);
    if (!archive)
        throw readFailure(archiveName, why);
    return membersOf(archive.get(), archiveName);
}
