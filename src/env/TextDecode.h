#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Decodes the bytes of a text file: a byte-order mark selects UTF-8, UTF-16 LE or UTF-16 BE; without one the bytes are
// UTF-8 when they are valid UTF-8, else Windows-1252 (the code page the older files were written in).
QString decodeText(const QByteArray &bytes);

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(const QByteArray &bytes);

QString decodeWindows1252(const QByteArray &bytes);

// Splits a text into lines at CR LF, LF or CR. A line break at the very end starts no further line.
QStringList splitLines(const QString &text);
