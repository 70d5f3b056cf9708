// Hostile bytes as a language file. Any bytes make a list; its lines are sorted without regard to case, each line
// once, and every key of a line finds a value that one of the lines with that key holds.
#include "env/Translation.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const TranslationList list = TranslationList::fromBytes(bytes);
    const QStringList &lines = list.lines();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i - 1].compare(lines[i], Qt::CaseInsensitive) > 0)
            std::abort();
    }
    for (const QString &line : lines) {
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        const QString key = line.left(equals);
        const QString found = list.value(key);
        bool held = false;
        for (const QString &other : lines) {
            if (other.size() > key.size() && other[key.size()] == u'='
                && other.left(key.size()).compare(key, Qt::CaseInsensitive) == 0 && other.mid(key.size() + 1) == found)
                held = true;
        }
        if (!held)
            std::abort();
    }
    return 0;
}
