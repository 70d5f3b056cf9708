#pragma once

#include "dataset/Arena.h"
#include "dataset/FieldTypes.h"
#include "dataset/RowValues.h"

#include <QByteArray>
#include <QList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class RowStore;

// The binary packet of a record set: definitions and rows, closed by a CRC-32 (docs/packet-format.md).
namespace Packet {

constexpr int Version = 1;
constexpr int MaxFields = 1024;
constexpr int MaxIndexes = 64;
constexpr int MaxIndexFields = 16;
constexpr int MaxNameLength = 255;
constexpr int MaxSetNameLength = 1024;
constexpr int MaxFieldSize = 1 << 20;

struct Contents
{
    QString name;
    QList<FieldDef> fields;
    QList<IndexDef> indexes;
    std::unique_ptr<Arena> arena; // holds the rows' blocks: it goes after them
    std::vector<RowValues> rows;  // stored values, one per field
};

// Receives a packet in parts, in order: joined they are the packet.
using PartSink = std::function<void(QByteArrayView part)>;
// A part holds whole rows (the definitions, the checksum) and is passed on once it has this many bytes or more.
constexpr qsizetype PartBytes = qsizetype(256) << 10;
// Writes the packet in parts, each passed on as soon as it is made: a large set need not be whole in memory twice.
void write(const RowStore &store, const PartSink &sink);
QByteArray write(const RowStore &store);

// Whether head, the first bytes of something, can begin a packet (its magic number): a quick refusal of what is
// plainly no packet, long before read() could tell.
bool startsLikePacket(QByteArrayView head);

// Reads a packet, treating every byte as hostile: any fault throws KError and nothing is kept.
Contents read(const QByteArray &bytes);
// The same for bytes that nobody needs afterwards: the memory of what has been read goes back to the system as the
// reading goes, so that a large packet and the rows made from it are not both whole in memory at once.
Contents readConsuming(QByteArray bytes);

// Picks, from the definitions read so far (name, fields and indexes; no rows), the fields whose values to keep.
using FieldChoice = std::function<QList<bool>(const Contents &definitions)>;
// Reads and checks a packet as read() does, but keeps only the values of the chosen fields: each row holds them
// in the order of the fields. The values of the other fields are checked and skipped, which costs no memory.
Contents read(const QByteArray &bytes, const FieldChoice &choose);

} // namespace Packet
