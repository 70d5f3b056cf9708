#pragma once

#include <QFlags>
#include <QString>
#include <QStringList>

// The kinds of stored value a record set knows. Short and wide strings both hold Unicode text losslessly, yet
// they stay distinct kinds: copying values between sets matches fields by kind.
enum class FieldKind : quint8 {
    String = 1, // short text of at most size() UTF-16 code units
    WideString, // the same, a kind of its own
    Memo,       // text of any length
    Integer,    // 32-bit signed
    DateTime,   // naive local date and time with milliseconds
    Guid,       // 128-bit identity, text form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} in upper case
};

// The kind's name as messages and dumps show it ("String", "Integer", ...).
QString fieldKindName(FieldKind kind);

// Whether values of the kind are texts (compared and folded as such).
bool isTextKind(FieldKind kind);

// Whether the kind has a size that cuts assigned texts.
bool isSizedKind(FieldKind kind);

// A stored field's definition, as a packet keeps it.
struct FieldDef
{
    QString name;
    FieldKind kind = FieldKind::String;
    int size = 0; // code units for String and WideString, 0 otherwise
    bool required = false;
    bool readOnly = false;
};

enum class IndexOption : quint8 {
    Unique = 1,          // a post that repeats a key is refused (keys holding a null never collide)
    CaseInsensitive = 2, // text parts compare by their Unicode case folding
};
Q_DECLARE_FLAGS(IndexOptions, IndexOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(IndexOptions)

// A named index over one or more fields. Rows with equal keys keep their insertion sequence.
struct IndexDef
{
    QString name;
    QStringList fields;
    IndexOptions options;
};

enum class FilterOption : quint8 {
    CaseInsensitive = 1, // text comparisons by Unicode case folding
};
Q_DECLARE_FLAGS(FilterOptions, FilterOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(FilterOptions)

enum class LocateOption : quint8 {
    CaseInsensitive = 1,
    PartialKey = 2, // a text matches when it starts with the value looked for
};
Q_DECLARE_FLAGS(LocateOptions, LocateOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(LocateOptions)

enum class AggregateKind : quint8 { Max, Min, Count, Sum };
