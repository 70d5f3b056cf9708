/*
 * Copies one record's stored values into another record set, matching fields by name and leaving
 * out calculated fields, listed exceptions and fields of another kind.
 */
#include "dataset/CopyFieldValues.h"

#include "dataset/RecordSet.h"
#include "env/TextFormat.h"

int copyFieldValues(RecordSet *source, RecordSet *destination, const QString &exceptionList)
{
    if (!source || !destination)
        return 0;
    QString exceptions = trimControl(exceptionList.toUpper());
    // The trailing ";" lets the last name match too: "id;name" becomes "ID;NAME;", and a field
    // Name is then looked up as "NAME;".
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
