#pragma once

#include "dataset/FieldTypes.h"

#include <QAnyStringView>
#include <QDateTime>
#include <QUuid>
#include <QVariant>

class RecordSet;

// A field object of a record set: reads and writes the value of one field of the set's current record (the edit
// buffer while the set is in insert or edit mode). Owned by its set; declared fields live as long as the set,
// fields made from a packet's definitions until the set closes.
class Field
{
public:
    const QString &name() const { return m_def.name; }
    FieldKind kind() const { return m_def.kind; }
    int size() const { return m_def.size; }
    bool isRequired() const { return m_def.required; }
    bool isReadOnly() const { return m_def.readOnly; }
    bool isCalculated() const { return m_calculated; }
    void setRequired(bool required) { m_def.required = required; }
    void setReadOnly(bool readOnly) { m_def.readOnly = readOnly; }
    // Position among the set's fields.
    int index() const { return m_index; }
    // Position in a stored row (RowValues), or -1 for a calculated field.
    int storedIndex() const { return m_calculated ? -1 : m_slot; }
    RecordSet *recordSet() const { return m_set; }

    bool isNull() const;
    // Null is an invalid QVariant; date-times come as a local QDateTime.
    QVariant value() const;
    // Converts to the field's kind (throws KError when it cannot) and cuts texts to the size.
    void setValue(const QVariant &value);
    void clear();

    QString asString() const;
    // A text field's value as stored, without a copy (null reads as empty): valid until the set moves or its rows
    // change. For reading many rows, where copying each text costs more than looking at it.
    QAnyStringView asTextView() const;
    void setAsString(const QString &text);
    int asInteger() const;
    void setAsInteger(int value);
    QDateTime asDateTime() const;
    void setAsDateTime(const QDateTime &dateTime);
    QUuid asGuid() const;
    void setAsGuid(const QUuid &guid);

    // Orders this date-time value against another's as naive values, without going through the local time zone
    // (which makes comparing many values slow): negative, 0 or positive; a null value is older than any other.
    int compareDateTime(const Field &other) const;
    // A date-time field's value as its stored stamp (see Values), 0 for null, and back: for reading and writing
    // many times without going through the local time zone.
    qint64 asStamp() const;
    void setAsStamp(qint64 stamp);

    // The value before the changes logged since the last merge (null for a row inserted since then).
    QVariant oldValue() const;

private:
    friend class RecordSet;
    // Copies stored values as they are, so that no conversion can alter them.
    friend int copyFieldValues(RecordSet *source, RecordSet *destination, const QString &exceptionList);
    Field(RecordSet *set, const FieldDef &def, bool calculated, int index);

    QVariant stored() const;
    void store(const QVariant &storedValue);

    RecordSet *m_set;
    FieldDef m_def;
    bool m_calculated;
    int m_index;
    int m_slot = -1; // position in the stored row, or among the calculated values
};
