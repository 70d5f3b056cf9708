/*
 * Turns values given by callers into the stored form of a field's kind, and stored values back
 * into public and text forms. It also orders stored values and converts between QDateTime and
 * stamps. Values that cannot be converted go to refuse(), which throws a KError naming the value,
 * the kind and the field. toStored() picks a converter by kind after turning a blank text into
 * null. toDateTime() relies on toStamp() and isValidStamp(), and toPublic() and toText() rely on
 * fromStamp().
 */
#include "dataset/Values.h"

#include "dataset/KeyCodec.h"
#include "env/KError.h"

#include <QUuid>

#include <cmath>
#include <limits>

namespace {

constexpr qint64 MsPerDay = 86'400'000;
constexpr qint64 FirstJulianDay = 1'721'426; // 0001-01-01
constexpr qint64 LastJulianDay = 5'373'484;  // 9999-12-31

[[noreturn]] void refuse(const QVariant &value, FieldKind kind, const QString &fieldName)
{
    throw KError(QStringLiteral("\"%1\" is not a valid %2 value for field \"%3\"")
                     .arg(value.toString(), fieldKindName(kind), fieldName));
}

QVariant toInteger(const QVariant &value, const QString &fieldName)
{
    bool ok = false;
    qlonglong n = 0;
    // Texts are trimmed and parsed as 64-bit, so a number beyond the 32-bit range still parses and
    // is then refused by the range test below.
    if (value.typeId() == QMetaType::QString)
        n = value.toString().trimmed().toLongLong(&ok);
    else if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        const double d = value.toDouble();
        // A double must be whole and in range: 3.0 gives 3, while 2.5 or 3e10 are refused.
        ok = d == std::trunc(d) && d >= std::numeric_limits<qint32>::min() && d <= std::numeric_limits<qint32>::max();
        n = ok ? qlonglong(d) : 0;
    } else
        n = value.toLongLong(&ok);
    if (!ok || n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<qint32>::max())
        refuse(value, FieldKind::Integer, fieldName);
    return QVariant(int(n));
}

QVariant toDateTime(const QVariant &value, const QString &fieldName)
{
    QDateTime dt;
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        dt = value.toDateTime();
        break;
    case QMetaType::QDate:
        dt = QDateTime(value.toDate(), QTime(0, 0));
        break;
    case QMetaType::QString: {
        QString text = value.toString().trimmed();
        // A space at index 10, between the date and the time, becomes 'T' so that the ISO parser
        // also accepts the spaced form.
        if (text.size() > 10 && text.at(10) == u' ')
            text[10] = u'T';
        dt = QDateTime::fromString(text, Qt::ISODateWithMs);
        break;
    }
    default:
        break;
    }
    // Other types leave dt invalid and are refused, as are date-times outside the range a stamp
    // may hold.
    if (!dt.isValid() || !Values::isValidStamp(Values::toStamp(dt)))
        refuse(value, FieldKind::DateTime, fieldName);
    return QVariant(Values::toStamp(dt));
}

QVariant toGuid(const QVariant &value, const QString &fieldName)
{
    // A QUuid is already in stored form and passes through unchanged.
    if (value.typeId() == QMetaType::QUuid)
        return value;
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        const QUuid uuid = QUuid::fromString(text);
        // fromString gives the nil GUID for text it cannot read; the nil GUID written out is still a GUID.
        if (!uuid.isNull() || text.compare(QUuid().toString(), Qt::CaseInsensitive) == 0
            || text.compare(QUuid().toString(QUuid::WithoutBraces), Qt::CaseInsensitive) == 0)
            return QVariant::fromValue(uuid);
    }
    refuse(value, FieldKind::Guid, fieldName);
}

} // namespace

namespace Values {

QVariant toStored(const QVariant &value, FieldKind kind, const QString &fieldName)
{
    if (!value.isValid())
        return {};
    if (isTextKind(kind)) {
        if (value.typeId() == QMetaType::QString)
            return value;
        const int type = value.typeId();
        // Date-times and GUIDs are refused for text fields, even though QVariant can turn them
        // into strings.
        if (type == QMetaType::QDateTime || type == QMetaType::QUuid || !value.canConvert<QString>())
            refuse(value, kind, fieldName);
        return QVariant(value.toString());
    }
    // Only non-text kinds reach this point, so a blank text, including one of spaces only, is
    // stored as null.
    if (value.typeId() == QMetaType::QString && value.toString().trimmed().isEmpty())
        return {};
    switch (kind) {
    case FieldKind::Integer:
        return toInteger(value, fieldName);
    case FieldKind::DateTime:
        return toDateTime(value, fieldName);
    case FieldKind::Guid:
        return toGuid(value, fieldName);
    default:
        break;
    }
    // Any kind without a converter above is refused.
    refuse(value, kind, fieldName);
}

QString cutToSize(const QString &text, int size)
{
    if (text.size() <= size)
        return text;
    qsizetype n = size;
    // With size 3 and a surrogate pair at indexes 2 and 3, n becomes 2. text.at(n) is in range
    // because the text is longer than size.
    if (n > 0 && text.at(n - 1).isHighSurrogate() && text.at(n).isLowSurrogate())
        --n;
    return text.left(n);
}

QVariant toPublic(const QVariant &stored, FieldKind kind)
{
    if (stored.isValid() && kind == FieldKind::DateTime)
        return QVariant(fromStamp(stored.toLongLong()));
    return stored;
}

QString toText(const QVariant &stored, FieldKind kind)
{
    if (!stored.isValid())
        return {};
    switch (kind) {
    case FieldKind::Integer:
        return QString::number(stored.toInt());
    case FieldKind::DateTime:
        return fromStamp(stored.toLongLong()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    case FieldKind::Guid:
        return stored.value<QUuid>().toString(QUuid::WithBraces).toUpper();
    default:
        // Text kinds are stored as QString, so the string is read in place without a conversion.
        return *static_cast<const QString *>(stored.constData());
    }
}

int compare(const QVariant &a, const QVariant &b, FieldKind kind, bool fold)
{
    switch (kind) {
    case FieldKind::Integer: {
        const int x = a.toInt();
        const int y = b.toInt();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case FieldKind::DateTime: {
        const qint64 x = a.toLongLong();
        const qint64 y = b.toLongLong();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case FieldKind::Guid: {
        const QByteArray x = a.value<QUuid>().toRfc4122();
        const QByteArray y = b.value<QUuid>().toRfc4122();
        // GUIDs are ordered by their RFC 4122 bytes, the same order in which RowValues stores
        // them.
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    default:
        return KeyCodec::compareText(*static_cast<const QString *>(a.constData()),
                                     *static_cast<const QString *>(b.constData()), fold);
    }
}

qint64 toStamp(const QDateTime &dateTime)
{
    // Julian day 1,721,426 at noon gives 1,721,426 * 86,400,000 + 43,200,000.
    return dateTime.date().toJulianDay() * MsPerDay + dateTime.time().msecsSinceStartOfDay();
}

QDateTime fromStamp(qint64 stamp)
{
    // The day is floored for negative stamps too: -1 gives day -1 and ms 86,399,999, not day 0 and
    // ms -1.
    const qint64 day = stamp >= 0 ? stamp / MsPerDay : (stamp - MsPerDay + 1) / MsPerDay;
    const int ms = int(stamp - day * MsPerDay);
    return QDateTime(QDate::fromJulianDay(day), QTime::fromMSecsSinceStartOfDay(ms));
}

bool isValidStamp(qint64 stamp)
{
    // The upper bound is the start of the day after the last one, so every millisecond of that
    // last day is still valid.
    return stamp >= FirstJulianDay * MsPerDay && stamp < (LastJulianDay + 1) * MsPerDay;
}

} // namespace Values
