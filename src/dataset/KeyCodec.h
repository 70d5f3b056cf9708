#pragma once

#include "dataset/FieldTypes.h"

#include <QByteArray>
#include <QList>
#include <QVariant>

class RowValues;

// How rows are ordered: the fields of a key and whether its texts compare case-insensitively.
// An empty spec orders by insertion sequence alone (DEFAULT_ORDER).
struct OrderSpec
{
    QList<int> fields; // positions of the stored fields
    QList<FieldKind> kinds;
    bool caseInsensitive = false;

    bool operator==(const OrderSpec &other) const = default;
};

// Keys are byte strings whose memcmp order is the order of the values: a null part sorts first, integers and
// times compare as numbers, texts by UTF-16 code units (after Unicode case folding when the spec says so), GUIDs
// by their bytes. Each part is prefix-free, so the key of the first k fields is a prefix of the whole key and
// ranges over partial keys are plain byte ranges.
namespace KeyCodec {

// The key of a row (values are the row's stored values). hasNull tells whether any part is null.
QByteArray rowKey(const OrderSpec &spec, const QList<QVariant> &values, bool *hasNull = nullptr);
// The same, appended to out: many keys can share one buffer.
void appendRowKey(QByteArray &out, const OrderSpec &spec, const QList<QVariant> &values, bool *hasNull = nullptr);

// The same from a row's block.
QByteArray rowKey(const OrderSpec &spec, const RowValues &values, bool *hasNull = nullptr);
void appendRowKey(QByteArray &out, const OrderSpec &spec, const RowValues &values, bool *hasNull = nullptr);

// The key of the first parts.size() fields; parts hold stored values of the fields' kinds.
QByteArray partialKey(const OrderSpec &spec, const QList<QVariant> &parts);

// The least key greater than every key that starts with prefix.
QByteArray prefixEnd(const QByteArray &prefix);

// Unicode simple case folding of a text, code point by code point.
QString fold(const QString &text);

// Texts compared by UTF-16 code units, after folding when fold is set: the order of the keys.
int compareText(const QString &a, const QString &b, bool fold);
// The same with a text of a row's block (a value of a text field, not null), read in place.
int compareText(const RowValues &values, qsizetype field, const QString &text, bool fold);

} // namespace KeyCodec
