#pragma once

#include <QString>

// Standard input of kestrin-cli: the owner's password first, then a command's secrets and data, one per line.
class Console
{
public:
    // The next line without its line end; a secret is read without echo when standard input is a terminal.
    // Throws KError at the end of the input.
    static QString readLine(const QString &prompt, bool secret);
    // Everything left on standard input.
    static QString readRest();
};
