/*
 * Turns the texts typed after a method name into request parameters, as an array for positional
 * arguments or an object for named ones. A list of rows is loaded into two lookups, one keyed by
 * position and one by name, and each converter asks its own lookup about every argument. A hit
 * sends the text through the JSON parser; a miss passes it on as a string. A parse failure throws
 * out of the converter, so no partly converted parameters are returned.
 */
#include "rpc/client.h"

#include <stdexcept>

// An argument needs a row when its method expects something other than a string. For
// "sendtoaddress", positions 1 and 4 are parsed while 0, 2 and 3 stay text. Without its row a
// number arrives as a string; with a row by mistake, plain text such as an address fails to parse
// and throws. Index and name must describe the same argument, since nothing here checks one
// against the other. Row order doesn't matter.
const std::vector<CRPCConvertParam> vRPCConvertParams = {
    {"setmocktime", 0, "timestamp"},
    {"certificateblock", 1, "timestamp"},
    {"verifycertificate", 2, "timestamp"},
    {"generate", 0, "nblocks"},
    {"generate", 1, "maxtries"},
    {"generatetoaddress", 0, "nblocks"},
    {"generatetoaddress", 2, "maxtries"},
    {"getnetworkhashps", 0, "nblocks"},
    {"getnetworkhashps", 1, "height"},
    {"sendtoaddress", 1, "amount"},
    {"sendtoaddress", 4, "subtractfeefromamount"},
    {"settxfee", 0, "amount"},
    {"getreceivedbyaddress", 1, "minconf"},
    {"getreceivedbyaccount", 1, "minconf"},
    {"listreceivedbyaddress", 0, "minconf"},
    {"listreceivedbyaddress", 1, "include_empty"},
    {"listreceivedbyaddress", 2, "include_watchonly"},
    {"listreceivedbyaccount", 0, "minconf"},
    {"listreceivedbyaccount", 1, "include_empty"},
    {"listreceivedbyaccount", 2, "include_watchonly"},
    {"getbalance", 1, "minconf"},
    {"getbalance", 2, "include_watchonly"},
    {"getblockhash", 0, "height"},
    {"getminiblockhash", 0, "height"},
    {"waitforblockheight", 0, "height"},
    {"waitforblockheight", 1, "timeout"},
    {"waitforblock", 1, "timeout"},
    {"waitfornewblock", 0, "timeout"},
    {"move", 2, "amount"},
    {"move", 3, "minconf"},
    {"sendfrom", 2, "amount"},
    {"sendfrom", 3, "minconf"},
    {"listtransactions", 1, "count"},
    {"listtransactions", 2, "skip"},
    {"listtransactions", 3, "include_watchonly"},
    {"listaccounts", 0, "minconf"},
    {"listaccounts", 1, "include_watchonly"},
    {"walletpassphrase", 1, "timeout"},
    {"getblocktemplate", 0, "template_request"},
    {"listsinceblock", 1, "target_confirmations"},
    {"listsinceblock", 2, "include_watchonly"},
    {"sendmany", 1, "amounts"},
    {"sendmany", 2, "minconf"},
    {"sendmany", 4, "subtractfeefrom"},
    {"addmultisigaddress", 0, "nrequired"},
    {"addmultisigaddress", 1, "keys"},
    {"createmultisig", 0, "nrequired"},
    {"createmultisig", 1, "keys"},
    {"listunspent", 0, "minconf"},
    {"listunspent", 1, "maxconf"},
    {"listunspent", 2, "addresses"},
    {"getblock", 1, "verbose"},
    {"getblockheader", 1, "verbose"},
    {"getminiblock", 1, "verbose"},
    {"getminiblock2", 1, "verbose"},
    {"gettransaction", 1, "include_watchonly"},
    {"getrawtransaction", 1, "verbose"},
    {"createrawtransaction", 0, "transactions"},
    {"createrawtransaction", 1, "outputs"},
    {"createrawtransaction", 2, "locktime"},
    {"signrawtransaction", 1, "prevtxs"},
    {"signrawtransaction", 2, "privkeys"},
    {"sendrawtransaction", 1, "allowhighfees"},
    {"fundrawtransaction", 1, "options"},
    {"gettxout", 1, "n"},
    {"gettxout", 2, "include_mempool"},
    {"gettxoutproof", 0, "txids"},
    {"lockunspent", 0, "unlock"},
    {"lockunspent", 1, "transactions"},
    {"importprivkey", 2, "rescan"},
    {"importaddress", 2, "rescan"},
    {"importaddress", 3, "p2sh"},
    {"importpubkey", 2, "rescan"},
    {"importmulti", 0, "requests"},
    {"importmulti", 1, "options"},
    {"verifychain", 0, "checklevel"},
    {"verifychain", 1, "nblocks"},
    {"pruneblockchain", 0, "height"},
    {"keypoolrefill", 0, "newsize"},
    {"getrawmempool", 0, "verbose"},
    {"estimatefee", 0, "nblocks"},
    {"estimatesmartfee", 0, "nblocks"},
    {"prioritisetransaction", 1, "fee_delta"},
    {"setban", 2, "bantime"},
    {"setban", 3, "absolute"},
    {"setnetworkactive", 0, "state"},
    {"getmempoolancestors", 1, "verbose"},
    {"getmempooldescendants", 1, "verbose"},
    {"bumpfee", 1, "options"},
    {"echojson", 0, "arg0"},
    {"echojson", 1, "arg1"},
    {"echojson", 2, "arg2"},
    {"echojson", 3, "arg3"},
    {"echojson", 4, "arg4"},
    {"echojson", 5, "arg5"},
    {"echojson", 6, "arg6"},
    {"echojson", 7, "arg7"},
    {"echojson", 8, "arg8"},
    {"echojson", 9, "arg9"},
};

CRPCConvertTable::CRPCConvertTable()
{
    // Each row feeds both sets, so the positional and named forms convert the same arguments. A
    // repeated row changes nothing.
    for (const CRPCConvertParam& row : vRPCConvertParams) {
        members.insert(std::make_pair(row.methodName, row.paramIdx));
        membersByName.insert(std::make_pair(row.methodName, row.paramName));
    }
}

// Defined after the rows in this file, so built after them.
const CRPCConvertTable rpcCvtTable;

UniValue ParseNonRFCJSONValue(const std::string& strVal)
{
    UniValue jVal;
    // The brackets let a bare value be read as an array element: "5" becomes "[5]" and yields the
    // number 5. The size check rejects an empty text, which gives "[]", and "1,2", which gives two
    // elements.
    if (!jVal.read(std::string("[") + strVal + std::string("]")) || !jVal.isArray() || jVal.size() != 1)
        throw std::runtime_error(std::string("Error parsing JSON:") + strVal);
    return jVal[0];
}

UniValue RPCConvertValues(const std::string& strMethod, const std::vector<std::string>& strParams)
{
    UniValue params(UniValue::VARR);
    for (size_t idx = 0; idx < strParams.size(); idx++) {
        const std::string& strVal = strParams[idx];
        // The lookup goes by position alone, so a skipped argument would shift the later ones onto
        // the wrong rows.
        if (!rpcCvtTable.convert(strMethod, static_cast<int>(idx))) {
            params.push_back(strVal);
        } else {
            params.push_back(ParseNonRFCJSONValue(strVal));
        }
    }
    return params;
}

UniValue RPCConvertNamedValues(const std::string& strMethod, const std::vector<std::string>& strParams)
{
    UniValue params(UniValue::VOBJ);
    for (const std::string& s : strParams) {
        // Only the first '=' splits, so a value may contain more: "a=b=c" gives name "a" and value
        // "b=c".
        const size_t pos = s.find('=');
        if (pos == std::string::npos) {
            throw std::runtime_error("No '=' in named argument '" + s +
                                     "', this needs to be present for every argument (even if it is empty)");
        }
        const std::string name = s.substr(0, pos);
        // With nothing after '=' this is an empty text, accepted for an unlisted name but a parse
        // error for a listed one.
        const std::string value = s.substr(pos + 1);
        if (!rpcCvtTable.convert(strMethod, name)) {
            // __pushKV appends without searching for an existing key, which is why repeated names
            // are not merged here.
            params.__pushKV(name, value);
        } else {
            params.__pushKV(name, ParseNonRFCJSONValue(value));
        }
    }
    return params;
}
