// The vocabulary of peer messages: the 24-byte message header, the 37 command
// names, inventory vectors (CInv) and address records (CAddress) with their
// wire and disk forms. The command list is built once before the program
// entry and never changes, so any thread may read it; the rest are values.
#ifndef TAVRIN_NET_PROTOCOL_H
#define TAVRIN_NET_PROTOCOL_H

#include "base/serialize.h"
#include "base/version.h"
#include "net/netaddress.h"
#include "types/uint256.h"

#include <cstdint>
#include <string>
#include <vector>

/** The fixed part in front of every peer message: message start, command,
 *  payload size and payload checksum. */
class CMessageHeader
{
public:
    enum
    {
        MESSAGE_START_SIZE = 4,
        COMMAND_SIZE = 12,
        MESSAGE_SIZE_SIZE = 4,
        CHECKSUM_SIZE = 4,

        MESSAGE_SIZE_OFFSET = MESSAGE_START_SIZE + COMMAND_SIZE,
        CHECKSUM_OFFSET = MESSAGE_SIZE_OFFSET + MESSAGE_SIZE_SIZE,
        HEADER_SIZE = MESSAGE_START_SIZE + COMMAND_SIZE + MESSAGE_SIZE_SIZE + CHECKSUM_SIZE
    };
    typedef unsigned char MessageStartChars[MESSAGE_START_SIZE];

    /** An empty header to read into: NUL command, size 0xFFFFFFFF (not yet read). */
    explicit CMessageHeader(const MessageStartChars& pchMessageStartIn);
    /** A header for sending; the sender fills in the checksum. The command is
     *  cut to 12 bytes and padded with NUL bytes. */
    CMessageHeader(const MessageStartChars& pchMessageStartIn, const char* pszCommand, unsigned int nMessageSizeIn);

    /** The command up to the first NUL, at most 12 bytes. */
    std::string GetCommand() const;
    /** Message start, command field and size limit; logs an oversize payload. */
    bool IsValid(const MessageStartChars& messageStart) const;

    ADD_SERIALIZE_METHODS;

    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        READWRITE(FLATDATA(pchMessageStart));
        READWRITE(FLATDATA(pchCommand));
        READWRITE(nMessageSize);
        READWRITE(FLATDATA(pchChecksum));
    }

    char pchMessageStart[MESSAGE_START_SIZE];
    char pchCommand[COMMAND_SIZE];
    uint32_t nMessageSize;
    uint8_t pchChecksum[CHECKSUM_SIZE];
};

/** The largest payload a header may announce. */
static const unsigned int MAX_SIZE = 0x02000000;

/** The command names of all peer messages. */
namespace NetMsgType {
extern const char* VERSION;
extern const char* VERACK;
extern const char* ADDR;
extern const char* INV;
extern const char* GETDATA;
extern const char* MERKLEBLOCK;
extern const char* GETBLOCKS;
extern const char* GETHEADERS;
extern const char* TX;
extern const char* HEADERS;
extern const char* BLOCK;
extern const char* GETADDR;
extern const char* MEMPOOL;
extern const char* PING;
extern const char* PONG;
extern const char* NOTFOUND;
extern const char* FILTERLOAD;
extern const char* FILTERADD;
extern const char* FILTERCLEAR;
extern const char* REJECT;
extern const char* SENDHEADERS;
extern const char* FEEFILTER;
extern const char* SENDCMPCT;
extern const char* CMPCTBLOCK;
extern const char* GETBLOCKTXN;
extern const char* BLOCKTXN;
extern const char* MINIBLOCK;
extern const char* RECMINIBLOCKS;
extern const char* ASKMINIBLOCKS;
extern const char* DELMINIBLOCKS;
extern const char* GETMINIDATA;
extern const char* VALIDATE_REQUEST;
extern const char* VALIDATE_RESPONSE;
extern const char* VALIDATE_REQUEST_BRIDGE;
extern const char* VALIDATE_RESPONSE_BRIDGE;
extern const char* VALIDATE_REQUEST_BRIDGE_SYNC;
extern const char* VALIDATE_RESPONSE_BRIDGE_SYNC;
} // namespace NetMsgType

/** All 37 command names, "version" first; per-command statistics are keyed by it. */
const std::vector<std::string>& getAllNetMessageTypes();

/** Services a node announces. */
enum ServiceFlags : uint64_t
{
    NODE_NONE = 0,
    /** The node serves full blocks. */
    NODE_NETWORK = (1 << 0),
    /** The node answers bloom-filtered requests. */
    NODE_BLOOM = (1 << 2),
    /** The node relays and serves segregated-witness data. */
    NODE_WITNESS = (1 << 3),
};

/** The first protocol version whose address records carry a time. */
static const int CADDR_TIME_VERSION = 31402;

/** An address record: a service with the services announced for it and the
 *  time it was last seen. */
class CAddress : public CService
{
public:
    CAddress();
    explicit CAddress(CService ipIn, ServiceFlags nServicesIn);

    /** No services, time 100000000. */
    void Init();

    ADD_SERIALIZE_METHODS;

    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        if (ser_action.ForRead()) Init();
        int nVersion = s.GetStreamVersion();
        if (s.GetStreamType() & STREAM_DISK) READWRITE(nVersion);
        if ((s.GetStreamType() & STREAM_DISK) || (nVersion >= CADDR_TIME_VERSION && !(s.GetStreamType() & STREAM_HASH))) {
            READWRITE(nTime);
        }
        uint64_t nServicesInt = nServices;
        READWRITE(nServicesInt);
        nServices = static_cast<ServiceFlags>(nServicesInt);
        READWRITE(*static_cast<CService*>(this));
    }

    ServiceFlags nServices;
    /** Last seen, seconds since 1970; kept in memory only for the address book. */
    unsigned int nTime;
};

/** Bit 30 of an inventory type: send the object with its witness data. */
const uint32_t INV_WITNESS_FLAG = 1 << 30;
const uint32_t INV_TYPE_MASK = 0xffffffff >> 2;

/** The kinds of objects an inventory vector names. */
enum GetDataMsg
{
    UNDEFINED = 0,
    INV_TX = 1,
    INV_BLOCK = 2,
    INV_FILTERED_BLOCK = 3,
    INV_CMPCT_BLOCK = 4,
    INV_MINI_BLOCK = 5,
    INV_WITNESS_TX = INV_TX | INV_WITNESS_FLAG,
    INV_WITNESS_BLOCK = INV_BLOCK | INV_WITNESS_FLAG,
};

/** One inventory vector: an object kind and its hash (36 bytes on the wire).
 *  A list of them reads in steps of 138,888 entries, so a false count cannot
 *  allocate much beyond the data present. */
class CInv
{
public:
    CInv();
    CInv(int typeIn, const uint256& hashIn);

    ADD_SERIALIZE_METHODS;

    template <typename Stream, typename Operation>
    inline void SerializationOp(Stream& s, Operation ser_action)
    {
        READWRITE(type);
        READWRITE(hash);
    }

    friend bool operator<(const CInv& a, const CInv& b);

    /** The command of the object, "witness-" in front when asked with witness
     *  data; throws std::out_of_range for an unknown kind. */
    std::string GetCommand() const;
    /** Never throws: an unknown kind shows as "0x%08x <hash>". */
    std::string ToString() const;

    int type;
    uint256 hash;
};

#endif
