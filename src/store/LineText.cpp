#include "store/LineText.h"

#include "env/UkvUtils.h"

QList<LineValues> SplitPastedText(const QString &text)
{
    // CR LF is one line end; CR and LF alone each end a line too.
    QString rest = text;
    rest.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    rest.replace(u'\r', u'\n');
    if (rest.isEmpty())
        return {};
    if (!rest.endsWith(u'\n'))
        rest += u'\n';

    QList<LineValues> lines;
    for (const QStringView line : QStringView(rest).chopped(1).split(u'\n')) {
        const QList<QStringView> fields = line.split(u'\t');
        LineValues values;
        for (size_t i = 0; i < values.size() && qsizetype(i) < fields.size(); ++i)
            values[i] = TrimControl(fields.at(qsizetype(i)).toString());
        if (values[0].isEmpty() && values[1].isEmpty() && values[2].isEmpty())
            continue;
        lines.append(values);
    }
    return lines;
}
