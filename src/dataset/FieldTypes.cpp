/*
 * Names and classifies field kinds: fieldKindName gives the display name, with "Unknown" for a
 * value outside the enum. isTextKind covers the three text kinds, and isSizedKind covers only
 * String and WideString, leaving out Memo.
 */
#include "dataset/FieldTypes.h"

QString fieldKindName(FieldKind kind)
{
    switch (kind) {
    case FieldKind::String:
        return QStringLiteral("String");
    case FieldKind::WideString:
        return QStringLiteral("WideString");
    case FieldKind::Memo:
        return QStringLiteral("Memo");
    case FieldKind::Integer:
        return QStringLiteral("Integer");
    case FieldKind::DateTime:
        return QStringLiteral("DateTime");
    case FieldKind::Guid:
        return QStringLiteral("Guid");
    }
    return QStringLiteral("Unknown");
}

bool isTextKind(FieldKind kind)
{
    return kind == FieldKind::String || kind == FieldKind::WideString || kind == FieldKind::Memo;
}

bool isSizedKind(FieldKind kind)
{
    return kind == FieldKind::String || kind == FieldKind::WideString;
}
