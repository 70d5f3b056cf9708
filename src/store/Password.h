#pragma once

#include <QString>

// The owner's password: the rules for setting it, and the hash a store of the old format keeps; shared by the windows
// and kestrin-cli.

// Lower-case hexadecimal SHA-256 of the UTF-8 bytes of the trimmed password: the value kept as passwordHash.
QString hashPassword(const QString &password);

// Whether the password's hash equals the stored hash, compared as exact text in constant time.
// An empty stored hash matches nothing.
bool passwordMatches(const QString &password, const QString &storedHash);

// Checks a new password against the rules: trimmed, at least 3 characters, equal to its repetition. Throws KError with
// the translated text of "EPasswordShort" or "ERepeatPassword".
void checkNewPassword(const QString &fresh, const QString &repetition);

// Checks a password change and returns the new hash. With a stored hash the current password must match it;
// the new password (trimmed) needs at least 3 characters and an equal repetition. Throws KError with the
// translated text of "EPasswordWrong", "EPasswordShort" or "ERepeatPassword".
QString newPasswordHash(const QString &storedHash, const QString &current, const QString &newPassword,
                        const QString &repetition);
