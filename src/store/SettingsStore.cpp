#include "store/SettingsStore.h"

#include "cipher/TableFileCipher.h"
#include "env/AppConfig.h"
#include "env/FileAccess.h"
#include "env/KError.h"
#include "env/TextFormat.h"
#include "env/Translation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

SettingsStore *settingsStore = nullptr;

namespace {

constexpr int kKeySize = 30;
constexpr int kValueSize = 255;
// A settings file holds a handful of short rows.
constexpr qint64 kMaxSettingsFile = 16 * 1024 * 1024;

} // namespace

SettingsStore::SettingsStore(QObject *parent)
    : QObject(parent)
{
    entrySet.setName(QStringLiteral("Kestrin"));
    entryKeyField = entrySet.addField(QStringLiteral("Key"), FieldKind::String, kKeySize, true);
    entryValueField = entrySet.addField(QStringLiteral("Value"), FieldKind::String, kValueSize);
    entrySet.addIndex(
        {QStringLiteral("PK"), {QStringLiteral("Key")}, IndexOption::Unique | IndexOption::CaseInsensitive});
}

QString SettingsStore::filePath()
{
    return joinPath(appConfig.filesDir, QStringLiteral("Kestrin.ccds"));
}

void SettingsStore::setValue(const QString &key, const QString &value)
{
    if (entrySet.findKey({key})) {
        entrySet.edit();
    } else {
        entrySet.append();
        entryKeyField->setAsString(key);
    }
    entryValueField->setAsString(value);
    entrySet.post();
}

bool SettingsStore::readValue(const QString &key, QString &value)
{
    if (entrySet.findKey({key})) {
        value = entryValueField->asString();
        return true;
    }
    value.clear();
    return false;
}

void SettingsStore::load()
{
    const QString path = filePath();
    if (QFile::exists(path)) {
        // Kestrin never writes a settings file this large: it is damaged like one that does not decipher.
        if (QFileInfo(path).size() > kMaxSettingsFile)
            throw KError(translated(QStringLiteral("EInvalidData")));
        const QByteArray stored = readFileBounded(path, kMaxSettingsFile);
        try {
            entrySet.loadFromBytes(decipherStored(stored, appConfig.tableKey));
        } catch (const KError &) {
            throw KError(translated(QStringLiteral("EInvalidData")));
        }
    } else {
        if (!QDir().mkpath(appConfig.filesDir))
            throw folderCreationError(appConfig.filesDir);
        entrySet.createDataSet();
    }
    entrySet.setIndexName(QStringLiteral("PK"));

    readValue(QStringLiteral("OwnerName"), appConfig.ownerName);
    readValue(QStringLiteral("EMail"), appConfig.email);
    readValue(QStringLiteral("HP"), appConfig.passwordHash);
    readValue(QStringLiteral("DeviceName"), appConfig.deviceName);
    readValue(QStringLiteral("ComPassword"), appConfig.syncPassword);
    appConfig.deviceName = trimControl(appConfig.deviceName);
    appConfig.syncPassword = trimControl(appConfig.syncPassword);
    if (appConfig.deviceName.isEmpty())
        appConfig.deviceName = defaultDeviceName(appConfig.ownerName);
}

void SettingsStore::save()
{
    setValue(QStringLiteral("OwnerName"), appConfig.ownerName);
    setValue(QStringLiteral("EMail"), appConfig.email);
    setValue(QStringLiteral("HP"), appConfig.passwordHash);
    setValue(QStringLiteral("LanguageID"), appConfig.languageId);
    setValue(QStringLiteral("DeviceName"), appConfig.deviceName);
    setValue(QStringLiteral("ComPassword"), appConfig.syncPassword);
    entrySet.mergeChangeLog();
    writeFileAtomic(filePath(), encipherStored(entrySet.saveToBytes(), appConfig.tableKey));
}

QString defaultDeviceName(const QString &ownerName)
{
    const QString owner = trimControl(ownerName);
    qsizetype end = owner.size();
    for (const QChar stop : {u' ', u',', u'.'}) {
        const qsizetype at = owner.indexOf(stop);
        if (at >= 0 && at < end)
            end = at;
    }
    return owner.left(end) + QStringLiteral(" PC");
}
