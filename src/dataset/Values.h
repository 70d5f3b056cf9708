#pragma once

#include "dataset/FieldTypes.h"

#include <QDateTime>
#include <QVariant>

// Stored values: a null value is an invalid QVariant; texts are QString, integers int, GUIDs QUuid, and date-times
// a "stamp" (qint64: julian day * 86,400,000 + milliseconds of the day), a naive local time free of any time zone.
namespace Values {

// Converts a value given by a caller into the stored form of the kind, or throws KError naming the field.
// An invalid QVariant, and an empty text given to a non-text field, are null. Texts are not cut here.
QVariant toStored(const QVariant &value, FieldKind kind, const QString &fieldName);

// The first size code units of text, one fewer when the cut would split a surrogate pair.
QString cutToSize(const QString &text, int size);

// The value as callers see it: date-times as a local QDateTime, everything else as stored.
QVariant toPublic(const QVariant &stored, FieldKind kind);

// The text form: integers in decimal, date-times as yyyy-MM-ddTHH:mm:ss.zzz, GUIDs upper case with braces;
// empty for null.
QString toText(const QVariant &stored, FieldKind kind);

// Orders two non-null stored values of one kind; texts by code points, after case folding when fold is set.
int compare(const QVariant &a, const QVariant &b, FieldKind kind, bool fold);

qint64 toStamp(const QDateTime &dateTime);
QDateTime fromStamp(qint64 stamp);
// Whether a stamp lies between the years 1 and 9999, the range a packet may hold.
bool isValidStamp(qint64 stamp);

} // namespace Values
