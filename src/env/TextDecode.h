#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Decodes the bytes of a text file: a byte-order mark selects UTF-8, UTF-16 LE or UTF-16 BE (an odd last byte is
// dropped); without one the bytes are UTF-8 when they are well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF), else Windows-1252 (the code page the older files were written in).
QString decodeText(const QByteArray &bytes);

QString decodeWindows1252(const QByteArray &bytes);

// Splits a text into lines at CR LF, LF or CR. A line break at the very end starts no further line.
QStringList splitLines(const QString &text);
