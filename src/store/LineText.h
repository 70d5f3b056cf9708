#pragma once

#include <QList>
#include <QString>

#include <array>

// Lines of a table as text: TAB between values, a line end (CR LF, CR or LF) after each line.

using LineValues = std::array<QString, 3>;

// Splits pasted text into lines of three values: lines end at CR LF, CR or LF, a line's values are the
// texts between its first three TABs (anything after a third TAB is dropped), each trimmed; lines whose three
// values are empty are skipped.
QList<LineValues> SplitPastedText(const QString &text);
