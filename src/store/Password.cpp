/*
 * Hashes and checks the owner's password. hashPassword trims control characters and takes the
 * SHA-256 hex digest. passwordMatches compares that digest with a stored one. newPasswordHash
 * chains the current-password check, checkNewPassword's rules and the hashing, and throws before
 * returning anything.
 */
#include "store/Password.h"

#include "env/KError.h"
#include "env/TextFormat.h"
#include "env/Translation.h"

#include <QCryptographicHash>

namespace {
constexpr qsizetype kMinPasswordLength = 3;
}

QString hashPassword(const QString &password)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(trimControl(password).toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool passwordMatches(const QString &password, const QString &storedHash)
{
    if (storedHash.isEmpty())
        return false;
    const QString hash = hashPassword(password);
    if (hash.size() != storedHash.size())
        return false;
    // Each character pair is XORed and ORed into difference with no early exit, so the loop runs
    // the full length wherever the first mismatch is.
    char16_t difference = 0;
    for (qsizetype i = 0; i < hash.size(); ++i)
        difference |= hash.at(i).unicode() ^ storedHash.at(i).unicode();
    return difference == 0;
}

void checkNewPassword(const QString &fresh, const QString &repetition)
{
    const QString password = trimControl(fresh);
    if (password.size() < kMinPasswordLength)
        throw KError(translated(QStringLiteral("EPasswordShort")));
    if (password != trimControl(repetition))
        throw KError(translated(QStringLiteral("ERepeatPassword")));
}

QString newPasswordHash(const QString &storedHash, const QString &current, const QString &newPassword,
                        const QString &repetition)
{
    // An empty stored hash means no password was set yet, so the current password is not asked
    // for.
    if (!storedHash.isEmpty() && !passwordMatches(current, storedHash))
        throw KError(translated(QStringLiteral("EPasswordWrong")));
    checkNewPassword(newPassword, repetition);
    return hashPassword(trimControl(newPassword));
}
