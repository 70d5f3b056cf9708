/*
 * Builds the three test tables, which are folders, tables within folders and lines within tables,
 * by declaring fields and indexes on a RecordSet. It also appends rows through the cursor's
 * append, field setters and post. The define functions only declare fields and indexes, so a test
 * must call createDataSet after one of them and before any add function posts a row. column reads
 * one field back through whatever view the cursor currently has, including its filter, range, link
 * and index.
 */
#pragma once

// Record sets shaped like the store's folders, tables and lines, for the engine's tests.

#include "dataset/RecordSet.h"

#include <QString>

using namespace Qt::StringLiterals;

// Folder names are unique regardless of case, so posting "work" next to "Work" is a key violation.
// The Order index is neither unique nor case-insensitive.
inline void defineFolders(RecordSet &s)
{
    s.setName(u"Folders"_s);
    s.addField(u"FolderID"_s, FieldKind::String, 80, true);
    s.addField(u"Order"_s, FieldKind::Integer, 0, true);
    s.addField(u"Notes"_s, FieldKind::Memo);
    s.addField(u"UpdTime"_s, FieldKind::DateTime);
    s.addField(u"UID"_s, FieldKind::Guid);
    s.addIndex({u"FolderID"_s, {u"FolderID"_s}, IndexOption::Unique | IndexOption::CaseInsensitive});
    s.addIndex({u"Order"_s, {u"Order"_s}, {}});
}

inline void defineTables(RecordSet &s)
{
    s.setName(u"Tables"_s);
    s.addField(u"FolderID"_s, FieldKind::String, 80, true);
    s.addField(u"TableID"_s, FieldKind::String, 80, true);
    s.addField(u"Notes"_s, FieldKind::Memo);
    s.addField(u"Order"_s, FieldKind::Integer, 0, true);
    s.addField(u"UID"_s, FieldKind::Guid);
    // Table names are unique within a folder, ignoring case. The Order index groups a folder's
    // tables and sorts them by Order within it.
    s.addIndex({u"TableID"_s, {u"FolderID"_s, u"TableID"_s}, IndexOption::Unique | IndexOption::CaseInsensitive});
    s.addIndex({u"Order"_s, {u"FolderID"_s, u"Order"_s}, IndexOption::CaseInsensitive});
}

inline void defineValues(RecordSet &s)
{
    s.setName(u"Values"_s);
    s.addField(u"FolderID"_s, FieldKind::String, 80);
    s.addField(u"TableID"_s, FieldKind::String, 80);
    s.addField(u"Order"_s, FieldKind::Integer);
    s.addField(u"Value1"_s, FieldKind::String, 1024);
    s.addField(u"Value2"_s, FieldKind::String, 1024);
    s.addField(u"Value3"_s, FieldKind::String, 1024);
    s.addField(u"UpdTime"_s, FieldKind::DateTime);
    s.addField(u"UID"_s, FieldKind::Guid);
    // Only UID is unique here, so every line needs its own GUID. The Order index keys a line by
    // folder, table and Order, and ranges and master links use its leading fields.
    s.addIndex({u"UID"_s, {u"UID"_s}, IndexOption::Unique});
    s.addIndex({u"Order"_s, {u"FolderID"_s, u"TableID"_s, u"Order"_s}, IndexOption::CaseInsensitive});
}

inline void addFolder(RecordSet &s, const QString &id, int order)
{
    // Only FolderID and Order are set, so Notes stays as append left it. The IS NULL filters and
    // COUNT(Notes) in the views tests rely on that.
    s.append();
    s.fieldByName(u"FolderID"_s)->setAsString(id);
    s.fieldByName(u"Order"_s)->setAsInteger(order);
    s.post();
}

inline void addTable(RecordSet &s, const QString &folder, const QString &table, int order)
{
    s.append();
    s.fieldByName(u"FolderID"_s)->setAsString(folder);
    s.fieldByName(u"TableID"_s)->setAsString(table);
    s.fieldByName(u"Order"_s)->setAsInteger(order);
    s.post();
}

inline void addLine(RecordSet &s, const QString &folder, const QString &table, int order, const QString &value1 = {})
{
    s.append();
    s.fieldByName(u"FolderID"_s)->setAsString(folder);
    s.fieldByName(u"TableID"_s)->setAsString(table);
    s.fieldByName(u"Order"_s)->setAsInteger(order);
    s.fieldByName(u"Value1"_s)->setAsString(value1);
    // A fresh GUID per line keeps the unique UID index satisfied. A test that wants a clash must
    // set UID itself after this.
    s.fieldByName(u"UID"_s)->setAsGuid(QUuid::createUuid());
    s.post();
}

// The values of one field over the rows the cursor shows, in its order; the cursor ends past the last row.
inline QStringList column(RecordSet &s, const QString &field)
{
    QStringList out;
    // Starting with first drops the cursor's previous position. On an empty view eof is already
    // true, so the list comes back empty.
    for (s.first(); !s.eof(); s.next())
        out.append(s.fieldByName(field)->asString());
    return out;
}
