#pragma once

#include "dataset/RecordSet.h"

#include <QObject>

// The settings store: the owner's profile and the synchronisation identity as key/value rows, stored protected under
// the store key in Kestrin.ccds in the data folder. load fills appConfig from it; save writes appConfig back. One instance,
// settingsStore.
class SettingsStore : public QObject
{
    Q_OBJECT

public:
    explicit SettingsStore(QObject *parent = nullptr);

    RecordSet entrySet;
    Field *entryKeyField;
    Field *entryValueField;

    void setValue(const QString &key, const QString &value);
    bool readValue(const QString &key, QString &value);

    // Loads the settings file (or starts an empty store on the first run) and fills appConfig's profile fields. A
    // protected file is read once the session key is open; before, the profile stays empty. A file that cannot be
    // deciphered or loaded throws KError with the text of "EInvalidData" and is not touched.
    void load();
    // Writes appConfig's profile values into the store and the store, atomically, into its file: protected under the
    // session key when one is open (without the old password hash), else in the old format.
    void save();
    // Whether the file loaded last was of the old format.
    bool wasOldFormat() const { return m_oldFormat; }

    static QString filePath();
    // Whether the settings file exists in the protected format.
    static bool isProtectedFile();

private:
    bool m_oldFormat = false;
};

// The device name used while none is stored: the owner's first word (cut at a blank, comma or full stop) + " PC".
QString defaultDeviceName(const QString &ownerName);

extern SettingsStore *settingsStore;
