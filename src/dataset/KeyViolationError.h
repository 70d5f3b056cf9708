#pragma once

#include "env/KError.h"

// A post refused because a unique index already holds the row's key. The set is left as it was: the row stays
// in insert or edit mode with its values.
class KeyViolationError : public KError
{
public:
    KeyViolationError(const QString &message, const QString &indexName)
        : KError(message)
        , m_indexName(indexName)
    {
    }

    const QString &indexName() const noexcept { return m_indexName; }

private:
    QString m_indexName;
};
