#pragma once

// Files and ZIP archives for the tests, built byte by byte: libzip takes hostile names and headers as they are, so it
// builds the hostile archives too.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>

#include <zip.h>

#include <optional>

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

struct ZipEntry
{
    QByteArray name;
    QByteArray data;
    std::optional<zip_uint32_t> unixMode = {};
    zip_int32_t method = ZIP_CM_DEFLATE;
};

inline QByteArray zipBytes(const QString &path, const QList<ZipEntry> &entries)
{
    QFile::remove(path);
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        qFatal("zip_open failed: %d", error);
    for (const ZipEntry &entry : entries) {
        zip_source_t *source = zip_source_buffer(archive, entry.data.constData(), zip_uint64_t(entry.data.size()), 0);
        const zip_int64_t index = zip_file_add(archive, entry.name.constData(), source, 0);
        if (index < 0 || zip_set_file_compression(archive, zip_uint64_t(index), entry.method, 0) != 0
            || (entry.unixMode
                && zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                                    *entry.unixMode << 16)
                       != 0))
            qFatal("cannot add %s: %s", entry.name.constData(), zip_strerror(archive));
    }
    if (zip_close(archive) != 0)
        qFatal("zip_close failed: %s", zip_strerror(archive));
    return readFile(path);
}

// Replaces a 32-bit field in every local header and every central directory entry; the fixtures hold one member
// whose data cannot contain a header signature.
inline QByteArray withHeaderField(QByteArray bytes, int localOffset, int centralOffset, quint32 value)
{
    const auto patch = [&](const QByteArray &signature, int offset) {
        for (qsizetype at = bytes.indexOf(signature); at >= 0; at = bytes.indexOf(signature, at + 1))
            for (int i = 0; i < 4; ++i)
                bytes[at + offset + i] = char(value >> (8 * i));
    };
    patch(QByteArray("PK\x03\x04", 4), localOffset);
    patch(QByteArray("PK\x01\x02", 4), centralOffset);
    return bytes;
}

inline QByteArray withDeclaredSize(const QByteArray &bytes, quint32 size)
{
    return withHeaderField(bytes, 22, 24, size);
}

inline QByteArray withCrc(const QByteArray &bytes, quint32 crc)
{
    return withHeaderField(bytes, 14, 16, crc);
}
