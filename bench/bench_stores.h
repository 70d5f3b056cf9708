#pragma once

// Stores for the benchmarks, built without the rules, and the clock they are timed with.

#include <QDateTime>
#include <QString>

#include <functional>

class RecordStore;

// The two formats a store is kept in: the old one (no key file; table files enciphered under appConfig.tableKey) and
// the protected one (a key file wrapping the store key; table files under that key).
enum class StoreFormat { Old, Protected };

// What the rows of a format say.
const char *formatName(StoreFormat format);

// The password of every key file the benchmarks write.
inline constexpr char16_t BenchPassword[] = u"bench password";

// Protects the table folder appConfig names as a test would: its key file, written with the cheapest derivation
// (TestKdfCost) when it has none, wraps the one store key of this process, which becomes the session key. Devices
// whose files are copied to one another thus share that key.
void useBenchStoreKey();

// Points the configuration at a device's data folder: with the session key of useBenchStoreKey for a protected
// device, with none for one of the old format.
void useDevice(const QString &root, StoreFormat format = StoreFormat::Old);

// What a figure beside its target is marked with.
const char *verdict(bool met);

// Prints one line of a table of figures (printf's format and arguments), without the blanks its empty last columns
// leave.
void printRow(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A text of `length` characters that starts with the number n.
QString benchText(int n, int length);

// How long `work` takes, in milliseconds.
double milliseconds(const std::function<void()> &work);

// `folders` folders of 10 tables of 9 lines, plus the folder "Big" holding `bigLines` lines in 100 tables: the store
// of the store benchmark (999 and 10,000 make ~100,000 lines).
void fillFoldersAndBig(RecordStore &store, int folders, int bigLines);

// One folder "Folder" holding one table "Table" of `lines` lines, written through second cursors (no rules run).
void fillOneTable(RecordStore &store, int lines);

// `lines` lines, 10 to a table and 10 tables to a folder, written through second cursors (no rules run).
void fill(RecordStore &store, int lines, const QDateTime &time);

// Changes every tenth line and deletes every hundredth (logging it as the rules would), starting at `offset`, so
// that each device touches other lines.
void editApart(RecordStore &store, int offset, const QDateTime &time);

// Copies the files (not the folders) of one folder into another, emptied first.
void copyFiles(const QString &from, const QString &to);

// The data folders of two devices whose stores started equal, `lines` lines written at `start` (fill), and were then
// edited apart (editApart): `first` at offset 0 a minute later, `second` at offset 1 two minutes later. Protected
// stores share one key.
void makeDevicePair(const QString &first, const QString &second, int lines, const QDateTime &start,
                    StoreFormat format = StoreFormat::Old);
