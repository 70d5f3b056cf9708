#pragma once

#include <QList>
#include <QString>

#include <array>

// Lines of a table as text: TAB between values, CR at the end of each line (the clipboard's form).

using LineValues = std::array<QString, 3>;

// Splits pasted text into lines of three values: every LF is dropped, lines end at CR, a line's values are the
// texts between its first three TABs (anything after a third TAB is dropped), each trimmed; lines whose three
// values are empty are skipped.
QList<LineValues> SplitPastedText(const QString &text);
