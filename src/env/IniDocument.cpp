/*
 * Reads, edits and writes INI text while keeping its order and comments. Sections stay in file
 * order, each a list of entries in which a keyless entry holds a comment or unparsed line as it
 * was. Sections and keys are found through case-folded indexes into those lists, so lookups ignore
 * case while the first spelling is the one written back. parse builds the document from decoded
 * lines, setValue refuses anything that would not read back the same, and save writes serialize's
 * UTF-8 text as one atomic file.
 */
#include "env/IniDocument.h"

#include "env/FileAccess.h"
#include "env/KError.h"
#include "env/TextDecode.h"

#include <QFileInfo>

namespace {

bool holdsLineBreak(const QString &text)
{
    return text.contains(u'\r') || text.contains(u'\n');
}

} // namespace

IniDocument::IniDocument()
{
    // Index 0 is the nameless section for lines before the first header; parse starts there and
    // serialize writes it without a header.
    m_sections.append(Section{});
    m_sectionIndex.insert(QString(), 0);
}

IniDocument::Section &IniDocument::sectionFor(const QString &name)
{
    const QString folded = name.toCaseFolded();
    const auto it = m_sectionIndex.constFind(folded);
    if (it != m_sectionIndex.cend())
        return m_sections[*it];
    // A new section keeps the spelling it was first given. The reference returned lasts only until
    // another section is appended.
    m_sectionIndex.insert(folded, m_sections.size());
    m_sections.append(Section{name, {}, {}});
    return m_sections.last();
}

const IniDocument::Section *IniDocument::findSection(const QString &name) const
{
    const auto it = m_sectionIndex.constFind(name.toCaseFolded());
    return it == m_sectionIndex.cend() ? nullptr : &m_sections[*it];
}

const IniDocument::Entry *IniDocument::findEntry(const QString &section, const QString &key) const
{
    const Section *s = findSection(section);
    if (!s)
        return nullptr;
    const auto it = s->keyIndex.constFind(key.toCaseFolded());
    return it == s->keyIndex.cend() ? nullptr : &s->entries[*it];
}

IniDocument IniDocument::parse(const QByteArray &bytes)
{
    IniDocument doc;
    Section *current = &doc.m_sections[0];
    for (const QString &rawLine : splitLines(decodeText(bytes))) {
        QString line = rawLine.trimmed();
        // A byte-order mark inside the text (a second one, or one after a UTF-16 mark) is invisible noise; written
        // back at the start of the file it would be taken for the file's own mark and the text would change.
        while (line.startsWith(QChar(0xFEFF)))
            line = line.mid(1).trimmed();
        if (line.isEmpty())
            continue;
        // Comment lines never become sections or keys; they are kept word for word.
        const bool comment = line.startsWith(u';') || line.startsWith(u'#');
        if (!comment && line.startsWith(u'[')) {
            const qsizetype close = line.indexOf(u']');
            // "[]" gives an empty name, which folds to the nameless section 0, so the lines after
            // it join the part before the first header.
            if (close > 0) {
                current = &doc.sectionFor(line.mid(1, close - 1).trimmed());
                continue;
            }
        }
        // A line starting with "=" has eq 0 and no key, so it is kept as text. "Lang = en" gives
        // the key "Lang" and the value "en".
        const qsizetype eq = comment ? -1 : line.indexOf(u'=');
        const QString key = eq > 0 ? line.left(eq).trimmed() : QString();
        if (key.isEmpty()) {
            current->entries.append(Entry{QString(), line});
            continue;
        }
        const QString folded = key.toCaseFolded();
        // Of repeated keys only the first is read; the later lines are dropped and vanish on the
        // next save.
        if (current->keyIndex.contains(folded))
            continue;
        current->keyIndex.insert(folded, current->entries.size());
        current->entries.append(Entry{key, line.mid(eq + 1).trimmed()});
    }
    return doc;
}

IniDocument IniDocument::load(const QString &fileName)
{
    // A missing file is an empty document; an unreadable or oversized one throws from
    // readFileBounded.
    if (!QFileInfo::exists(fileName))
        return IniDocument();
    return parse(readFileBounded(fileName, MaxFileSize));
}

QByteArray IniDocument::serialize() const
{
    QString text;
    for (const Section &section : m_sections) {
        // The nameless section gets neither a header nor a blank line unless it holds entries.
        // Named sections are always written, even when empty, with a blank line before each.
        if (&section != &m_sections.first() || !section.entries.isEmpty()) {
            if (!text.isEmpty())
                text += u'\n';
            if (&section != &m_sections.first())
                text += u'[' + section.name + QStringLiteral("]\n");
        }
        for (const Entry &entry : section.entries)
            text += (entry.key.isEmpty() ? entry.value : entry.key + u'=' + entry.value) + u'\n';
    }
    return text.toUtf8();
}

void IniDocument::save(const QString &fileName) const
{
    writeFileAtomic(fileName, serialize());
}

bool IniDocument::contains(const QString &section, const QString &key) const
{
    return findEntry(section, key) != nullptr;
}

QString IniDocument::value(const QString &section, const QString &key, const QString &defaultValue) const
{
    const Entry *entry = findEntry(section, key);
    return entry ? entry->value : defaultValue;
}

void IniDocument::setValue(const QString &section, const QString &key, const QString &value)
{
    const bool badSection = section.isEmpty() || section != section.trimmed() || section.contains(u']')
                            || holdsLineBreak(section);
    // Keys starting with "[", ";" or "#" or holding "=" would be read back as a header, a comment
    // or a different key.
    const bool badKey = key.isEmpty() || key != key.trimmed() || key.contains(u'=') || key.startsWith(u'[')
                        || key.startsWith(u';') || key.startsWith(u'#') || holdsLineBreak(key);
    // Values are read back trimmed, so blanks at either end would be lost.
    const bool badValue = holdsLineBreak(value) || value != value.trimmed();
    if (badSection || badKey || badValue)
        throw KError(QStringLiteral("The setting [%1] %2 cannot be stored in an INI file.").arg(section, key),
                     QStringLiteral("ESetting"));
    Section &s = sectionFor(section);
    const QString folded = key.toCaseFolded();
    const auto it = s.keyIndex.constFind(folded);
    if (it != s.keyIndex.cend()) {
        // An existing key keeps its place and its first spelling; only its value changes.
        s.entries[*it].value = value;
        return;
    }
    s.keyIndex.insert(folded, s.entries.size());
    s.entries.append(Entry{key, value});
}
