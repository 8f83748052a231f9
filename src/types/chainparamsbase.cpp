/*
 * Holds one constant object per network and a pointer to the selected one. SelectBaseParams looks
 * an object up by name and sets the pointer, which BaseParams() without arguments then requires.
 * The name can come from ChainNameFromCommandLine, which reads the options and so has to run after
 * they are parsed.
 */
#include "types/chainparamsbase.h"

#include "base/args.h"
#include "base/strformat.h"
#include "base/translation.h"

#include <cassert>
#include <stdexcept>

const std::string CBaseChainParams::MAIN = "main";
const std::string CBaseChainParams::TESTNET = "test";
const std::string CBaseChainParams::REGTEST = "regtest";

static const CBaseChainParams mainBaseParams(5555, "");
// Test and regtest share the RPC port, so only the subdirectory tells these two objects apart.
static const CBaseChainParams testNetBaseParams(7777, "testnet3");
static const CBaseChainParams regTestBaseParams(7777, "regtest");

// Null until the first selection; afterwards it points at one of the static objects above, which
// it does not own.
static const CBaseChainParams* pCurrentBaseParams = nullptr;

const CBaseChainParams& BaseParams()
{
    assert(pCurrentBaseParams);
    return *pCurrentBaseParams;
}

const CBaseChainParams& BaseParams(const std::string& chain)
{
    if (chain == CBaseChainParams::MAIN) return mainBaseParams;
    if (chain == CBaseChainParams::TESTNET) return testNetBaseParams;
    if (chain == CBaseChainParams::REGTEST) return regTestBaseParams;
    throw std::runtime_error(strprintf("%s: Unknown chain %s.", "BaseParams", chain));
}

void SelectBaseParams(const std::string& chain)
{
    // The lookup throws before the assignment happens, so a failed call keeps the earlier
    // selection.
    pCurrentBaseParams = &BaseParams(chain);
}

bool AreBaseParamsConfigured()
{
    return pCurrentBaseParams != nullptr;
}

std::string ChainNameFromCommandLine()
{
    const bool fRegTest = GetBoolArg("-regtest", false);
    const bool fTestNet = GetBoolArg("-testnet", false);

    // Without this test the order of the lines below would let regtest win silently.
    if (fTestNet && fRegTest) {
        throw std::runtime_error("Invalid combination of -regtest and -testnet.");
    }
    if (fRegTest) return CBaseChainParams::REGTEST;
    if (fTestNet) return CBaseChainParams::TESTNET;
    return CBaseChainParams::MAIN;
}

void AppendParamsHelpMessages(std::string& strUsage, bool fDebugHelp)
{
    strUsage += HelpMessageGroup(_("Chain selection options:"));
    strUsage += HelpMessageOpt("-testnet", _("Use the test chain"));
    if (fDebugHelp) {
        // Unlike the other texts this one does not pass through _(), so it stays untranslated.
        strUsage += HelpMessageOpt("-regtest", "Enter regression test mode, which uses a special chain in which blocks can be solved instantly. "
                                               "This is intended for regression testing tools and app development.");
    }
}
