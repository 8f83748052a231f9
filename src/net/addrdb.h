// The files "peers.dat" (the address book) and "banlist.dat" (the ban list):
// message start, body and a double-SHA-256 checksum, always replaced whole so a
// crash never leaves a torn file under its own name. The readers and writers
// hold no lock of their own; the address book locks itself while it is written
// or read, and the ban map is the caller's own copy.
#ifndef TAVRIN_NET_ADDRDB_H
#define TAVRIN_NET_ADDRDB_H

#include "base/fs.h"
#include "base/serialize.h"
#include "net/netaddress.h"

#include <cstdint>
#include <map>

class CAddrMan;
class CDataStream;

/** Why a ban was made. */
enum BanReason
{
    BanReasonUnknown = 0,
    BanReasonNodeMisbehaving = 1,
    BanReasonManuallyAdded = 2,
};

/** One ban of a subnet. */
class CBanEntry
{
public:
    static const int CURRENT_VERSION = 1;
    int32_t nEntryVersion;
    int64_t nCreatedTime;
    int64_t nBanEndTime;
    uint8_t nReason;

    CBanEntry() { SetNull(); }
    explicit CBanEntry(int64_t nCreatedTimeIn) : CBanEntry() { nCreatedTime = nCreatedTimeIn; }

    ADD_SERIALIZE_METHODS;

    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        READWRITE(nEntryVersion);
        READWRITE(nCreatedTime);
        READWRITE(nBanEndTime);
        READWRITE(nReason);
    }

    void SetNull()
    {
        nEntryVersion = CURRENT_VERSION;
        nCreatedTime = 0;
        nBanEndTime = 0;
        nReason = BanReasonUnknown;
    }
};

typedef std::map<CSubNet, CBanEntry> banmap_t;

/** Reads and writes "peers.dat" in the data directory. */
class CAddrDB
{
private:
    fs::path pathPeersFile;

public:
    CAddrDB();
    bool Write(const CAddrMan& addr);
    /** On failure past the checksum and magic checks the book is left empty. */
    bool Read(CAddrMan& addr);
    /** The second stage of Read: `ssPeers` starts with the message start. */
    static bool Read(CAddrMan& addr, CDataStream& ssPeers);
};

/** Reads and writes "banlist.dat" in the data directory. */
class CBanDB
{
private:
    fs::path pathBanFile;

public:
    CBanDB();
    bool Write(const banmap_t& banSet);
    /** The first of two entries for one subnet is kept. */
    bool Read(banmap_t& banSet);
};

#endif
