#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The program's environment: folders, the INI settings, the profile values of the settings store, the version, the
// table-file key and the log. One instance, appConfig, filled by start() before any window exists.
class AppConfig
{
public:
    QString iniFile;
    QString filesDir;
    QString resourceDir;
    QString dbDir;
    QString backupDir;
    QString docsDir;
    QString inDir;
    QString outDir;
    QString dbInDir;
    // Unreadable table files kept for rescue, outside the table folder.
    QString damagedDir;
    // The key of files in the design's format (the INI key "App"/"TableKeyPhrase"): read forever, written only where
    // the user asks for that format.
    QByteArray tableKey;
    // "App"/"LegacyFormat" = 1: a store not yet protected stays in the old format, for devices of older versions.
    bool legacyFormat = false;
    // The switch test-key-cost: a new store's key file is made with the cheapest derivation. Only ever taken for a
    // data folder inside the system's temporary folder (see usesTestKeyCost).
    bool testKeyCost = false;
    QString versionText;
    qint64 version = 0;  // fixed point, scaled by 10,000
    qint64 revision = 0; // fixed point, scaled by 10,000
    QString ownerName;
    QString email;
    // The hash of the owner's password kept by a store of the old format, until its first logon protects it.
    QString passwordHash;
    QString languageId;
    bool useBiometrics = true;
    int logMode = 0;
    QString logFileName;
    QString deviceName;
    QString syncPassword;
    // Hosts that synchronisation discovery asks, comma-separated: the switch syncpeers, else the INI key
    // "App"/"SyncPeers"; empty means the broadcast addresses of the network interfaces. Never written back.
    QString syncPeers;
    // Minutes without input before the window locks (0: never) and seconds before a copied text leaves the clipboard
    // (0: it stays): the INI keys "App"/"LockMinutes" and "App"/"ClipboardSeconds", written by the profile window.
    int lockMinutes = DefaultLockMinutes;
    int clipboardSeconds = DefaultClipboardSeconds;

    static constexpr int DefaultLockMinutes = 5;
    static constexpr int MaxLockMinutes = 1440;
    static constexpr int DefaultClipboardSeconds = 30;
    static constexpr int MaxClipboardSeconds = 3600;

    // Fills every field from the command line, the platform's folders and the INI file, then writes "Application
    // Started" or deletes the old log. `args` are the arguments after the program's name (the whole list works too:
    // a program path is never a switch). `programDir` is the folder of the program file. Throws KError when a switch
    // that needs a folder has none; appConfig is then left as it was.
    void start(const QStringList &args, const QString &programDir);
    // Writes the INI file whole, then "Application Closed", then releases the strings and wipes the key.
    void end();

    // Whether a new key file may be made with the test cost: the switch was given and the data folder lies inside the
    // system's temporary folder. Throws KError when the switch was given for any other folder.
    bool usesTestKeyCost() const;

    // Writes one key of the INI file at once; false when anything fails, and then nothing has changed.
    bool setIniKey(const QString &section, const QString &key, const QString &value) const;
    // One timestamped line in the log, as logMode says. An entry that cannot be written is lost; nothing else happens.
    void addToLog(const QString &text) const;
};

extern AppConfig appConfig;

// The pass phrase of the table-file key when the INI file names none; every installation shares it.
inline constexpr char16_t DefaultTableKeyPhrase[] = u"CalmSeaWind.318";

// The 32-byte table-file key made from a pass phrase: SHA-256 of its UTF-8 bytes.
QByteArray tableFileKey(const QString &passPhrase);

// The program's version as the build names it ("2.01.2"), the same text as appConfig.versionText.
QString programVersion();

// The folder of the program's files (language files, about texts, style file) for a program in programDir: that
// folder when it holds them (a build tree), else the installed folder beside it (../share/kestrin), else programDir.
QString programFilesDir(const QString &programDir);

// A fixed-point version (scaled by 10,000) as text: "2.01" for 2.0100, "2.01.2" for 2.0102 with separator "." and
// revision 0 (the revision then comes from the last two decimals).
QString formatVersion(qint64 value, const QString &separator, int revision);

// The value of a command-line switch: "-name" or "--name" (any case) followed by ":" or "=" and the value, or the
// next argument unless it begins with "-". nullopt when absent; an empty text when present without a value.
std::optional<QString> findSwitchValue(const QStringList &args, const QString &name);

// The switch "name" at args[i], if it is one: its value and how many arguments it takes (1 or 2).
struct SwitchMatch
{
    QString value;
    qsizetype consumed = 1;
};
std::optional<SwitchMatch> matchSwitch(const QStringList &args, qsizetype i, const QString &name);

// Whether arg is the switch "name" that takes no value ("-name" or "--name", any case).
bool isFlagSwitch(const QString &arg, const QString &name);

// How many arguments from args[i] on belong to a switch that start() reads (datadir, docsdir, filesdir, syncpeers,
// test-key-cost); 0 if none.
qsizetype configSwitchLength(const QStringList &args, qsizetype i);
