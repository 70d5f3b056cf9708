/*
 * Converts files between plain and stored forms: the legacy path uses the table-file key from the
 * configuration and needs no session, while the protected path opens a CliSession, checks the
 * owner and uses the session's store key. readStoreFile picks among the three forms by name and
 * content.
 */
#include "cli/FormatCommands.h"

#include "cipher/ProtectedFile.h"
#include "cipher/SecretBytes.h"
#include "cipher/TableFileCipher.h"
#include "cli/CliSession.h"
#include "env/AppConfig.h"
#include "env/FileAccess.h"
#include "env/KError.h"
#include "env/Translation.h"
#include "store/RecordStore.h"
#include "store/StoreKeys.h"
#include "store/TableFile.h"

#include <QFileInfo>

namespace {

// The stored format ends below 2^31 bytes.
constexpr qint64 kMaxFormatFile = (qint64(1) << 31) - 1;

QString formatUsage(const QString &command)
{
    return QStringLiteral("usage: kestrin-cli %1 [--legacy] IN OUT").arg(command);
}

// IN and OUT, and whether the old format was asked for.
struct FormatArgs
{
    QString in;
    QString out;
    bool legacy = false;
};

FormatArgs formatArgs(const QString &command, const QStringList &args)
{
    // --legacy counts only as the first of three arguments; "a --legacy b" is a usage error, and
    // IN and OUT are always the last two.
    const bool legacy = args.size() == 3 && args.first() == u"--legacy";
    if (args.size() != (legacy ? 3 : 2))
        throw CliUsageError(formatUsage(command));
    return {args.at(args.size() - 2), args.last(), legacy};
}

// The key that opens the protected format: the owner's password first.
const StoreKey &ownerKey(CliSession &session)
{
    session.checkOwner();
    // sessionKey is read after checkOwner; when it is still empty the store is reported as not
    // protected.
    if (!sessionKey())
        throw KError(translated(QStringLiteral("ENotProtected")));
    return *sessionKey();
}

// What a file named like the store's files holds, for the header of a file enciphered by hand.
ProtectedFile::Kind kindOfName(const QString &path)
{
    const QString base = QFileInfo(path).completeBaseName();
    if (base == u"Kestrin")
        return ProtectedFile::Kind::Settings;
    // A name is a table file when its enciphered path is among the store's table file names.
    if (RecordStore::tableFileNames().contains(encipheredTablePath(base)))
        return tableFileKind(base);
    throw CliUsageError(translated(QStringLiteral("EUnknownFileKind")).arg(path));
}

void encipherFile(const QStringList &args)
{
    const FormatArgs a = formatArgs(QStringLiteral("encipher"), args);
    // The legacy path reads and writes without a session, so it takes no lock and asks for no
    // password.
    if (a.legacy) {
        writeFileAtomic(a.out, encipherStored(readFileBounded(a.in, kMaxFormatFile - 8), appConfig.tableKey));
        return;
    }
    // The kind comes from OUT's name and is found before the session, so a wrong name fails before
    // the password is read.
    const ProtectedFile::Kind kind = kindOfName(a.out);
    CliSession session;
    const StoreKey &key = ownerKey(session);
    QByteArray plain = readFileBounded(a.in, kMaxFormatFile - 4096);
    const QByteArray stored = ProtectedFile::protect(plain, key, {kind, key.id, 0});
    // The plain bytes are wiped as soon as they are protected; only the stored form is written.
    wipeBytes(plain);
    writeFileAtomic(a.out, stored);
}

void decipherFile(const QStringList &args)
{
    const FormatArgs a = formatArgs(QStringLiteral("decipher"), args);
    if (a.legacy) {
        writeFileAtomic(a.out, decipherStored(readFileBounded(a.in, kMaxFormatFile), appConfig.tableKey));
        return;
    }
    CliSession session;
    const StoreKey &key = ownerKey(session);
    const QByteArray stored = readFileBounded(a.in, kMaxFormatFile);
    // The header gives the kind that open is told to expect.
    const ProtectedFile::Header header = ProtectedFile::readHeader(stored, a.in);
    QByteArray plain = ProtectedFile::open(stored, key, header.kind, a.in);
    writeFileAtomic(a.out, plain);
    wipeBytes(plain);
}

} // namespace

QByteArray readStoreFile(CliSession &session, const QString &path)
{
    const QByteArray bytes = readFileBounded(path, kMaxTableFile);
    // A ".cds" name is taken as plain; otherwise the content decides between the old format and
    // the protected one, and only the protected one asks for the password.
    if (path.endsWith(QStringLiteral(".cds")))
        return bytes;
    if (!ProtectedFile::isProtected(bytes))
        return decipherStored(bytes, appConfig.tableKey);
    const StoreKey &key = ownerKey(session);
    return ProtectedFile::open(bytes, key, ProtectedFile::readHeader(bytes, path).kind, path);
}

QList<CliCommand> formatCommands()
{
    return {
        {QStringLiteral("encipher"),
         QStringLiteral("encipher [--legacy] IN OUT   protect IN under the store's key (OUT named like a store file)"),
         2, 3, encipherFile},
        {QStringLiteral("decipher"),
         QStringLiteral("decipher [--legacy] IN OUT   write the plain form of a protected file IN to OUT"), 2, 3,
         decipherFile},
    };
}
