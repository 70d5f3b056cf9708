#pragma once

#include <QList>
#include <QString>

#include <array>

// Lines of a table as text: TAB between values, a line end (CR LF, CR or LF) after each line.

using LineValues = std::array<QString, 3>;

// Reads pasted text as lines of three values, one line at a time: lines end at CR LF, CR or LF, a line's values
// are the texts between its first three TABs (anything after a third TAB is dropped), each trimmed; lines whose
// three values are empty are skipped. The text must outlive the reader.
class PastedLines
{
public:
    explicit PastedLines(QStringView text)
        : m_text(text)
    {
    }
    // The next line's values; false after the last line.
    bool next(LineValues &values);

private:
    QStringView m_text;
    qsizetype m_start = 0;
};
