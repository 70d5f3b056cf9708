#pragma once

#include "dataset/RecordSet.h"

#include <QObject>

// The settings store: the owner's profile and the synchronisation identity as key/value rows, stored enciphered in
// Kestrin.ccds in the data folder. ReadInfo fills Cfg from it; SaveInfo writes Cfg back. One instance, dmSgr.
class TdmSgr : public QObject
{
    Q_OBJECT

public:
    explicit TdmSgr(QObject *parent = nullptr);

    RecordSet TInfo;
    Field *TInfoKey;
    Field *TInfoValue;

    void SetInfoValue(const QString &AKey, const QString &AValue);
    bool GetInfoValue(const QString &AKey, QString &AValue);

    // Loads the settings file (or starts an empty store on the first run) and fills Cfg's profile fields.
    // A file that cannot be deciphered or loaded throws KError with the text of "EInvalidData" and is not touched.
    void ReadInfo();
    // Writes Cfg's profile values into the store and the store, atomically, into its file.
    void SaveInfo();

    static QString FilePath();
};

// The device name used while none is stored: the owner's first word (cut at a blank, comma or full stop) + " PC".
QString DefaultDeviceName(const QString &ownerName);

extern TdmSgr *dmSgr;
