#include "store/Password.h"

#include "env/KError.h"
#include "env/TextFormat.h"
#include "env/Translation.h"

#include <QCryptographicHash>

namespace {
constexpr qsizetype kMinPasswordLength = 3;
}

QString PasswordHash(const QString &password)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(TrimControl(password).toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool PasswordMatches(const QString &password, const QString &storedHash)
{
    if (storedHash.isEmpty())
        return false;
    const QString hash = PasswordHash(password);
    if (hash.size() != storedHash.size())
        return false;
    char16_t difference = 0;
    for (qsizetype i = 0; i < hash.size(); ++i)
        difference |= hash.at(i).unicode() ^ storedHash.at(i).unicode();
    return difference == 0;
}

QString NewPasswordHash(const QString &storedHash, const QString &current, const QString &newPassword,
                        const QString &repetition)
{
    if (!storedHash.isEmpty() && !PasswordMatches(current, storedHash))
        throw KError(Translate(QStringLiteral("EPasswordWrong")));
    const QString fresh = TrimControl(newPassword);
    if (fresh.size() < kMinPasswordLength)
        throw KError(Translate(QStringLiteral("EPasswordShort")));
    if (fresh != TrimControl(repetition))
        throw KError(Translate(QStringLiteral("ERepeatPassword")));
    return PasswordHash(fresh);
}
