/*
 * Keeps the program's one translation list. A language file is decoded, split into lines, sorted
 * and deduplicated without regard to case, then indexed by case-folded key. loadLanguageFile()
 * replaces the list, translated() reads it and clearTranslations() empties it.
 */
#include "env/Translation.h"

#include "env/FileAccess.h"
#include "env/KError.h"
#include "env/TextDecode.h"

#include <QFileInfo>

#include <algorithm>

namespace {

// A function-local static, made on first use, so the list exists before any caller reaches it.
TranslationList &programTranslations()
{
    static TranslationList list;
    return list;
}

} // namespace

TranslationList TranslationList::fromBytes(const QByteArray &bytes)
{
    TranslationList list;
    list.m_lines = splitLines(decodeText(bytes));
    const auto lessNoCase = [](const QString &a, const QString &b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    };
    // Stable, so that of lines equal but for case the first in the file is the one kept.
    std::stable_sort(list.m_lines.begin(), list.m_lines.end(), lessNoCase);
    const auto equalNoCase = [](const QString &a, const QString &b) {
        return QString::compare(a, b, Qt::CaseInsensitive) == 0;
    };
    // std::unique drops only neighbouring equal lines, so it depends on the case-insensitive sort
    // just before it.
    list.m_lines.erase(std::unique(list.m_lines.begin(), list.m_lines.end(), equalNoCase), list.m_lines.end());

    for (const QString &line : std::as_const(list.m_lines)) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString folded = line.left(eq).toCaseFolded();
        // The first key wins: "Key=b" and "KEY=a" differ as lines and both stay, but "KEY=a" sorts
        // first, so the value is "a".
        if (!list.m_values.contains(folded))
            list.m_values.insert(folded, line.mid(eq + 1));
    }
    return list;
}

QString TranslationList::value(const QString &key) const
{
    return m_values.value(key.toCaseFolded());
}

bool loadLanguageFile(const QString &fileName)
{
    if (!QFileInfo::exists(fileName))
        return false;
    try {
        // The assignment runs only after reading and parsing succeed, so a failure leaves the
        // previous list in place.
        programTranslations() = TranslationList::fromBytes(readFileBounded(fileName, TranslationList::MaxFileSize));
    } catch (const KError &error) {
        // Callers treat a language file they cannot use like a missing one; the reason still goes to standard error.
        qWarning("%s", qUtf8Printable(error.message()));
        return false;
    }
    return true;
}

QString translated(const QString &key, const QString &suffix)
{
    QString text = programTranslations().value(key) + suffix;
    text.replace(QStringLiteral("\u00A7\u00A7"), QStringLiteral("\r"));
    return text;
}

void clearTranslations()
{
    programTranslations() = TranslationList();
}
