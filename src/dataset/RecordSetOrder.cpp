// The record set's order and restriction (index, filter, range, master link) and its aggregates.

#include "dataset/RecordSet.h"

#include "dataset/CursorView.h"
#include "dataset/Filter.h"
#include "dataset/KeyTree.h"
#include "dataset/RowStore.h"
#include "dataset/Values.h"
#include "env/KError.h"

#include <QRegularExpression>

namespace {

const QString DefaultOrder = QStringLiteral("DEFAULT_ORDER");

} // namespace

// ---- Order and restriction ----

void RecordSet::setIndexName(const QString &name)
{
    checkBrowseMode();
    QString canonical;
    // An empty name or DEFAULT_ORDER, in any case, clears the index. Any other name is stored in
    // the spelling the store gives it.
    if (!name.isEmpty() && name.compare(DefaultOrder, Qt::CaseInsensitive) != 0) {
        const int tree = m_store->treeOfIndex(name);
        if (tree < 0)
            throw KError(QStringLiteral("Record set \"%1\" has no index \"%2\"").arg(m_name, name));
        // The tree number is used one-based against the store's index list.
        canonical = m_store->indexes().at(tree - 1).name;
    }
    m_indexName = canonical;
    m_indexFields.clear();
    // A range is made of key parts of the old order, so changing the order drops it.
    m_hasRange = false;
    resetView(true);
}

void RecordSet::setIndexFieldNames(const QString &fieldNames)
{
    checkBrowseMode();
    QStringList names;
    // Names are split on ';' and blank parts are dropped, so "a; ;b" gives [a, b].
    for (const QString &part : fieldNames.split(u';')) {
        if (!part.trimmed().isEmpty())
            names.append(part.trimmed());
    }
    // The resulting spec is discarded. The call comes before any member is changed, so if it
    // throws the old order stays in place.
    m_store->specOf(names, false);
    m_indexName.clear();
    m_indexFields = names;
    m_hasRange = false;
    resetView(true);
}

QString RecordSet::indexFieldNames() const
{
    if (!m_indexFields.isEmpty())
        return m_indexFields.join(u';');
    if (!m_indexName.isEmpty() && m_store)
        return m_store->indexes().at(m_store->treeOfIndex(m_indexName) - 1).fields.join(u';');
    return {};
}

void RecordSet::setFilter(const QString &text, FilterOptions options)
{
    checkBrowseMode();
    std::unique_ptr<Filter> filter;
    if (!text.trimmed().isEmpty())
        filter = std::make_unique<Filter>(text, m_store->fields(), options.testFlag(FilterOption::CaseInsensitive));
    m_filter = std::move(filter);
    m_filterText = m_filter ? text : QString();
    resetView(false);
}

void RecordSet::setRange(const QVariantList &from, const QVariantList &to)
{
    checkBrowseMode();
    // Both ends are converted before any member changes, so a bad end leaves the previous range in
    // place.
    QList<QVariant> low = toKeyParts(from, "a range");
    QList<QVariant> high = toKeyParts(to, "a range");
    m_rangeFrom = std::move(low);
    m_rangeTo = std::move(high);
    m_hasRange = true;
    resetView(false);
}

void RecordSet::cancelRange()
{
    if (!m_hasRange)
        return;
    checkBrowseMode();
    m_hasRange = false;
    resetView(true);
}

void RecordSet::setMasterSource(RecordSet *master, const QStringList &linkFields)
{
    if (!master || master == this || linkFields.isEmpty())
        throw KError(QStringLiteral("Record set \"%1\": a master link needs another set and link fields").arg(m_name));
    for (const QString &name : linkFields) {
        const Field *mine = findField(name);
        const Field *theirs = master->findField(name);
        // A link field must be a stored field here and any field in the master.
        if (!mine || mine->isCalculated() || !theirs)
            throw KError(QStringLiteral("Record set \"%1\": link field \"%2\" is missing in \"%1\" or \"%3\"")
                             .arg(m_name, name, master->name()));
    }
    // Relinking first unregisters this set from its previous master, so it is never in two
    // masters' detail lists.
    if (m_master)
        m_master->m_details.removeAll(this);
    m_master = master;
    m_linkFields = linkFields;
    master->m_details.append(this);
    if (isActive()) {
        checkBrowseMode();
        resetView(false);
    }
}

void RecordSet::clearMasterSource()
{
    if (!m_master)
        return;
    m_master->m_details.removeAll(this);
    m_master = nullptr;
    m_linkFields.clear();
    m_linkValues.clear();
    if (isActive())
        resetView(true);
}

QList<QVariant> RecordSet::masterLinkValues() const
{
    QList<QVariant> values;
    if (!m_master || !m_master->isActive() || !m_store)
        return values;
    values.reserve(m_linkFields.size());
    for (const QString &name : m_linkFields) {
        const Field *theirs = m_master->findField(name);
        const int slot = m_store->fieldIndex(name);
        // A missing field empties the whole list, which leaves the view with no link restriction.
        if (!theirs || slot < 0)
            return {};
        const FieldDef &mine = m_store->fields().at(slot);
        const QVariant v = m_master->readField(*theirs);
        // When the kinds differ, the master's value is passed through its text form into this
        // set's stored kind.
        values.append(theirs->kind() == mine.kind
                          ? v
                          : Values::toStored(Values::toText(v, theirs->kind()), mine.kind, name));
    }
    return values;
}

void RecordSet::followMaster()
{
    // Nothing happens unless the master's link values really changed.
    if (!isActive() || masterLinkValues() == m_linkValues)
        return;
    if (m_hasRange) {
        // The range stands in for the link until it is cancelled; new rows still take the master's values.
        m_linkValues = masterLinkValues();
        return;
    }
    // A pending edit is dropped without posting when the master moves.
    if (m_state == State::Insert || m_state == State::Edit) {
        leaveEditSilently();
        Q_EMIT stateChanged(m_state);
    }
    resetView(false);
}

void RecordSet::masterGone()
{
    m_master = nullptr;
    m_linkFields.clear();
    m_linkValues.clear();
    if (isActive())
        resetView(true);
}

void RecordSet::notifyDetails()
{
    // The list is copied because a detail's followMaster can reach code that changes m_details,
    // such as setMasterSource or clearMasterSource.
    const QList<RecordSet *> details = m_details;
    for (RecordSet *detail : details)
        detail->followMaster();
}

// ---- Aggregates ----

QVariant RecordSet::aggregate(AggregateKind kind, const QString &fieldName) const
{
    checkActive();
    const int slot = m_store->fieldIndex(fieldName);
    if (slot < 0)
        throw KError(QStringLiteral("Record set \"%1\" has no stored field \"%2\"").arg(m_name, fieldName));
    const FieldKind fieldKind = m_store->fields().at(slot).kind;
    // Only integer fields can be summed. Each value is added through toInt into a 64-bit total.
    if (kind == AggregateKind::Sum && fieldKind != FieldKind::Integer)
        throw KError(
            QStringLiteral("SUM needs an integer field, \"%1\" is %2").arg(fieldName, fieldKindName(fieldKind)));
    QVariant best;
    qlonglong sum = 0;
    int count = 0;
    int rows = 0;
    for (KeyTree::Node *node = m_view->first(); node; node = m_view->next(node)) {
        ++rows;
        const QVariant v = node->row->values.at(slot);
        // Nulls are skipped by every kind. COUNT(field) counts only non-null values, while
        // COUNT(*) counts every row.
        if (!v.isValid())
            continue;
        ++count;
        if (kind == AggregateKind::Sum) {
            sum += v.toInt();
        } else if (kind != AggregateKind::Count) {
            // The first non-null value seeds best. After that, a value replaces it only when it is
            // strictly larger for Max or strictly smaller for Min.
            const int c = best.isValid() ? Values::compare(v, best, fieldKind, false) : 0;
            if (!best.isValid() || (kind == AggregateKind::Max ? c > 0 : c < 0))
                best = v;
        }
    }
    switch (kind) {
    case AggregateKind::Count:
        return count;
    case AggregateKind::Sum:
        // SUM over an empty view is invalid, while SUM over rows that are all null is 0.
        return rows ? QVariant(sum) : QVariant();
    default:
        return Values::toPublic(best, fieldKind);
    }
}

QVariant RecordSet::aggregate(const QString &expression) const
{
    // The argument is '*', a bracketed name that may contain spaces, or a bare token. For example,
    // "sum([Qty])" becomes Sum over Qty.
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*(MAX|MIN|COUNT|SUM)\\s*\\(\\s*(\\*|\\[[^\\]]+\\]|[^()\\s]+)\\s*\\)\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = pattern.match(expression);
    if (!m.hasMatch())
        throw KError(QStringLiteral("Cannot parse the aggregate \"%1\"").arg(expression));
    const QString function = m.captured(1).toUpper();
    QString argument = m.captured(2);
    if (argument == u"*") {
        if (function != u"COUNT")
            throw KError(QStringLiteral("Cannot parse the aggregate \"%1\"").arg(expression));
        // COUNT(*) is the number of rows in the view, nulls included.
        return recordCount();
    }
    if (argument.startsWith(u'['))
        argument = argument.mid(1, argument.size() - 2);
    const AggregateKind kind = function == u"MAX"   ? AggregateKind::Max
                               : function == u"MIN" ? AggregateKind::Min
                               : function == u"SUM" ? AggregateKind::Sum
                                                    : AggregateKind::Count;
    return aggregate(kind, argument);
}
