/*
 * Defines the command strings, the header checks and the small constructors behind the peer
 * message types. A header is either built for sending from a command and a size, or built empty,
 * filled by deserialization and then passed through IsValid. The command strings feed a table that
 * is copied into a vector during static initialization, and callers get that vector by reference.
 * CInv turns its numeric type back into one of the same strings for display.
 */
#include "net/protocol.h"

#include "base/logging.h"
#include "base/strformat.h"

#include <cstring>
#include <stdexcept>

namespace NetMsgType {
const char* VERSION = "version";
const char* VERACK = "verack";
const char* ADDR = "addr";
const char* INV = "inv";
const char* GETDATA = "getdata";
const char* MERKLEBLOCK = "merkleblock";
const char* GETBLOCKS = "getblocks";
const char* GETHEADERS = "getheaders";
const char* TX = "tx";
const char* HEADERS = "headers";
const char* BLOCK = "block";
const char* GETADDR = "getaddr";
const char* MEMPOOL = "mempool";
const char* PING = "ping";
const char* PONG = "pong";
const char* NOTFOUND = "notfound";
const char* FILTERLOAD = "filterload";
const char* FILTERADD = "filteradd";
const char* FILTERCLEAR = "filterclear";
const char* REJECT = "reject";
const char* SENDHEADERS = "sendheaders";
const char* FEEFILTER = "feefilter";
const char* SENDCMPCT = "sendcmpct";
const char* CMPCTBLOCK = "cmpctblock";
const char* GETBLOCKTXN = "getblocktxn";
const char* BLOCKTXN = "blocktxn";
const char* MINIBLOCK = "miniblock";
const char* RECMINIBLOCKS = "recmblk";
const char* ASKMINIBLOCKS = "askmblk";
const char* DELMINIBLOCKS = "delmblk";
const char* GETMINIDATA = "getminidata";
// This name and the five after it fill all 12 bytes of the command field, so no NUL follows them
// on the wire. A longer name would be cut in the header and no longer equal its constant.
const char* VALIDATE_REQUEST = "validatereqs";
const char* VALIDATE_RESPONSE = "validateresp";
const char* VALIDATE_REQUEST_BRIDGE = "validreqsbri";
const char* VALIDATE_RESPONSE_BRIDGE = "validrespbri";
const char* VALIDATE_REQUEST_BRIDGE_SYNC = "valreqsbsync";
const char* VALIDATE_RESPONSE_BRIDGE_SYNC = "valressbsync";
} // namespace NetMsgType

// Must stay above the vector below: objects in one source file are initialized in order, and the
// vector copies these strings. A new command needs an entry here as well as its constant, or
// getAllNetMessageTypes() will not report it.
static const std::string allNetMessageTypes[] = {
    NetMsgType::VERSION,
    NetMsgType::VERACK,
    NetMsgType::ADDR,
    NetMsgType::INV,
    NetMsgType::GETDATA,
    NetMsgType::MERKLEBLOCK,
    NetMsgType::GETBLOCKS,
    NetMsgType::GETHEADERS,
    NetMsgType::TX,
    NetMsgType::HEADERS,
    NetMsgType::BLOCK,
    NetMsgType::GETADDR,
    NetMsgType::MEMPOOL,
    NetMsgType::PING,
    NetMsgType::PONG,
    NetMsgType::NOTFOUND,
    NetMsgType::FILTERLOAD,
    NetMsgType::FILTERADD,
    NetMsgType::FILTERCLEAR,
    NetMsgType::REJECT,
    NetMsgType::SENDHEADERS,
    NetMsgType::FEEFILTER,
    NetMsgType::SENDCMPCT,
    NetMsgType::CMPCTBLOCK,
    NetMsgType::GETBLOCKTXN,
    NetMsgType::BLOCKTXN,
    NetMsgType::MINIBLOCK,
    NetMsgType::RECMINIBLOCKS,
    NetMsgType::ASKMINIBLOCKS,
    NetMsgType::DELMINIBLOCKS,
    NetMsgType::GETMINIDATA,
    NetMsgType::VALIDATE_REQUEST,
    NetMsgType::VALIDATE_RESPONSE,
    NetMsgType::VALIDATE_REQUEST_BRIDGE,
    NetMsgType::VALIDATE_RESPONSE_BRIDGE,
    NetMsgType::VALIDATE_REQUEST_BRIDGE_SYNC,
    NetMsgType::VALIDATE_RESPONSE_BRIDGE_SYNC,
};
static const std::vector<std::string> allNetMessageTypesVec(allNetMessageTypes,
                                                            allNetMessageTypes + sizeof(allNetMessageTypes) / sizeof(allNetMessageTypes[0]));

const std::vector<std::string>& getAllNetMessageTypes()
{
    return allNetMessageTypesVec;
}

CMessageHeader::CMessageHeader(const MessageStartChars& pchMessageStartIn)
{
    std::memcpy(pchMessageStart, pchMessageStartIn, MESSAGE_START_SIZE);
    std::memset(pchCommand, 0, sizeof(pchCommand));
    // Wraps to 0xFFFFFFFF, which is above MAX_SIZE, so IsValid refuses a header whose size was
    // never read.
    nMessageSize = -1;
    std::memset(pchChecksum, 0, CHECKSUM_SIZE);
}

CMessageHeader::CMessageHeader(const MessageStartChars& pchMessageStartIn, const char* pszCommand, unsigned int nMessageSizeIn)
{
    std::memcpy(pchMessageStart, pchMessageStartIn, MESSAGE_START_SIZE);
    std::memset(pchCommand, 0, sizeof(pchCommand));
    // Leaves no terminating NUL when the command has 12 or more characters, so pchCommand must be
    // read with a bound, as GetCommand does.
    std::strncpy(pchCommand, pszCommand, COMMAND_SIZE);
    nMessageSize = nMessageSizeIn;
    std::memset(pchChecksum, 0, CHECKSUM_SIZE);
}

std::string CMessageHeader::GetCommand() const
{
    return std::string(pchCommand, pchCommand + strnlen(pchCommand, COMMAND_SIZE));
}

bool CMessageHeader::IsValid(const MessageStartChars& pchMessageStartIn) const
{
    if (std::memcmp(pchMessageStart, pchMessageStartIn, MESSAGE_START_SIZE) != 0) return false;

    // Printable ASCII up to the first NUL, nothing but NUL after it.
    for (const char* p1 = pchCommand; p1 < pchCommand + COMMAND_SIZE; p1++) {
        if (*p1 == 0) {
            for (; p1 < pchCommand + COMMAND_SIZE; p1++) {
                // "tx" followed by ten NULs passes, while "tx", NUL, "x" fails. A field of NULs
                // alone passes too.
                if (*p1 != 0) return false;
            }
        } else if (*p1 < ' ' || *p1 > 0x7E) {
            // Bytes from 0x80 up fail whether char is signed (they are negative, so below the
            // space) or unsigned (above 0x7E).
            return false;
        }
    }

    // Comes after the command check, so the name written to the log is printable. A size of
    // exactly MAX_SIZE is accepted.
    if (nMessageSize > MAX_SIZE) {
        LogPrintf("CMessageHeader::IsValid(): (%s, %u bytes) nMessageSize > MAX_SIZE\n", GetCommand(), nMessageSize);
        return false;
    }
    return true;
}

CAddress::CAddress() : CService()
{
    Init();
}

CAddress::CAddress(CService ipIn, ServiceFlags nServicesIn) : CService(ipIn)
{
    Init();
    nServices = nServicesIn;
}

// Deserialization also calls this before reading, so a record that carries no time ends up with
// this default rather than an older value.
void CAddress::Init()
{
    nServices = NODE_NONE;
    nTime = 100000000;
}

CInv::CInv() : type(0)
{
}

CInv::CInv(int typeIn, const uint256& hashIn) : type(typeIn), hash(hashIn)
{
}

bool operator<(const CInv& a, const CInv& b)
{
    // The type is compared whole, witness flag included: the same hash under 1 and 0x40000001
    // counts as two different entries in an ordered container.
    return a.type < b.type || (a.type == b.type && a.hash < b.hash);
}

std::string CInv::GetCommand() const
{
    std::string cmd;
    if (type & INV_WITNESS_FLAG) cmd.append("witness-");
    // Clears the top two bits so the flag does not hide the kind: 0x40000001 becomes 1 and yields
    // "witness-tx".
    const int masked = type & INV_TYPE_MASK;
    switch (masked) {
    case INV_TX: return cmd.append(NetMsgType::TX);
    case INV_BLOCK: return cmd.append(NetMsgType::BLOCK);
    case INV_FILTERED_BLOCK: return cmd.append(NetMsgType::MERKLEBLOCK);
    case INV_CMPCT_BLOCK: return cmd.append(NetMsgType::CMPCTBLOCK);
    case INV_MINI_BLOCK: return cmd.append(NetMsgType::MINIBLOCK);
    default: throw std::out_of_range(strprintf("CInv::GetCommand(): type=%d unknown type", type));
    }
}

std::string CInv::ToString() const
{
    try {
        return strprintf("%s %s", GetCommand(), hash.ToString());
    } catch (const std::out_of_range&) {
        // Shows the unmasked type, flag bits included: type 9 prints as 0x00000009.
        return strprintf("0x%08x %s", static_cast<uint32_t>(type), hash.ToString());
    }
}
