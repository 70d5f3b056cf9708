#pragma once

struct RowChange;

// Cursors follow the shared rows through these steps, in this order for every change:
// begin (old state) -> remove (the row leaves the ordering trees) -> removed -> the values change ->
// insertBegin -> insert (the row enters the ordering trees) -> end -> finished. The store's trees change only
// between the steps, so each step sees a consistent state. Work that may start a change of another cursor's
// view (following a master) waits for "finished", when every cursor has seen the whole change.
class StoreListener
{
public:
    virtual void changeBegin(const RowChange &change) = 0;
    virtual void changeRemove(const RowChange &change) = 0;
    virtual void changeRemoved(const RowChange &change) = 0;
    virtual void changeInsertBegin(const RowChange &change) = 0;
    virtual void changeInsert(const RowChange &change) = 0;
    virtual void changeEnd(const RowChange &change) = 0;
    virtual void changeFinished() = 0;
    virtual void storeAboutToReset() = 0;
    virtual void storeReset() = 0;
    // Rows went in together (insertRows), in place of a change per row: a view shows them from now on.
    virtual void storeRowsAdded() = 0;

protected:
    ~StoreListener() = default;
};
