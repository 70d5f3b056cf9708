/*
 * Keeps the settings as key/value rows in TInfo and moves them between Cfg and an enciphered file.
 * The constructor builds the set's two fields and its unique, case-insensitive PK index on Key.
 * ReadInfo loads the file, or creates an empty set, and selects PK before reading any value, so
 * the findKey calls in GetInfoValue and SetInfoValue search by key. SaveInfo writes each Cfg value
 * through SetInfoValue and replaces the file in one step.
 */
#include "store/UdmSgr.h"

#include "cipher/KvCipher.h"
#include "env/FileAccess.h"
#include "env/KError.h"
#include "env/TextFormat.h"
#include "env/Translation.h"
#include "env/UConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TdmSgr *dmSgr = nullptr;

namespace {

constexpr int kKeySize = 30;
constexpr int kValueSize = 255;
// A settings file holds a handful of short rows.
constexpr qint64 kMaxSettingsFile = 16 * 1024 * 1024;

} // namespace

TdmSgr::TdmSgr(QObject *parent)
    : QObject(parent)
{
    TInfo.setName(QStringLiteral("Kestrin"));
    TInfoKey = TInfo.addField(QStringLiteral("Key"), FieldKind::String, kKeySize, true);
    TInfoValue = TInfo.addField(QStringLiteral("Value"), FieldKind::String, kValueSize);
    TInfo.addIndex({QStringLiteral("PK"), {QStringLiteral("Key")}, IndexOption::Unique | IndexOption::CaseInsensitive});
}

QString TdmSgr::FilePath()
{
    return joinPath(Cfg.FilesDir, QStringLiteral("Kestrin.ccds"));
}

void TdmSgr::SetInfoValue(const QString &AKey, const QString &AValue)
{
    // A key that differs only in letter case finds the existing row, because PK ignores case, so
    // that row keeps its first spelling of the key.
    if (TInfo.findKey({AKey})) {
        TInfo.edit();
    } else {
        TInfo.append();
        TInfoKey->setAsString(AKey);
    }
    TInfoValue->setAsString(AValue);
    TInfo.post();
}

bool TdmSgr::GetInfoValue(const QString &AKey, QString &AValue)
{
    if (TInfo.findKey({AKey})) {
        AValue = TInfoValue->asString();
        return true;
    }
    // On a miss the out value is emptied, so ReadInfo blanks a Cfg field whose key is absent
    // rather than leaving its earlier value.
    AValue.clear();
    return false;
}

void TdmSgr::ReadInfo()
{
    const QString path = FilePath();
    if (QFile::exists(path)) {
        // Kestrin never writes a settings file this large: it is damaged like one that does not decipher.
        if (QFileInfo(path).size() > kMaxSettingsFile)
            throw KError(Translate(QStringLiteral("EInvalidData")));
        const QByteArray stored = readFileBounded(path, kMaxSettingsFile);
        try {
            TInfo.loadFromBytes(decipherStored(stored, Cfg.NK1));
        } catch (const KError &) {
            throw KError(Translate(QStringLiteral("EInvalidData")));
        }
    } else {
        // First run: the data folder may not exist yet, and the empty set is only written to disk
        // by SaveInfo.
        if (!QDir().mkpath(Cfg.FilesDir))
            throw FolderCreationError(Cfg.FilesDir);
        TInfo.createDataSet();
    }
    TInfo.setIndexName(QStringLiteral("PK"));

    GetInfoValue(QStringLiteral("OwnerName"), Cfg.OwnerName);
    GetInfoValue(QStringLiteral("EMail"), Cfg.EMail);
    GetInfoValue(QStringLiteral("HP"), Cfg.HP);
    GetInfoValue(QStringLiteral("DeviceName"), Cfg.DeviceName);
    GetInfoValue(QStringLiteral("ComPassword"), Cfg.ComPassword);
    // Trimmed before the emptiness test, so a name of only blanks or control characters also falls
    // back to the default.
    Cfg.DeviceName = TrimControl(Cfg.DeviceName);
    Cfg.ComPassword = TrimControl(Cfg.ComPassword);
    if (Cfg.DeviceName.isEmpty())
        Cfg.DeviceName = DefaultDeviceName(Cfg.OwnerName);
}

void TdmSgr::SaveInfo()
{
    SetInfoValue(QStringLiteral("OwnerName"), Cfg.OwnerName);
    SetInfoValue(QStringLiteral("EMail"), Cfg.EMail);
    SetInfoValue(QStringLiteral("HP"), Cfg.HP);
    SetInfoValue(QStringLiteral("LanguageID"), Cfg.LanguageID);
    SetInfoValue(QStringLiteral("DeviceName"), Cfg.DeviceName);
    SetInfoValue(QStringLiteral("ComPassword"), Cfg.ComPassword);
    TInfo.mergeChangeLog();
    writeFileAtomic(FilePath(), encipherStored(TInfo.saveToBytes(), Cfg.NK1));
}

QString DefaultDeviceName(const QString &ownerName)
{
    const QString owner = TrimControl(ownerName);
    qsizetype end = owner.size();
    // For example, "Ann Lee, Jr." ends at the blank at index 3, giving "Ann PC". An empty owner
    // gives " PC".
    for (const QChar stop : {u' ', u',', u'.'}) {
        const qsizetype at = owner.indexOf(stop);
        if (at >= 0 && at < end)
            end = at;
    }
    return owner.left(end) + QStringLiteral(" PC");
}
