#include "env/UkvUtils.h"

#include "env/HugePages.h"
#include "env/KError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QString RemoveChars(const QString &text, QStringView chars)
{
    QString result = text;
    for (const QChar c : chars)
        result.remove(c, Qt::CaseSensitive);
    return result;
}

bool DeleteFilesIn(const QString &folder, const QString &mask)
{
    // QDir("") would be the current folder: an empty path names no folder here.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    const QDir dir(folder);
    const QStringList filters{mask.isEmpty() ? QStringLiteral("*") : mask};
    // Hidden and System too: dot files and dangling links are files of the folder like any other.
    const QStringList names = dir.entryList(filters, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : names) {
        QFile file(dir.filePath(name));
        if (!file.remove())
            throw KError(QCoreApplication::translate("UkvUtils", "Cannot delete the file \"%1\": %2")
                             .arg(file.fileName(), file.errorString()));
    }
    return true;
}

QString TrimControl(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

QString joinPath(const QString &folder, const QString &name)
{
    if (folder.isEmpty())
        return name;
    // Only the root folder "/" ends with a separator.
    if (folder.endsWith(u'/'))
        return folder + name;
    return folder + u'/' + name;
}

QString shortDateFormat()
{
    return QStringLiteral("dd/MM/yyyy");
}

QString formatShortDate(const QDate &date)
{
    return date.toString(shortDateFormat());
}

QString formatShortDate(const QDateTime &dateTime)
{
    return formatShortDate(dateTime.date());
}

QByteArray readFileBounded(const QString &fileName, qint64 maxBytes)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw KError(QCoreApplication::translate("UkvUtils", "Cannot read the file \"%1\": %2")
                         .arg(fileName, file.errorString()));
    const auto tooLarge = [&] {
        return KError(QCoreApplication::translate("UkvUtils", "The file \"%1\" is larger than %2 bytes.")
                          .arg(fileName)
                          .arg(maxBytes));
    };
    if (!file.isSequential() && file.size() > maxBytes)
        throw tooLarge();
    // Read in chunks up to one byte beyond the limit, so that files whose size the system does not report are
    // bounded too, without reserving the whole limit up front.
    constexpr qint64 kChunk = 1 << 20;
    QByteArray bytes;
    if (!file.isSequential()) {
        bytes.reserve(file.size());
        HugePages::advise(bytes.data(), size_t(file.size()));
    }
    while (bytes.size() <= maxBytes) {
        const QByteArray chunk = file.read(qMin(kChunk, maxBytes + 1 - bytes.size()));
        if (chunk.isEmpty())
            break;
        bytes += chunk;
    }
    if (bytes.size() > maxBytes)
        throw tooLarge();
    if (file.error() != QFileDevice::NoError)
        throw KError(QCoreApplication::translate("UkvUtils", "Cannot read the file \"%1\": %2")
                         .arg(fileName, file.errorString()));
    return bytes;
}

void writeFileAtomic(const QString &fileName, const QByteArray &bytes)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw KError(QCoreApplication::translate("UkvUtils", "Cannot write the file \"%1\": %2")
                         .arg(fileName, file.errorString()));
}
