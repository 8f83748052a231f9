// decoderawtransaction and decodescript on the hex of the input. The only
// refusals are -22 and -8; an accepted transaction writes back to the same
// hex (the extended form without witness items to the plain form), and its
// object describes it (ids, size, one entry per input and output).
#include "base/utilstrencodings.h"
#include "types/core_read.h"
#include "types/core_write.h"
#include "types/transaction.h"

#include "support/raw_rpc.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_rpc_decode_raw {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SetupRawRPC();
    const std::string strHex = HexStr(data, data + size);
    UniValue params(UniValue::VARR);
    params.push_back(strHex);

    const auto decoded = CallRawRPC("decoderawtransaction", params);
    if (!decoded.first) {
        assert(ErrorIs(decoded.second, -22, {"TX decode failed"}));
    } else {
        CMutableTransaction mtx;
        assert(DecodeHexTx(mtx, strHex, true));
        const CTransaction tx(mtx);
        const std::string strAgain = EncodeHexTx(tx);
        if (strAgain != strHex) {
            // The extended form with every witness stack empty is read, and
            // written back in the plain form.
            assert(!tx.HasWitnessData());
            const std::string strExtended = strAgain.substr(0, 8) + "0001" +
                                            strAgain.substr(8, strAgain.size() - 16) +
                                            std::string(2 * tx.vin.size(), '0') + strAgain.substr(strAgain.size() - 8);
            assert(strExtended == strHex);
        }
        const UniValue& obj = decoded.second;
        assert(obj["txid"].get_str() == tx.GetHash().GetHex());
        assert(obj["hash"].get_str() == tx.GetWitnessHash().GetHex());
        assert(obj["size"].get_int() == static_cast<int>(strAgain.size() / 2));
        assert(obj["vin"].size() == tx.vin.size());
        assert(obj["vout"].size() == tx.vout.size());
        assert(!obj.exists("blockhash"));
    }

    const auto script = CallRawRPC("decodescript", params);
    if (!script.first) {
        assert(ErrorIs(script.second, -8, {"argument must be hexadecimal string (not '"}));
    } else {
        const UniValue& obj = script.second;
        assert(obj["asm"].isStr() && obj["type"].isStr());
        assert(obj.exists("p2sh") == (obj["type"].get_str() != "scripthash"));
    }
    return 0;
}

} // namespace fuzz_rpc_decode_raw
