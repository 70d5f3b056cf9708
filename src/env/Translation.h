#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

// The lines of a language file, "Key=Value", sorted by the whole line without regard to case, each line once.
// A key is the text before the first "=", matched without regard to case and without trimming.
class TranslationList
{
public:
    static constexpr qint64 MaxFileSize = 4 * 1024 * 1024;

    // Builds the list from the bytes of a language file (encoding as decodeText() detects it). Accepts any bytes.
    static TranslationList fromBytes(const QByteArray &bytes);

    const QStringList &lines() const { return m_lines; }
    // The value of the key; empty when no line has it. Among lines of one key the first in sorted order counts.
    QString value(const QString &key) const;

private:
    QStringList m_lines;
    QHash<QString, QString> m_values; // case-folded key -> value
};

// Replaces the program's translation list with the lines of the file. False, with the list unchanged, when the file
// does not exist, cannot be read or is larger than TranslationList::MaxFileSize.
bool loadLanguageFile(const QString &fileName);

// The value of the key plus the suffix, every "§§" then turned into one carriage return.
QString translated(const QString &key, const QString &suffix = {});

// Empties the program's translation list, as at program start and end.
void clearTranslations();
