#pragma once

#include "dataset/FieldTypes.h"

#include <QHash>
#include <QList>
#include <QVariant>

#include <memory>

class RowValues;

// A filter condition, parsed once from the filter language into a tree and evaluated on stored values:
//   condition  := term { OR term }
//   term       := factor { AND factor }
//   factor     := NOT factor | '(' condition ')' | comparison
//   comparison := field op literal | literal op field | field IS [NOT] NULL
//   op         := = | <> | != | < | > | <= | >=
// Fields are names or [bracketed names]; literals are 'quoted texts' (an apostrophe inside doubled) or integers;
// keywords ignore case. An asterisk is an ordinary character. A null value satisfies no comparison.
class Filter
{
public:
    // Throws KError naming the problem: text it cannot parse, or a field the set does not have.
    Filter(const QString &text, const QList<FieldDef> &fields, bool caseInsensitive);
    ~Filter();
    Filter(const Filter &) = delete;
    Filter &operator=(const Filter &) = delete;

    bool matches(const QList<QVariant> &values) const;
    bool matches(const RowValues &values) const;

    // The comparisons "field = literal" that every matching row satisfies (those joined by AND at the top),
    // by field position: a superset of the matching rows can be read from an index over these fields.
    const QHash<int, QVariant> &equalities() const { return m_equalities; }
    bool caseInsensitive() const { return m_caseInsensitive; }

    struct Node;

private:
    std::unique_ptr<Node> m_root;
    QHash<int, QVariant> m_equalities;
    bool m_caseInsensitive;
};
