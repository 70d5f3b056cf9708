#pragma once

#include <QString>

class RecordStore;
class SettingsStore;

// The owner's password as the key to the data: a protected store opens only with it (or with the recovery code), an
// old store is checked against its hash and protected at its first logon. Shared by the windows and kestrin-cli.

// Whether the owner has set a password: a protected store's key file, or an old store's hash.
bool ownerHasPassword();

// Opens the store with the owner's password or recovery code and keeps its key for the session, then loads the
// protected settings into appConfig. A store of the old format is checked against its hash and then protected, as one
// commit of its key file and table files, followed by the settings file and the backups (unless the INI asks for the
// old format). Returns false when the password is wrong: nothing is then written. Throws KError when a file is
// damaged or cannot be written; the store then opens as before with the same password.
bool unlockStore(RecordStore &store, SettingsStore &settings, const QString &password);

// Sets the first password of a store that has none: a new store key wrapped for it in a new key file, with table
// files already there protected in the same commit (or, for a store kept in the old format, its hash), then the
// settings file. Throws KError ("EPasswordShort", "ERepeatPassword") before anything is written.
void setFirstPassword(RecordStore &store, SettingsStore &settings, const QString &password, const QString &repetition);

// Changes the owner's password: current (or the recovery code) must open the store; the store key is wrapped anew
// for the new password and only the key file is rewritten. Throws KError ("EPasswordWrong", "EPasswordShort",
// "ERepeatPassword") before anything is written.
void changePassword(SettingsStore &settings, const QString &current, const QString &fresh, const QString &repetition);

// Makes a new recovery code for a protected store whose key is open (replacing any earlier code) and returns it, to
// be shown once. Throws KError when the store is not protected or the key file cannot be written.
QString makeRecoveryCode();
