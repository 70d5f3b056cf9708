#pragma once

class QString;

// Keeps what the program holds to its owner: every file and folder it creates is the owner's alone (umask 077), and
// a release build leaves no core dump (which would hold passwords, keys and values) and cannot be traced by another
// process of the same user. Called first in main().
void guardProcess();

// Makes an existing data folder the owner's alone (0700): older versions made it under the usual umask.
void guardDataFolder(const QString &folder);
