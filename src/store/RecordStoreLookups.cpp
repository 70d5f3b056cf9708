// Lookups, bulk updates and renumbering of the record store. Each works through a second cursor over the set it
// is given, so the set's own current row, index, filter and range stay as they are, and no rule runs.
#include "store/RecordStore.h"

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
    const QString condition = trimControl(filter);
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

QString RecordStore::quotedName(const QString &name)
{
    QString quoted = name;
    quoted.replace(u'\'', QStringLiteral("''"));
    return u'\'' + quoted + u'\'';
}

QString RecordStore::folderCondition(const QString &folder)
{
    return QStringLiteral("FolderID = ") + quotedName(folder);
}

QString RecordStore::tableCondition(const QString &folder, const QString &table)
{
    return folderCondition(folder) + QStringLiteral(" AND TableID = ") + quotedName(table);
}

QString RecordStore::linesCondition(const QString &folder, const QString &table)
{
    return QStringLiteral("(FolderID = ") + quotedName(folder) + QStringLiteral(") AND (TableID = ") + quotedName(table)
           + u')';
}

bool RecordStore::valueExists(RecordSet &dataset, const QString &Filter, FilterOptions options)
{
    SecondCursor second(dataset);
    applyFilter(second.cursor, Filter, options);
    second.cursor.first();
    return !second.cursor.eof();
}

QVariant RecordStore::aggregateValue(RecordSet &dataset, const QString &expression, const QString &Filter,
                                     FilterOptions options)
{
    SecondCursor second(dataset);
    applyFilter(second.cursor, Filter, options);
    return second.cursor.aggregate(expression);
}

int RecordStore::updateColumn(RecordSet &dataset, const QString &column, const QVariant &newValue, const QString &where,
                              FilterOptions options)
{
    return updateRows(dataset, where, options, [&](RecordSet &c) { c.fieldByName(column)->setValue(newValue); });
}

int RecordStore::updateColumns(RecordSet &dataset, const QString &column1, const QString &column2,
                               const QVariant &newValue1, const QVariant &newValue2, const QString &where,
                               FilterOptions options)
{
    return updateRows(dataset, where, options, [&](RecordSet &c) {
        c.fieldByName(column1)->setValue(newValue1);
        c.fieldByName(column2)->setValue(newValue2);
    });
}

void RecordStore::renumber(RecordSet &set, const QString &Filter)
{
    if (!set.findField(QStringLiteral("Order")))
        return;
    SecondCursor second(set);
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
