#include "dataset/CopyFieldValues.h"

#include "dataset/RecordSet.h"

namespace {

// Trims characters up to the blank (control characters included) from both ends.
QString trimControls(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

}  // namespace

int CopyFieldValues(RecordSet *source, RecordSet *destination, const QString &exceptionList)
{
    if (!source || !destination)
        return 0;
    QString exceptions = trimControls(exceptionList.toUpper());
    if (!exceptions.isEmpty())
        exceptions.append(u';');
    int copied = 0;
    for (int i = 0; i < source->fieldCount(); ++i) {
        const Field *from = source->field(i);
        if (from->isCalculated())
            continue;
        if (exceptions.contains(from->name().toUpper() + u';'))
            continue;
        Field *to = destination->findField(from->name());
        if (!to || to->isCalculated() || to->kind() != from->kind())
            continue;
        to->store(from->stored());
        ++copied;
    }
    return copied;
}
