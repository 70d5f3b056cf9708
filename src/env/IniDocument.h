#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

// A small INI file: "[Section]" headers and "Key=Value" lines, section and key names compared without regard to case,
// UTF-8 on disk. Names and values are read with blanks trimmed; the first of several equal keys counts. Comments and
// lines that are neither header nor key are kept as they were, so that a rewrite loses nothing a person wrote.
class IniDocument
{
public:
    static constexpr qint64 MaxFileSize = 1024 * 1024;

    IniDocument();

    // Parses any bytes; input that makes no sense is kept as plain lines, never an error.
    static IniDocument parse(const QByteArray &bytes);
    // A missing file gives an empty document. Throws KError naming the file when it exists but cannot be read or is
    // larger than MaxFileSize.
    static IniDocument load(const QString &fileName);

    QByteArray serialize() const;
    // Writes the whole file atomically; throws KError naming the file.
    void save(const QString &fileName) const;

    bool contains(const QString &section, const QString &key) const;
    QString value(const QString &section, const QString &key, const QString &defaultValue = {}) const;
    // Throws KError when the name or the value cannot be written as one line that reads back the same.
    void setValue(const QString &section, const QString &key, const QString &value);

private:
    // An entry with an empty key is a line kept verbatim (a comment or a line without "=").
    struct Entry
    {
        QString key;
        QString value;
    };
    struct Section
    {
        QString name;
        QList<Entry> entries;
        QHash<QString, qsizetype> keyIndex; // case-folded key -> index into entries
    };

    Section &sectionFor(const QString &name);
    const Section *findSection(const QString &name) const;
    const Entry *findEntry(const QString &section, const QString &key) const;

    // m_sections[0] is the nameless part before the first header.
    QList<Section> m_sections;
    QHash<QString, qsizetype> m_sectionIndex;
};
