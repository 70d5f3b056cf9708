/*
 * Walks pasted text one line per next() call. Each line is split at TABs into three trimmed
 * values, and lines whose values are all empty are skipped. m_start holds where the next line
 * begins.
 */
#include "store/LineText.h"

#include "env/TextFormat.h"

bool PastedLines::next(LineValues &values)
{
    while (m_start < m_text.size()) {
        // CR LF is one line end; CR and LF alone each end a line too.
        qsizetype end = m_start;
        while (end < m_text.size() && m_text[end] != u'\r' && m_text[end] != u'\n')
            ++end;
        const QStringView line = m_text.sliced(m_start, end - m_start);
        m_start = end + (end + 1 < m_text.size() && m_text[end] == u'\r' && m_text[end + 1] == u'\n' ? 2 : 1);
        qsizetype from = 0;
        for (QString &value : values) {
            // For "a\tb" (size 3), the second value runs to the line's end and `from` becomes 4,
            // past the end, so the third value is empty.
            qsizetype tab = from <= line.size() ? line.indexOf(u'\t', from) : line.size();
            if (tab < 0)
                tab = line.size();
            value = from <= line.size() ? trimControl(line.sliced(from, tab - from)) : QString();
            from = tab + 1;
        }
        if (!values[0].isEmpty() || !values[1].isEmpty() || !values[2].isEmpty())
            return true;
    }
    return false;
}
