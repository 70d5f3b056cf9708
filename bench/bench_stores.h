#pragma once

// Stores for the merge and exchange benchmarks: the same shape of data, built without the rules.

#include <QDateTime>
#include <QString>

class TDM;

// Points the configuration at a device's data folder.
void useDevice(const QString &root);

// A text of `length` characters that starts with the number n.
QString benchText(int n, int length);

// `lines` lines, 10 to a table and 10 tables to a folder, written through second cursors (no rules run).
void fill(TDM &dm, int lines, const QDateTime &time);

// Changes every tenth line and deletes every hundredth (logging it as the rules would), starting at `offset`, so
// that each device touches other lines.
void editApart(TDM &dm, int offset, const QDateTime &time);

// Copies the files (not the folders) of one folder into another, emptied first.
void copyFiles(const QString &from, const QString &to);

// The data folders of two devices whose stores started equal, `lines` lines written at `start` (fill), and were then
// edited apart (editApart): `first` at offset 0 a minute later, `second` at offset 1 two minutes later.
void makeDevicePair(const QString &first, const QString &second, int lines, const QDateTime &start);
