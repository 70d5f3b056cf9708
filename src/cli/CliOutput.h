#pragma once

#include <QString>

// Standard output of kestrin-cli: UTF-8 text, one record a line.

// Writes the text and a line end.
void printLine(const QString &text);

// A value on one line of output, as "cat" and "find" print it: TAB, CR, LF and backslash written as \t, \r, \n
// and \\.
QString escapeValue(const QString &value);
