/*
 * Each accessor reads the stored form through the owning RecordSet (readField) and converts it
 * with Values into the public, text or typed form. Each setter converts the other way and writes
 * back through writeField. A typed getter on a field of another kind goes through text: the stored
 * value is rendered as text and then converted as a field of the wanted kind would convert it. A
 * null (invalid) stored value reads as 0, an invalid QDateTime or a null QUuid. The stamp methods
 * let DateTime fields skip QDateTime entirely.
 */
#include "dataset/Field.h"

#include "dataset/RecordSet.h"
#include "dataset/Values.h"
#include "env/KError.h"

Field::Field(RecordSet *set, const FieldDef &def, bool calculated, int index)
    : m_set(set)
    , m_def(def)
    , m_calculated(calculated)
    , m_index(index)
{
}

QVariant Field::stored() const
{
    return m_set->readField(*this);
}

void Field::store(const QVariant &storedValue)
{
    m_set->writeField(*this, storedValue);
}

bool Field::isNull() const
{
    // Null is an invalid stored QVariant, so no conversion is needed to test it.
    return !stored().isValid();
}

QVariant Field::value() const
{
    return Values::toPublic(stored(), m_def.kind);
}

void Field::setValue(const QVariant &value)
{
    // The value is converted before store runs, so if Values::toStored throws, the stored value is
    // left as it was.
    store(Values::toStored(value, m_def.kind, m_def.name));
}

void Field::clear()
{
    store(QVariant());
}

QString Field::asString() const
{
    return Values::toText(stored(), m_def.kind);
}

QAnyStringView Field::asTextView() const
{
    return m_set->readTextView(*this);
}

void Field::setAsString(const QString &text)
{
    setValue(QVariant(text));
}

int Field::asInteger() const
{
    const QVariant v = stored();
    if (!v.isValid())
        return 0;
    if (m_def.kind == FieldKind::Integer)
        return v.toInt();
    // For another kind, e.g. a String holding "42", the text "42" is converted as an Integer
    // field's value would be.
    return Values::toStored(QVariant(Values::toText(v, m_def.kind)), FieldKind::Integer, m_def.name).toInt();
}

void Field::setAsInteger(int value)
{
    setValue(QVariant(value));
}

QDateTime Field::asDateTime() const
{
    const QVariant v = stored();
    if (!v.isValid())
        return {};
    if (m_def.kind == FieldKind::DateTime)
        return Values::fromStamp(v.toLongLong());
    return Values::fromStamp(
        Values::toStored(QVariant(Values::toText(v, m_def.kind)), FieldKind::DateTime, m_def.name).toLongLong());
}

int Field::compareDateTime(const Field &other) const
{
    const QVariant mine = stored();
    const QVariant theirs = other.stored();
    // When at least one side is null: 1 - 0 = 1 if only this one has a value, 0 - 1 = -1 if only
    // the other does, 0 if both are null.
    if (!mine.isValid() || !theirs.isValid())
        return int(mine.isValid()) - int(theirs.isValid());
    // Two DateTime fields compare their raw stamps, so no QDateTime is built.
    if (m_def.kind == FieldKind::DateTime && other.m_def.kind == FieldKind::DateTime) {
        const qint64 a = mine.toLongLong();
        const qint64 b = theirs.toLongLong();
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    // A mixed pair goes through asDateTime on both sides, with its text conversion.
    const QDateTime a = asDateTime();
    const QDateTime b = other.asDateTime();
    return a < b ? -1 : (a > b ? 1 : 0);
}

qint64 Field::asStamp() const
{
    const QVariant v = stored();
    if (!v.isValid())
        return 0;
    if (m_def.kind == FieldKind::DateTime)
        return v.toLongLong();
    return Values::toStamp(asDateTime());
}

void Field::setAsStamp(qint64 stamp)
{
    // 0 stands for null, as asStamp returns it. A valid stamp on a DateTime field is stored as it
    // is. Any other case goes through QDateTime and setValue's conversion.
    if (stamp == 0)
        clear();
    else if (m_def.kind == FieldKind::DateTime && Values::isValidStamp(stamp))
        store(QVariant(stamp));
    else
        setAsDateTime(Values::fromStamp(stamp));
}

void Field::setAsDateTime(const QDateTime &dateTime)
{
    // An invalid QDateTime is written as null rather than passed to conversion.
    setValue(dateTime.isValid() ? QVariant(dateTime) : QVariant());
}

QUuid Field::asGuid() const
{
    const QVariant v = stored();
    if (!v.isValid())
        return {};
    if (m_def.kind == FieldKind::Guid)
        return v.value<QUuid>();
    return Values::toStored(QVariant(Values::toText(v, m_def.kind)), FieldKind::Guid, m_def.name).value<QUuid>();
}

void Field::setAsGuid(const QUuid &guid)
{
    setValue(QVariant::fromValue(guid));
}

QVariant Field::oldValue() const
{
    // The set supplies the old stored value, which is converted to the public form in the same way
    // as value().
    return Values::toPublic(m_set->oldValueOf(*this), m_def.kind);
}
