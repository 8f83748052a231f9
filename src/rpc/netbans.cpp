/*
 * Carries out the ban commands by turning their arguments into calls on the connection manager,
 * which holds the ban list; nothing is kept here between calls. Each handler first deals with a
 * help request or a wrong argument count by throwing its help text, and only then asks for the
 * connection manager, so help works on a node that runs without one. Changes to the list answer
 * with null, while the listing answers with an array built from a map the manager fills in.
 */
#include "rpc/net.h"

#include "net/addrdb.h"
#include "net/net.h"
#include "net/netbase.h"
#include "rpc/server.h"

#include <cstdint>
#include <string>

namespace {

/** The text of a ban reason as listbanned shows it. */
const char* BanReasonText(uint8_t nReason)
{
    // The reason is a plain byte, so it can hold values with no case here; the default gives those
    // a text too. A new reason needs its own case, or listbanned shows it as "unknown".
    switch (nReason) {
    case BanReasonNodeMisbehaving:
        return "node misbehaving";
    case BanReasonManuallyAdded:
        return "manually added";
    default:
        return "unknown";
    }
}

} // namespace

UniValue setban(const JSONRPCRequest& request)
{
    std::string strCommand;
    // With fewer than two arguments the command stays empty and the count test below leads to the
    // help text. A second argument that is not a string makes get_str throw instead.
    if (request.params.size() >= 2) strCommand = request.params[1].get_str();
    // The command is matched exactly, so "Add" gets the help text. Past this block the first two
    // arguments exist and strCommand is either "add" or "remove", which is why a single else can
    // stand for removal further down.
    if (request.fHelpRequested || request.params.size() < 2 || (strCommand != "add" && strCommand != "remove")) {
        ThrowHelpWithExamples("setban \"subnet\" \"add|remove\" (bantime) (absolute)\n"
                              "\nAttempts to add or remove an IP/Subnet from the banned list.\n"
                              "\nArguments:\n"
                              "1. \"subnet\"       (string, required) The IP/Subnet (see getpeerinfo for nodes IP) "
                              "with an optional netmask (default is /32 = single IP)\n"
                              "2. \"command\"      (string, required) 'add' to add an IP/Subnet to the list, 'remove' "
                              "to remove an IP/Subnet from the list\n"
                              "3. \"bantime\"      (numeric, optional) time in seconds how long (or until when if "
                              "[absolute] is set) the IP is banned (0 or empty means using the default time of 24h "
                              "which can also be overwritten by the -bantime startup argument)\n"
                              "4. \"absolute\"     (boolean, optional) If set, the bantime must be an absolute "
                              "timestamp in seconds since epoch (Jan 1 1970 GMT)\n",
                              "setban", "\"192.168.0.6\", \"add\", 86400");
    }
    CConnman& connman = EnsureConnman();

    const std::string strSubnet = request.params[0].get_str();
    const bool fSubnet = strSubnet.find('/') != std::string::npos;
    CSubNet subNet;
    CNetAddr netAddr;
    // The parsers read a C string: a text with a NUL inside is refused rather
    // than cut short at it.
    const bool fCString = strSubnet.find('\0') == std::string::npos;
    bool fValid = false;
    if (fSubnet) {
        // The order matters: the NUL test comes before c_str() is handed to the parser, and
        // IsValid is asked only after a successful parse.
        fValid = fCString && LookupSubNet(strSubnet.c_str(), subNet) && subNet.IsValid();
    } else {
        fValid = fCString && LookupHost(strSubnet.c_str(), netAddr, false) && netAddr.IsValid();
    }
    // Code -23 also reports a target that is already banned, so a client can tell the two cases
    // apart only by the message.
    if (!fValid) throw JSONRPCError(RPC_CLIENT_NODE_ALREADY_ADDED, "Error: Invalid IP/Subnet");

    if (strCommand == "add") {
        if (fSubnet ? connman.IsBanned(subNet) : connman.IsBanned(netAddr))
            throw JSONRPCError(RPC_CLIENT_NODE_ALREADY_ADDED, "Error: IP/Subnet already banned");

        // Zero stands for the default ban length and is passed on as it is; this function does not
        // work out the default itself.
        int64_t nBanTime = 0;
        // A null third argument counts as left out, so a caller can skip the time and still give
        // the fourth argument.
        if (request.params.size() >= 3 && !request.params[2].isNull()) nBanTime = request.params[2].get_int64();
        // Only a JSON true counts; a number 1 or the string "true" leaves the time relative. With
        // 86400 and no fourth argument the ban is therefore asked for as one day, not as a
        // timestamp.
        const bool fAbsolute = request.params.size() == 4 && request.params[3].isTrue();

        if (fSubnet) {
            connman.Ban(subNet, BanReasonManuallyAdded, nBanTime, fAbsolute);
        } else {
            connman.Ban(netAddr, BanReasonManuallyAdded, nBanTime, fAbsolute);
        }
    } else if (!(fSubnet ? connman.Unban(subNet) : connman.Unban(netAddr))) {
        // Reached when Unban returns false; removal reports that as an error rather than passing
        // over it silently.
        throw JSONRPCError(RPC_MISC_ERROR, "Error: Unban failed");
    }
    return NullUniValue;
}

UniValue listbanned(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 0) {
        ThrowHelpWithExamples("listbanned\n"
                              "\nList all banned IPs/Subnets.\n"
                              "\nResult:\n"
                              "[\n"
                              "  {\n"
                              "    \"address\": \"192.168.0.6/32\",  (string) the banned subnet\n"
                              "    \"banned_until\": ttt,          (numeric) end of the ban, seconds since epoch\n"
                              "    \"ban_created\": ttt,           (numeric) start of the ban, seconds since epoch\n"
                              "    \"ban_reason\": \"...\"           (string) \"node misbehaving\", \"manually added\" or \"unknown\"\n"
                              "  }\n"
                              "  ,...\n"
                              "]\n",
                              "listbanned", "");
    }
    banmap_t banMap;
    EnsureConnman().GetBanned(banMap);

    // Starting from an array rather than a null value makes an empty ban list come back as [].
    UniValue bannedAddresses(UniValue::VARR);
    for (const auto& entry : banMap) {
        const CBanEntry& banEntry = entry.second;
        UniValue rec(UniValue::VOBJ);
        // __pushKV appends without looking for an existing key, which is fine while the four names
        // here differ; a repeated name would appear twice in the object.
        rec.__pushKV("address", entry.first.ToString());
        rec.__pushKV("banned_until", banEntry.nBanEndTime);
        rec.__pushKV("ban_created", banEntry.nCreatedTime);
        rec.__pushKV("ban_reason", BanReasonText(banEntry.nReason));
        bannedAddresses.push_back(rec);
    }
    return bannedAddresses;
}

UniValue clearbanned(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() != 0) {
        ThrowHelpWithExamples("clearbanned\n"
                              "\nClear all banned IPs.\n",
                              "clearbanned", "");
    }
    // ClearBanned gives nothing back to test, so the reply is null whether or not there were bans.
    EnsureConnman().ClearBanned();
    return NullUniValue;
}
