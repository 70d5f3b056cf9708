/*
 * Keeps the profile settings as key/value rows in one in-memory set, backed by a single file in
 * the files folder. load reads that file, either protected under the session key or enciphered
 * with the table key in the old format, then fills appConfig from the rows and notes which format
 * it read. save copies appConfig back into rows and rewrites the whole file in the format the
 * session key allows. setValue and readValue find rows through the unique case-insensitive "PK"
 * index, which load selects, so load has to run before them.
 */
#include "store/SettingsStore.h"

#include "cipher/ProtectedFile.h"
#include "cipher/TableFileCipher.h"
#include "env/AppConfig.h"
#include "env/FileAccess.h"
#include "env/KError.h"
#include "env/TextFormat.h"
#include "env/Translation.h"
#include "store/StoreKeys.h"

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

// Updates the row whose key matches without regard to letter case, keeping that row's stored
// spelling; otherwise appends a new row.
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

// The value is cleared when the key is absent, so a missing setting empties the appConfig field
// that load fills from it.
bool SettingsStore::readValue(const QString &key, QString &value)
{
    if (entrySet.findKey({key})) {
        value = entryValueField->asString();
        return true;
    }
    value.clear();
    return false;
}

// Reads only the header; a missing or unreadable file counts as not protected.
bool SettingsStore::isProtectedFile()
{
    QFile file(filePath());
    return file.open(QIODevice::ReadOnly) && ProtectedFile::isProtected(file.read(ProtectedFile::HeaderBytes));
}

void SettingsStore::load()
{
    const QString path = filePath();
    // Reset first, so a load that throws part way leaves the file marked as not of the old format.
    m_oldFormat = false;
    if (QFile::exists(path)) {
        // Kestrin never writes a settings file this large: it is damaged like one that does not decipher.
        if (QFileInfo(path).size() > kMaxSettingsFile)
            throw KError(translated(QStringLiteral("EInvalidData")));
        QByteArray stored = readFileBounded(path, kMaxSettingsFile);
        const bool isProtected = ProtectedFile::isProtected(stored);
        // A protected file waits for the store's key; until then the profile stays empty.
        if (isProtected && !sessionKey()) {
            // An empty set replaces any earlier rows. This path returns early, so it selects the
            // index itself.
            entrySet.close();
            entrySet.createDataSet();
            entrySet.setIndexName(QStringLiteral("PK"));
            return;
        }
        try {
            entrySet.loadFromBytes(isProtected
                                       ? ProtectedFile::open(stored, *sessionKey(), ProtectedFile::Kind::Settings, path)
                                       : decipherStored(std::move(stored), appConfig.tableKey));
        } catch (const KError &error) {
            // The detail goes to the log, while the user sees only the generic invalid-data
            // message.
            appConfig.addToLog(error.message());
            throw KError(translated(QStringLiteral("EInvalidData")));
        }
        // Set only after the rows were read, so a failed read leaves it false.
        m_oldFormat = !isProtected;
    } else {
        if (!QDir().mkpath(appConfig.filesDir))
            throw folderCreationError(appConfig.filesDir);
        entrySet.close();
        entrySet.createDataSet();
    }
    entrySet.setIndexName(QStringLiteral("PK"));

    readValue(QStringLiteral("OwnerName"), appConfig.ownerName);
    readValue(QStringLiteral("EMail"), appConfig.email);
    // Only a file of the old format holds the password's hash: a protected store proves the password by its key.
    if (m_oldFormat)
        readValue(QStringLiteral("HP"), appConfig.passwordHash);
    readValue(QStringLiteral("DeviceName"), appConfig.deviceName);
    readValue(QStringLiteral("ComPassword"), appConfig.syncPassword);
    appConfig.deviceName = trimControl(appConfig.deviceName);
    appConfig.syncPassword = trimControl(appConfig.syncPassword);
    // Derived from the owner name; for example, "Ann Lee" gives "Ann PC".
    if (appConfig.deviceName.isEmpty())
        appConfig.deviceName = defaultDeviceName(appConfig.ownerName);
}

void SettingsStore::save()
{
    // Before the logon a protected file was never read: writing the empty profile in the old format would replace it.
    if (!sessionKey() && (isProtectedStore(appConfig.dbDir) || isProtectedFile()))
        throw KError(
            QStringLiteral("The settings file \"%1\" is protected and the store's key is not open").arg(filePath()),
            QStringLiteral("ENotLoggedOn"));
    setValue(QStringLiteral("OwnerName"), appConfig.ownerName);
    setValue(QStringLiteral("EMail"), appConfig.email);
    setValue(QStringLiteral("LanguageID"), appConfig.languageId);
    setValue(QStringLiteral("DeviceName"), appConfig.deviceName);
    setValue(QStringLiteral("ComPassword"), appConfig.syncPassword);
    const StoreKey *key = sessionKey();
    // With a key the store is protected, so any leftover password-hash row is dropped rather than
    // saved.
    if (key) {
        if (entrySet.findKey({QStringLiteral("HP")}))
            entrySet.deleteRecord();
    } else {
        setValue(QStringLiteral("HP"), appConfig.passwordHash);
    }
    entrySet.mergeChangeLog();
    QByteArray packet = entrySet.saveToBytes();
    const QByteArray stored = key ? ProtectedFile::protect(packet, *key, {ProtectedFile::Kind::Settings, key->id, 0})
                                  : encipherStored(packet, appConfig.tableKey);
    // The plain bytes are wiped once the enciphered copy exists.
    wipeBytes(packet);
    writeFileAtomic(filePath(), stored);
    // The flag now matches the format just written.
    m_oldFormat = !key;
}

// Cuts the trimmed owner name at the first space, comma or period and adds " PC". For example,
// "Ann Lee, Jr." has a space at 3 and a comma at 7, so end is 3 and the result is "Ann PC". A name
// with none of these keeps its whole length.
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
