#include "env/AppConfig.h"

#include "env/FileAccess.h"
#include "env/IniDocument.h"
#include "env/KError.h"

#include <QCryptographicHash>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>

AppConfig appConfig;

namespace {

const QString kApp = QStringLiteral("App");
const QString kLanguageID = QStringLiteral("LanguageID");
const QString kUseBiometrics = QStringLiteral("UseBiometrics");
const QString kLogMode = QStringLiteral("LogMode");
const QString kTableKeyPhrase = QStringLiteral("TableKeyPhrase");
const QString kLegacyFormat = QStringLiteral("LegacyFormat");
const QString kSyncPeers = QStringLiteral("SyncPeers");
const QString kLockMinutes = QStringLiteral("LockMinutes");
const QString kClipboardSeconds = QStringLiteral("ClipboardSeconds");

// A folder given on the command line, absolute and without a trailing separator.
QString folderFromSwitch(const QString &value)
{
    return QDir::cleanPath(QDir(value).absolutePath());
}

// The folder of a switch that must name one: absent gives nullopt, present without a value is an error (the empty
// text would otherwise make every file land in the current or the root folder).
std::optional<QString> requiredFolderSwitch(const QStringList &args, const QString &name)
{
    const std::optional<QString> value = findSwitchValue(args, name);
    if (!value)
        return std::nullopt;
    if (value->isEmpty())
        throw KError(QStringLiteral("The switch -%1 needs a folder, as in -%1 /path/to/folder.").arg(name),
                     QStringLiteral("ESwitchFolder"), {name});
    return folderFromSwitch(*value);
}

// Integer settings read like the platform's INI service: anything but a decimal integer gives the default.
int iniInteger(const IniDocument &ini, const QString &key, int defaultValue)
{
    bool ok = false;
    const int value = ini.value(kApp, key).toInt(&ok, 10);
    return ok ? value : defaultValue;
}

// A setting with bounds: an absent key gives the default quietly; a value that is no whole number or lies outside
// min..max gives the default too, and `problems` says so for the log.
int boundedIniInteger(const IniDocument &ini, const QString &key, int minimum, int maximum, int defaultValue,
                      QStringList &problems)
{
    const QString text = ini.value(kApp, key);
    if (text.isEmpty())
        return defaultValue;
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (ok && value >= minimum && value <= maximum)
        return value;
    problems << QStringLiteral("The setting %1=\"%2\" is not a whole number from %3 to %4; %5 is used")
                    .arg(key, text)
                    .arg(minimum)
                    .arg(maximum)
                    .arg(defaultValue);
    qWarning("%s", qUtf8Printable(problems.constLast()));
    return defaultValue;
}

} // namespace

QByteArray tableFileKey(const QString &passPhrase)
{
    return QCryptographicHash::hash(passPhrase.toUtf8(), QCryptographicHash::Sha256);
}

QString formatVersion(qint64 value, const QString &separator, int revision)
{
    // Unsigned arithmetic: the magnitude of the smallest qint64 does not fit in a qint64.
    const quint64 magnitude = value < 0 ? 0 - quint64(value) : quint64(value);
    const QString fixed = (value < 0 ? QStringLiteral("-") : QString()) + QString::number(magnitude / 10000) + u'.'
                          + QString::number(magnitude % 10000).rightJustified(4, u'0');
    QString result = fixed.chopped(2);
    if (separator.isEmpty())
        return result;
    if (revision == 0)
        revision = fixed.right(2).toInt();
    if (revision != 0)
        result += separator + QString::number(revision);
    return result;
}

std::optional<SwitchMatch> matchSwitch(const QStringList &args, qsizetype i, const QString &name)
{
    const QString &arg = args.at(i);
    QStringView rest(arg);
    if (rest.startsWith(u"--"))
        rest = rest.mid(2);
    else if (rest.startsWith(u'-'))
        rest = rest.mid(1);
    else
        return std::nullopt;
    if (!rest.startsWith(name, Qt::CaseInsensitive))
        return std::nullopt;
    rest = rest.mid(name.size());
    if (rest.isEmpty()) {
        if (i + 1 < args.size() && !args.at(i + 1).startsWith(u'-'))
            return SwitchMatch{args.at(i + 1), 2};
        return SwitchMatch{QString(), 1};
    }
    if (rest.front() == u':' || rest.front() == u'=')
        return SwitchMatch{rest.mid(1).toString(), 1};
    return std::nullopt;
}

std::optional<QString> findSwitchValue(const QStringList &args, const QString &name)
{
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (const std::optional<SwitchMatch> match = matchSwitch(args, i, name))
            return match->value;
    }
    return std::nullopt;
}

QString programVersion()
{
    return QStringLiteral(KESTRIN_VERSION);
}

QString programFilesDir(const QString &programDir)
{
    // Every installation has the English texts.
    const QString marker = QStringLiteral("language-en.ini");
    if (QFileInfo::exists(joinPath(programDir, marker)))
        return programDir;
    const QString installed = QDir::cleanPath(joinPath(programDir, QStringLiteral(KESTRIN_FILES_FROM_PROGRAM)));
    if (QFileInfo::exists(joinPath(installed, marker)))
        return installed;
    return programDir;
}

bool isFlagSwitch(const QString &arg, const QString &name)
{
    const QString lower = arg.toLower();
    return lower == u'-' + name || lower == QStringLiteral("--") + name;
}

qsizetype configSwitchLength(const QStringList &args, qsizetype i)
{
    if (isFlagSwitch(args.at(i), QStringLiteral("test-key-cost")))
        return 1;
    for (const QString &name : {QStringLiteral("datadir"), QStringLiteral("docsdir"), QStringLiteral("filesdir"),
                                QStringLiteral("syncpeers")}) {
        if (const std::optional<SwitchMatch> match = matchSwitch(args, i, name))
            return match->consumed;
    }
    return 0;
}

void AppConfig::start(const QStringList &args, const QString &programDir)
{
    // The switches first: a bad command line must leave appConfig untouched.
    const std::optional<QString> dataDir = requiredFolderSwitch(args, QStringLiteral("datadir"));
    const std::optional<QString> docsSwitch = requiredFolderSwitch(args, QStringLiteral("docsdir"));
    const std::optional<QString> filesDirApp = findSwitchValue(args, QStringLiteral("filesdir"));
    // Without a value the switch would silently fall back to broadcasting on every network: refused like datadir.
    const std::optional<QString> peersSwitch = findSwitchValue(args, QStringLiteral("syncpeers"));
    if (peersSwitch && peersSwitch->trimmed().isEmpty())
        throw KError(QStringLiteral("The switch -syncpeers needs a comma-separated list of hosts, "
                                    "as in -syncpeers 127.0.0.1."),
                     QStringLiteral("ESwitchPeers"));

    *this = AppConfig();

    version = KESTRIN_VER_APP;
    revision = KESTRIN_REV_APP;
    versionText = formatVersion(version + revision, QStringLiteral("."), 0);

    filesDir = dataDir ? *dataDir
                       : joinPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                                  QStringLiteral("Kavelund Software/Kestrin"));
    // Present without a value, the switch means the current folder: the files are then looked up by bare name.
    if (filesDirApp)
        resourceDir = filesDirApp->isEmpty() ? QString() : QDir::cleanPath(*filesDirApp);
    else
        resourceDir = programFilesDir(QDir::cleanPath(programDir));
    docsDir = docsSwitch ? *docsSwitch : QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);

    dbDir = joinPath(filesDir, QStringLiteral("db"));
    backupDir = joinPath(filesDir, QStringLiteral("bk"));
    inDir = joinPath(filesDir, QStringLiteral("datain"));
    dbInDir = joinPath(inDir, QStringLiteral("db"));
    outDir = joinPath(filesDir, QStringLiteral("dataout"));
    damagedDir = joinPath(filesDir, QStringLiteral("damaged"));
    logFileName = joinPath(filesDir, QStringLiteral("Kestrin.log"));
    iniFile = joinPath(filesDir, QStringLiteral("Kestrin.ini"));

    IniDocument ini;
    QString iniProblem;
    try {
        ini = IniDocument::load(iniFile);
    } catch (const KError &error) {
        // An unreadable INI file gives the defaults; it is left as it is (end() never rewrites it), and the log
        // says why.
        iniProblem = error.message();
        qWarning("%s", qUtf8Printable(error.message()));
    }
    // Language files are named in lower case; "PT" means the same language as "pt".
    languageId = ini.value(kApp, kLanguageID, QStringLiteral("en")).toLower();
    useBiometrics = iniInteger(ini, kUseBiometrics, 1) != 0;
    logMode = iniInteger(ini, kLogMode, logMode);
    // An empty phrase would be a key nobody meant: it falls back to the shared one like an absent key.
    const QString phrase = ini.value(kApp, kTableKeyPhrase);
    tableKey = tableFileKey(phrase.isEmpty() ? QString::fromUtf16(DefaultTableKeyPhrase) : phrase);
    syncPeers = peersSwitch ? *peersSwitch : ini.value(kApp, kSyncPeers);
    legacyFormat = iniInteger(ini, kLegacyFormat, 0) == 1;
    testKeyCost = std::any_of(args.cbegin(), args.cend(),
                              [](const QString &arg) { return isFlagSwitch(arg, QStringLiteral("test-key-cost")); });
    QStringList problems;
    lockMinutes = boundedIniInteger(ini, kLockMinutes, 0, MaxLockMinutes, DefaultLockMinutes, problems);
    clipboardSeconds = boundedIniInteger(ini, kClipboardSeconds, 0, MaxClipboardSeconds, DefaultClipboardSeconds,
                                         problems);

    if (!iniProblem.isEmpty())
        problems.prepend(QStringLiteral("The settings of \"%1\" were not used: %2").arg(iniFile, iniProblem));
    if (logMode != 0) {
        addToLog(QStringLiteral("Application Started"));
        for (const QString &problem : std::as_const(problems))
            addToLog(problem);
    } else if (QFileInfo(logFileName).isFile())
        QFile::remove(logFileName);
}

void AppConfig::end()
{
    // A file that exists but cannot be read is left alone: rewriting it would drop keys such as TableKeyPhrase.
    try {
        IniDocument ini = IniDocument::load(iniFile);
        ini.setValue(kApp, kLanguageID, languageId);
        ini.setValue(kApp, kUseBiometrics, useBiometrics ? QStringLiteral("1") : QStringLiteral("0"));
        ini.setValue(kApp, kLogMode, QString::number(logMode));
        ini.save(iniFile);
    } catch (const KError &error) {
        qWarning("%s", qUtf8Printable(error.message()));
    }
    addToLog(QStringLiteral("Application Closed"));
    tableKey.fill('\0');
    *this = AppConfig();
}

bool AppConfig::usesTestKeyCost() const
{
    if (!testKeyCost)
        return false;
    const QString temp = QDir(QDir::tempPath()).canonicalPath();
    const QString folder = QDir(filesDir).canonicalPath();
    if (temp.isEmpty() || folder.isEmpty() || !folder.startsWith(temp + u'/'))
        throw KError(
            QStringLiteral("The switch --test-key-cost is only for new test stores inside \"%1\"; \"%2\" is not one")
                .arg(QDir::tempPath(), filesDir),
            QStringLiteral("ETestKeyCost"));
    return true;
}

bool AppConfig::setIniKey(const QString &section, const QString &key, const QString &value) const
{
    try {
        IniDocument ini = IniDocument::load(iniFile);
        ini.setValue(section, key, value);
        ini.save(iniFile);
        return true;
    } catch (const KError &) {
        return false;
    }
}

void AppConfig::addToLog(const QString &text) const
{
    if (logMode == 0)
        return;
    QFile file(logFileName);
    const bool append = logMode == 2 && file.exists();
    if (!file.open(append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    QByteArray entry;
    if (file.pos() == 0)
        entry += "\xEF\xBB\xBF";
    entry += QDateTime::currentDateTime().toString(QStringLiteral("yyMMdd hh:mm:ss ")).toUtf8();
    entry += text.toUtf8();
    entry += "\r\n";
    // A failed write loses this entry only; the log must never stop the program.
    file.write(entry);
}
