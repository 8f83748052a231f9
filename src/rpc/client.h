// Conversion of console arguments (a method name and a list of texts) into the
// JSON parameters of a request: the arguments the fixed conversion table
// lists for the method are parsed as JSON values, all others stay strings.
// The table is built once before main and only read afterwards, so any
// thread may call these.
#ifndef TAVRIN_RPC_CLIENT_H
#define TAVRIN_RPC_CLIENT_H

#include <univalue.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

/** One row of the conversion table. */
class CRPCConvertParam
{
public:
    std::string methodName; //!< the method the row belongs to
    int paramIdx;           //!< the 0-based position of the argument
    std::string paramName;  //!< the argument's name in the named form
};

/** The fixed conversion table. */
extern const std::vector<CRPCConvertParam> vRPCConvertParams;

/** The rows of vRPCConvertParams as lookups by position and by name; names
 *  compare byte by byte, so case counts. */
class CRPCConvertTable
{
private:
    std::set<std::pair<std::string, int>> members;
    std::set<std::pair<std::string, std::string>> membersByName;

public:
    CRPCConvertTable();

    bool convert(const std::string& method, int idx) const
    {
        return members.count(std::make_pair(method, idx)) > 0;
    }
    bool convert(const std::string& method, const std::string& name) const
    {
        return membersByName.count(std::make_pair(method, name)) > 0;
    }
};

/** The process-wide conversion table. */
extern const CRPCConvertTable rpcCvtTable;

/** The positional parameters: listed arguments parsed, the rest as strings.
 *  Throws std::runtime_error "Error parsing JSON:<text>" for a listed
 *  argument that is not one JSON value. */
UniValue RPCConvertValues(const std::string& strMethod, const std::vector<std::string>& strParams);

/** The named parameters from arguments "name=value", in argument order (a
 *  name given twice is held twice). Throws std::runtime_error for an
 *  argument without '=' and as RPCConvertValues for a bad value. */
UniValue RPCConvertNamedValues(const std::string& strMethod, const std::vector<std::string>& strParams);

/** One JSON value of any type (a bare number, true, a quoted string, ...).
 *  Throws std::runtime_error "Error parsing JSON:<text>" otherwise. */
UniValue ParseNonRFCJSONValue(const std::string& strVal);

#endif
