#include "cli/CliSession.h"

#include "cli/Console.h"
#include "dataset/Values.h"
#include "env/FileAccess.h"
#include "env/KError.h"
#include "env/TextFormat.h"
#include "env/Translation.h"
#include "env/UConfig.h"
#include "store/Password.h"
#include "store/TableFile.h"

#include <QFile>

namespace {
int lockTimeoutMs = DataFolderLock::DefaultTimeoutMs;
}

void CliSession::setLockTimeout(int milliseconds)
{
    lockTimeoutMs = milliseconds;
}

CliSession::CliSession()
    : m_lock(Cfg.FilesDir)
{
    m_lock.acquire(lockTimeoutMs);
    settings.ReadInfo();
}

void CliSession::checkOwner()
{
    if (Cfg.HP.isEmpty())
        throw KError(Translate(QStringLiteral("ENoPasswordYet")));
    const QString password = Console::readLine(Translate(QStringLiteral("Password")), true);
    if (TrimControl(password).isEmpty())
        throw KError(Translate(QStringLiteral("EPasswordEmpty")));
    if (!PasswordMatches(password, Cfg.HP))
        throw KError(Translate(QStringLiteral("EPasswordWrong")));
}

bool CliSession::storeExists()
{
    const QString base = joinPath(Cfg.DBDir, QStringLiteral("Folders"));
    return QFile::exists(EncipheredTablePath(base)) || QFile::exists(PlainTablePath(base));
}

TDM &CliSession::openStore()
{
    m_store = std::make_unique<TDM>();
    m_store->OpenDB();
    return *m_store;
}

void CliSession::saveStore()
{
    m_store->CloseDB();
}

QString CliSession::storedName(const Field *field, const QString &typed)
{
    return TrimControl(Values::cutToSize(TrimControl(typed), field->size()));
}

void CliSession::goToFolder(const QString &folder)
{
    if (!m_store->TFol.findKey({storedName(m_store->TFolFolderID, folder)}))
        throw KError(Translate(QStringLiteral("ENoFolderNamed")).arg(folder));
}

void CliSession::goToTable(const QString &folder, const QString &table)
{
    goToFolder(folder);
    if (!m_store->TTbl.findKey({m_store->TFolFolderID->asString(), storedName(m_store->TTblTableID, table)}))
        throw KError(Translate(QStringLiteral("ENoTableInFolder")).arg(table, folder));
}
