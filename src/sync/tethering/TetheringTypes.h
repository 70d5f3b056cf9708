#pragma once

#include <QHostAddress>
#include <QIODevice>
#include <QMetaType>
#include <QString>
#include <QStringList>

// A manager found by discovery or met through pairing. The address is always the one its datagram or connection
// came from; the ports are what it announced.
struct TetheringManagerInfo
{
    QString managerIdentifier;
    QString managerText;
    QHostAddress address;
    quint16 sessionPort = 0;   // TCP port of its pairing listener
    quint16 discoveryPort = 0; // UDP port it answers discovery on
};

// A profile of a remote manager (or, in the connected list, a connected remote profile).
struct TetheringProfileInfo
{
    QString managerIdentifier;
    QString profileIdentifier;
    QString profileText;
    QStringList actionNames;
};

// What the wire can carry; a stream is the only kind there is.
enum class TetheringResourceKind : quint8 {
    Stream = 1,
};

// A received resource, valid while the resource-received signal runs: copy the content out before returning.
struct TetheringResource
{
    TetheringResourceKind kind = TetheringResourceKind::Stream;
    QString description;
    qint64 size = 0;
    QIODevice *content = nullptr; // open for reading, positioned at the start
};

// Why a pairing this side started did not succeed.
enum class PairingFailure : quint8 {
    NoAnswer,   // the other side never completed the handshake: not there, busy, or gone
    KeyRefused, // the handshake failed: the other side holds another password
    Refused,    // the key was proved, and then the other side or its hello was turned down
};

// Every wait and every size the layer accepts from a peer. Tests shorten the waits and the sizes.
struct TetheringLimits
{
    int discoveryTimeoutMs = 1500;
    int connectTimeoutMs = 5000;
    int handshakeTimeoutMs = 10000;  // TLS handshake and the exchange of hellos
    int keyProofTimeoutMs = 5000;    // TLS handshake of an incoming connection, before it proved the key
    int maxUnprovenConnections = 16; // incoming connections still proving the key; the oldest goes at the bound
    int answerTimeoutMs = 15000;     // answer to a profile connection or a resource offer
    int idleTimeoutMs = 30000;       // longest pause inside a transfer
    qint64 maxResourceSize = qint64(1) << 30;
    qint64 memoryResourceLimit = qint64(16) << 20; // larger resources are received into a temporary file
    QString temporaryFolder;                       // empty: the system's temporary folder
};

Q_DECLARE_METATYPE(TetheringManagerInfo)
Q_DECLARE_METATYPE(TetheringProfileInfo)
Q_DECLARE_METATYPE(PairingFailure)
