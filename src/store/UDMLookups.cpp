// Lookups, bulk updates and renumbering of the record store. Each works through a second cursor over the set it
// is given, so the set's own current row, index, filter and range stay as they are, and no rule runs.
#include "store/UDM.h"

#include "env/TextFormat.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace {

// A second cursor over all rows of a set; its changes share the set's change log.
struct SecondCursor
{
    explicit SecondCursor(RecordSet &source) { cursor.cloneCursor(source); }
    ~SecondCursor() { cursor.close(); }
    RecordSet cursor;
};

void applyFilter(RecordSet &cursor, const QString &filter, FilterOptions options)
{
    const QString condition = TrimControl(filter);
    if (!condition.isEmpty())
        cursor.setFilter(condition, options);
}

// Edits every row the cursor shows; `assign` sets the new values before each post. A post that takes the row
// out of the condition restarts the walk at the first row still matching. All or nothing.
template<typename Assign>
int updateRows(RecordSet &dataset, const QString &where, FilterOptions options, Assign assign)
{
    SecondCursor second(dataset);
    RecordSet &c = second.cursor;
    const int savePoint = c.savePoint();
    int count = 0;
    try {
        applyFilter(c, where, options);
        c.first();
        while (!c.eof()) {
            const int shown = c.recordCount();
            c.edit();
            assign(c);
            c.post();
            ++count;
            if (c.recordCount() != shown)
                c.first();
            else
                c.next();
        }
    } catch (...) {
        c.rollbackTo(savePoint);
        throw;
    }
    return count;
}

} // namespace

QString TDM::QuotedName(const QString &name)
{
    QString quoted = name;
    quoted.replace(u'\'', QStringLiteral("''"));
    return u'\'' + quoted + u'\'';
}

QString TDM::FolderCondition(const QString &folder)
{
    return QStringLiteral("FolderID = ") + QuotedName(folder);
}

QString TDM::TableCondition(const QString &folder, const QString &table)
{
    return FolderCondition(folder) + QStringLiteral(" AND TableID = ") + QuotedName(table);
}

QString TDM::LinesCondition(const QString &folder, const QString &table)
{
    return QStringLiteral("(FolderID = ") + QuotedName(folder) + QStringLiteral(") AND (TableID = ") + QuotedName(table)
           + u')';
}

bool TDM::ValueExists(RecordSet &Dataset, const QString &Filter, FilterOptions CmpOptions)
{
    SecondCursor second(Dataset);
    applyFilter(second.cursor, Filter, CmpOptions);
    second.cursor.first();
    return !second.cursor.eof();
}

QVariant TDM::AggregateValue(RecordSet &Dataset, const QString &Expression, const QString &Filter,
                             FilterOptions CmpOptions)
{
    SecondCursor second(Dataset);
    applyFilter(second.cursor, Filter, CmpOptions);
    return second.cursor.aggregate(Expression);
}

int TDM::UpdateColumn(RecordSet &Dataset, const QString &ColumnName, const QVariant &NewValue,
                      const QString &WhereCondition, FilterOptions CmpOptions)
{
    return updateRows(Dataset, WhereCondition, CmpOptions,
                      [&](RecordSet &c) { c.fieldByName(ColumnName)->setValue(NewValue); });
}

int TDM::UpdateColumns(RecordSet &Dataset, const QString &ColumnName1, const QString &ColumnName2,
                       const QVariant &NewValue1, const QVariant &NewValue2, const QString &WhereCondition,
                       FilterOptions CmpOptions)
{
    return updateRows(Dataset, WhereCondition, CmpOptions, [&](RecordSet &c) {
        c.fieldByName(ColumnName1)->setValue(NewValue1);
        c.fieldByName(ColumnName2)->setValue(NewValue2);
    });
}

void TDM::RenumberTable(RecordSet &ATable, const QString &Filter)
{
    if (!ATable.findField(QStringLiteral("Order")))
        return;
    SecondCursor second(ATable);
    RecordSet &c = second.cursor;
    const int savePoint = c.savePoint();
    try {
        c.setFilter(Filter, FilterOption::CaseInsensitive);
        // Storage order: a change of Order never moves a row in it, so positions stay put while renumbering.
        c.setIndexName(QStringLiteral("DEFAULT_ORDER"));
        Field *order = c.fieldByName(QStringLiteral("Order"));

        // The new number of each row is its rank by Order (null counting as 0), equal Orders in storage order.
        // Ranking first, instead of lifting every Order above the new numbers, cannot overflow near the top of
        // the 32-bit range.
        std::vector<std::pair<qint64, int>> byOrder;
        for (c.first(); !c.eof(); c.next())
            byOrder.emplace_back(order->isNull() ? 0 : order->asInteger(), int(byOrder.size()));
        std::stable_sort(byOrder.begin(), byOrder.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        std::vector<int> newOrder(byOrder.size());
        for (size_t rank = 0; rank < byOrder.size(); ++rank)
            newOrder[size_t(byOrder[rank].second)] = int(rank) + 1;

        size_t position = 0;
        for (c.first(); !c.eof() && position < newOrder.size(); c.next(), ++position) {
            if (!order->isNull() && order->asInteger() == newOrder[position])
                continue;
            c.edit();
            order->setAsInteger(newOrder[position]);
            c.post();
        }
    } catch (...) {
        c.rollbackTo(savePoint);
        throw;
    }
}
