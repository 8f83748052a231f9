// The option help text and the version text.
#include "init/init.h"

#include "base/args.h"
#include "base/config.h"
#include "base/logging.h"
#include "base/strformat.h"
#include "base/translation.h"
#include "base/util.h"
#include "base/utilmoneystr.h"
#include "mempool/policy.h"
#include "mempool/txmempool.h"
#include "net/net.h"
#include "net/net_processing.h"
#include "net/netbase.h"
#include "net/timedata.h"
#include "net/torcontrol.h"
#include "rpc/httpserver.h"
#include "rpc/httpslots.h"
#include "rpc/server.h"
#include "wallet/wallet.h"
#include "script/standard.h"
#include "types/amount.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "validation/sigcache.h"
#include "validation/validation.h"

namespace {

// Name and address that LicenseInfo passes as arguments to its sentence, so the translated text
// holds just placeholders and a change here leaves it intact. The angle brackets are part of the
// address text and are printed with it.
const char* const LICENSE_PACKAGE_NAME = "TAVRIN Core";
const char* const LICENSE_PACKAGE_URL = "<https://tavrin.org>";
const int COPYRIGHT_YEAR_FIRST = 2016;
const int COPYRIGHT_YEAR_LAST = 2017;

/** The debug categories; the GUI adds its own. */
const char* const DEBUG_CATEGORIES = "addrman, alert, bench, cmpctblock, coindb, db, http, libevent, lock, mempool, "
                                     "mempoolrej, net, proxy, prune, rand, reindex, rpc, selectcoins, tor, zmq";

} // namespace

// Builds the help text in one string, in output order: HelpMessageGroup adds a heading, and the
// entries added after it read as its group until the next heading. Moving a statement therefore
// moves the option in the text and can put it under another heading. Many defaults are filled in
// from constants or chain parameters, so those entries follow a changed default without an edit.
// The mode matters in one place here, the list of debug categories.
std::string HelpMessage(HelpMessageMode mode)
{
    // Read once and handed on to the wallet and chain parameter helpers too, so that one switch
    // governs the hidden options of all sections. The arguments have to be parsed before the call
    // for -help-debug to have an effect.
    const bool showDebug = GetBoolArg("-help-debug", false);
    // Both networks are asked for by name, whichever one is selected, so a single entry can show
    // the mainnet and testnet defaults side by side, as -assumevalid and -port do.
    const CChainParams& mainParams = Params(CBaseChainParams::MAIN);
    const CChainParams& testParams = Params(CBaseChainParams::TESTNET);

    std::string strUsage = HelpMessageGroup(_("Options:"));
    strUsage += HelpMessageOpt("-?", _("Print this help message and exit"));
    strUsage += HelpMessageOpt("-version", _("Print version and exit"));
    // The %s is meant for the reader: this text does not pass through strprintf, so it is printed
    // as it stands. Adding a formatted default to this entry or to -blocknotify would turn it into
    // a placeholder that takes an argument, and it would have to be written %%s.
    strUsage += HelpMessageOpt("-alertnotify=<cmd>", _("Execute command when a relevant alert is received or we see a "
                                                       "really long fork (%s in cmd is replaced by message)"));
    strUsage += HelpMessageOpt("-blocknotify=<cmd>",
                               _("Execute command when the best block changes (%s in cmd is replaced by block hash)"));
    if (showDebug) {
        strUsage += HelpMessageOpt("-blocksonly", strprintf(_("Whether to operate in a blocks only mode (default: %u)"),
                                                            DEFAULT_BLOCKSONLY));
    }
    // Adjacent literals join into one string before _() sees them, so a fragment needs a blank at
    // the seam or two words run together. The hashes fill the two %s in order, mainnet first;
    // swapped, they would still compile and show each network the other's default.
    strUsage += HelpMessageOpt(
        "-assumevalid=<hex>",
        strprintf(_("If this block is in the chain assume that it and its ancestors are valid and potentially skip "
                    "their script verification (0 to verify all, default: %s, testnet: %s)"),
                  mainParams.Consensus().hashAssumedValid.GetHex(), testParams.Consensus().hashAssumedValid.GetHex()));
    strUsage += HelpMessageOpt("-conf=<file>",
                               strprintf(_("Specify configuration file (default: %s)"), TAVRIN_CONF_FILENAME));
    strUsage += HelpMessageOpt("-datadir=<dir>", _("Specify data directory"));
    strUsage += HelpMessageOpt("-dbcache=<n>", strprintf(_("Set database cache size in megabytes (%d to %d, default: %d)"),
                                                         nMinDbCache, nMaxDbCache, nDefaultDbCache));
    if (showDebug) {
        strUsage += HelpMessageOpt(
            "-feefilter",
            strprintf("Tell other nodes to filter invs to us by our mempool min fee (default: %u)", DEFAULT_FEEFILTER));
    }
    strUsage += HelpMessageOpt("-loadblock=<file>", _("Imports blocks from external blk000??.dat file on startup"));
    strUsage += HelpMessageOpt("-maxorphantx=<n>",
                               strprintf(_("Keep at most <n> unconnectable transactions in memory (default: %u)"),
                                         DEFAULT_MAX_ORPHAN_TRANSACTIONS));
    strUsage += HelpMessageOpt("-maxmempool=<n>",
                               strprintf(_("Keep the transaction memory pool below <n> megabytes (default: %u)"),
                                         DEFAULT_MAX_MEMPOOL_SIZE));
    strUsage += HelpMessageOpt(
        "-mempoolexpiry=<n>",
        strprintf(_("Do not keep transactions in the mempool longer than <n> hours (default: %u)"), DEFAULT_MEMPOOL_EXPIRY));
    strUsage += HelpMessageOpt(
        "-blockreconstructionextratxn=<n>",
        strprintf(_("Extra transactions to keep in memory for compact block reconstructions (default: %u)"),
                  DEFAULT_BLOCK_RECONSTRUCTION_EXTRA_TXN));
    // The lower bound is the negated core count of the machine that prints the help, so this line
    // differs between machines: with 8 cores the argument is -8. A negative setting leaves cores
    // free, so -2 there would ask for 6 threads.
    strUsage += HelpMessageOpt(
        "-par=<n>",
        strprintf(_("Set the number of script verification threads (%u to %d, 0 = auto, <0 = leave that many cores free, "
                    "default: %d)"),
                  -GetNumCores(), MAX_SCRIPTCHECK_THREADS, DEFAULT_SCRIPTCHECK_THREADS));
    // The option mixes modes and a size: 0 and 1 are switches, and larger values are a target in
    // MiB that has to lie above the printed bound. The two divisions turn the constant from bytes
    // into MiB; 104857600 bytes, for instance, would print as 100.
    strUsage += HelpMessageOpt(
        "-prune=<n>",
        strprintf(_("Reduce storage requirements by enabling pruning (deleting) of old blocks. This allows the "
                    "pruneblockchain RPC to be called to delete specific blocks, and enables automatic pruning of old "
                    "blocks if a target size in MiB is provided. This mode is incompatible with -txindex and -rescan. "
                    "Warning: Reverting this setting requires re-downloading the entire blockchain. (default: 0 = "
                    "disable pruning blocks, 1 = allow manual pruning via RPC, >%u = automatically prune block files to "
                    "stay under the specified target size in MiB)"),
                  MIN_DISK_SPACE_FOR_BLOCK_FILES / 1024 / 1024));
    // The two rebuilds differ in where they start: this one trusts the existing block index, while
    // -reindex discards that as well and reads the block files again.
    strUsage += HelpMessageOpt("-reindex-chainstate", _("Rebuild chain state from the currently indexed blocks"));
    strUsage += HelpMessageOpt("-reindex", _("Rebuild chain state and block index from the blk*.dat files on disk"));
    strUsage += HelpMessageOpt(
        "-txindex",
        strprintf(_("Maintain a full transaction index, used by the getrawtransaction rpc call (default: %u)"),
                  DEFAULT_TXINDEX));

    strUsage += HelpMessageGroup(_("Connection options:"));
    strUsage += HelpMessageOpt("-addnode=<ip>", _("Add a node to connect to and attempt to keep the connection open"));
    strUsage += HelpMessageOpt("-banscore=<n>", strprintf(_("Threshold for disconnecting misbehaving peers (default: %u)"),
                                                          DEFAULT_BANSCORE_THRESHOLD));
    // Works together with -banscore: the score decides when a peer is dropped, this value how long
    // it stays away. The unit is seconds, so a ban of one day is 86400.
    strUsage += HelpMessageOpt(
        "-bantime=<n>",
        strprintf(_("Number of seconds to keep misbehaving peers from reconnecting (default: %u)"),
                  DEFAULT_MISBEHAVING_BANTIME));
    strUsage += HelpMessageOpt("-bind=<addr>",
                               _("Bind to given address and always listen on it. Use [host]:port notation for IPv6"));
    strUsage += HelpMessageOpt("-connect=<ip>", _("Connect only to the specified node(s); -noconnect or -connect=0 alone "
                                                  "to disable automatic connections"));
    // The default depends on other options, so it is described in words and not filled in from a
    // constant. A change in how it is derived needs this text edited by hand; -dnsseed, -listen
    // and -shrinkdebugfile are written the same way.
    strUsage += HelpMessageOpt("-discover",
                               _("Discover own IP addresses (default: 1 when listening and no -externalip or -proxy)"));
    // The description and the default are translated as two separate strings. The blank between
    // them belongs to neither, so it has to be added here.
    strUsage += HelpMessageOpt("-dns", _("Allow DNS lookups for -addnode, -seednode and -connect") + " " +
                                           strprintf(_("(default: %u)"), DEFAULT_NAME_LOOKUP));
    strUsage += HelpMessageOpt("-dnsseed", _("Query for peer addresses via DNS lookup, if low on addresses (default: 1 "
                                             "unless -connect/-noconnect)"));
    strUsage += HelpMessageOpt("-externalip=<ip>", _("Specify your own public address"));
    strUsage += HelpMessageOpt(
        "-forcednsseed",
        strprintf(_("Always query for peer addresses via DNS lookup (default: %u)"), DEFAULT_FORCEDNSSEED));
    strUsage += HelpMessageOpt("-listen",
                               _("Accept connections from outside (default: 1 if no -proxy or -connect/-noconnect)"));
    strUsage += HelpMessageOpt(
        "-listenonion", strprintf(_("Automatically create Tor hidden service (default: %d)"), DEFAULT_LISTEN_ONION));
    strUsage += HelpMessageOpt(
        "-maxconnections=<n>",
        strprintf(_("Maintain at most <n> connections to peers (default: %u)"), DEFAULT_MAX_PEER_CONNECTIONS));
    // The unit is 1000 bytes, not 1024: a setting of 5000 allows 5000000 bytes. The send buffer
    // below counts the same way.
    strUsage += HelpMessageOpt(
        "-maxreceivebuffer=<n>",
        strprintf(_("Maximum per-connection receive buffer, <n>*1000 bytes (default: %u)"), DEFAULT_MAXRECEIVEBUFFER));
    strUsage += HelpMessageOpt(
        "-maxsendbuffer=<n>",
        strprintf(_("Maximum per-connection send buffer, <n>*1000 bytes (default: %u)"), DEFAULT_MAXSENDBUFFER));
    strUsage += HelpMessageOpt(
        "-maxtimeadjustment",
        strprintf(_("Maximum allowed median peer time offset adjustment. Local perspective of time may be influenced by "
                    "peers forward or backward by this amount. (default: %u seconds)"),
                  DEFAULT_MAX_TIME_ADJUSTMENT));
    // The default is another option and not an address, so its name goes in as an argument. That
    // also keeps it out of the translated string, where it could be altered.
    strUsage += HelpMessageOpt(
        "-onion=<ip:port>",
        strprintf(_("Use separate SOCKS5 proxy to reach peers via Tor hidden services (default: %s)"), "-proxy"));
    strUsage += HelpMessageOpt("-onlynet=<net>", _("Only connect to nodes in network <net> (ipv4, ipv6 or onion)"));
    strUsage += HelpMessageOpt("-permitbaremultisig", strprintf(_("Relay non-P2SH multisig (default: %u)"),
                                                                DEFAULT_PERMIT_BAREMULTISIG));
    strUsage += HelpMessageOpt(
        "-peerbloomfilters",
        strprintf(_("Support filtering of blocks and transaction with bloom filters (default: %u)"),
                  DEFAULT_PEERBLOOMFILTERS));
    strUsage += HelpMessageOpt("-port=<port>", strprintf(_("Listen for connections on <port> (default: %u or testnet: %u)"),
                                                         mainParams.P2PPort(), testParams.P2PPort()));
    strUsage += HelpMessageOpt("-proxy=<ip:port>", _("Connect through SOCKS5 proxy"));
    strUsage += HelpMessageOpt(
        "-proxyrandomize",
        strprintf(_("Randomize credentials for every proxy connection. This enables Tor stream isolation (default: %u)"),
                  DEFAULT_PROXYRANDOMIZE));
    strUsage += HelpMessageOpt(
        "-rpcserialversion",
        strprintf(_("Sets the serialization of raw transaction or block hex returned in non-verbose mode, "
                    "non-segwit(0) or segwit(1) (default: %d)"),
                  DEFAULT_RPC_SERIALIZE_VERSION));
    strUsage += HelpMessageOpt("-seednode=<ip>", _("Connect to a node to retrieve peer addresses, and disconnect"));
    strUsage += HelpMessageOpt(
        "-timeout=<n>",
        strprintf(_("Specify connection timeout in milliseconds (minimum: 1, default: %d)"), DEFAULT_CONNECT_TIMEOUT));
    strUsage += HelpMessageOpt("-torcontrol=<ip>:<port>",
                               strprintf(_("Tor control port to use if onion listening enabled (default: %s)"),
                                         DEFAULT_TOR_CONTROL));
    strUsage += HelpMessageOpt("-torpassword=<pass>", _("Tor control port password (default: empty)"));
    // The default is a literal 0 here, so unlike its neighbours this entry does not follow a
    // constant and has to be edited when the default changes.
    strUsage += HelpMessageOpt("-upnp", strprintf(_("Use UPnP to map the listening port (default: %u)"), 0));
    strUsage += HelpMessageOpt(
        "-whitebind=<addr>",
        _("Bind to given address and whitelist peers connecting to it. Use [host]:port notation for IPv6"));
    strUsage += HelpMessageOpt(
        "-whitelist=<IP address or network>",
        _("Whitelist peers connecting from the given IP address (e.g. 1.2.3.4) or CIDR notated network (e.g. "
          "1.2.3.0/24). Can be specified multiple times.") +
            " " +
            _("Whitelisted peers cannot be DoS banned and their transactions are always relayed, even if they are "
              "already in the mempool, useful e.g. for a gateway"));
    strUsage += HelpMessageOpt(
        "-whitelistrelay",
        strprintf(_("Accept relayed transactions received from whitelisted peers even when not relaying transactions "
                    "(default: %d)"),
                  DEFAULT_WHITELISTRELAY));
    strUsage += HelpMessageOpt(
        "-whitelistforcerelay",
        strprintf(_("Force relay of transactions from whitelisted peers even if they violate local relay policy "
                    "(default: %d)"),
                  DEFAULT_WHITELISTFORCERELAY));
    // Counted in MiB of 1048576 bytes, unlike the buffer options above with their units of 1000
    // bytes. 0 lifts the limit; it does not stop uploads.
    strUsage += HelpMessageOpt(
        "-maxuploadtarget=<n>",
        strprintf(_("Tries to keep outbound traffic under the given target (in MiB per 24h), 0 = no limit (default: %d)"),
                  DEFAULT_MAX_UPLOAD_TARGET));

    // The wallet supplies its own part of the text, and showDebug goes along so its hidden options
    // follow the same switch. The text is added as it comes: entries placed before a heading in it
    // would read as connection options.
    strUsage += CWallet::GetWalletHelpString(showDebug);

    strUsage += HelpMessageGroup(_("ZeroMQ notification options:"));
    strUsage += HelpMessageOpt("-zmqpubhashblock=<address>", _("Enable publish hash block in <address>"));
    strUsage += HelpMessageOpt("-zmqpubhashtx=<address>", _("Enable publish hash transaction in <address>"));
    strUsage += HelpMessageOpt("-zmqpubrawblock=<address>", _("Enable publish raw block in <address>"));
    strUsage += HelpMessageOpt("-zmqpubrawtx=<address>", _("Enable publish raw transaction in <address>"));

    strUsage += HelpMessageGroup(_("Debugging/Testing options:"));
    strUsage += HelpMessageOpt("-uacomment=<cmt>", _("Append comment to the user agent string"));
    // From -checkblockindex on, the texts in this block are plain literals without _(), so they
    // stay English in a translated help; just the first two entries are translated. Options meant
    // for ordinary users belong outside the block, or they vanish without -help-debug.
    if (showDebug) {
        strUsage += HelpMessageOpt(
            "-checkblocks=<n>",
            strprintf(_("How many blocks to check at startup (default: %u, 0 = all)"), DEFAULT_CHECKBLOCKS));
        strUsage += HelpMessageOpt(
            "-checklevel=<n>",
            strprintf(_("How thorough the block verification of -checkblocks is (0-4, default: %u)"), DEFAULT_CHECKLEVEL));
        // The default shown is mainnet's, whichever network is selected, and -checkmempool takes
        // its number from the same call. A network whose parameters answer differently is not
        // reflected in either line.
        strUsage += HelpMessageOpt(
            "-checkblockindex",
            strprintf("Do a full consistency check for mapBlockIndex, setBlockIndexCandidates, chainActive and "
                      "mapBlocksUnlinked occasionally. Also sets -checkmempool (default: %u)",
                      mainParams.ConsistencyChecks()));
        strUsage += HelpMessageOpt("-checkmempool=<n>", strprintf("Run checks every <n> transactions (default: %u)",
                                                                  mainParams.ConsistencyChecks()));
        strUsage += HelpMessageOpt(
            "-checkpoints",
            strprintf("Disable expensive verification for known chain history (default: %u)", DEFAULT_CHECKPOINTS_ENABLED));
        strUsage += HelpMessageOpt(
            "-disablesafemode",
            strprintf("Disable safemode, override a real safe mode event (default: %u)", DEFAULT_DISABLE_SAFEMODE));
        // GetWarnings in base/warnings.cpp reads this option with a literal false as its default,
        // not with the constant printed here, so the two have to be changed together. When set, it
        // gives the RPC audience a non-empty warning, which is what puts RPC into safe mode.
        strUsage += HelpMessageOpt("-testsafemode", strprintf("Force safe mode (default: %u)", DEFAULT_TESTSAFEMODE));
        strUsage += HelpMessageOpt("-dropmessagestest=<n>", "Randomly drop 1 of every <n> network messages");
        strUsage += HelpMessageOpt("-fuzzmessagestest=<n>", "Randomly fuzz 1 of every <n> network messages");
        strUsage += HelpMessageOpt(
            "-stopafterblockimport",
            strprintf("Stop running after importing blocks from disk (default: %u)", DEFAULT_STOPAFTERBLOCKIMPORT));
        // The count and size limits differ at the boundary. With a count of 25, a transaction with
        // 25 ancestors in the pool is refused and one with 24 passes; with a size of 100, exactly
        // 100 kilobytes still passes, as only a larger total exceeds it.
        strUsage += HelpMessageOpt(
            "-limitancestorcount=<n>",
            strprintf("Do not accept transactions if number of in-mempool ancestors is <n> or more (default: %u)",
                      DEFAULT_ANCESTOR_LIMIT));
        strUsage += HelpMessageOpt(
            "-limitancestorsize=<n>",
            strprintf("Do not accept transactions whose size with all in-mempool ancestors exceeds <n> kilobytes "
                      "(default: %u)",
                      DEFAULT_ANCESTOR_SIZE_LIMIT));
        // Looks the other way from the ancestor limits: a new transaction is refused for what it
        // would do to a transaction already in the pool. One crowded ancestor is enough, even if
        // the newcomer's own ancestor count is low.
        strUsage += HelpMessageOpt(
            "-limitdescendantcount=<n>",
            strprintf("Do not accept transactions if any ancestor would have <n> or more in-mempool descendants "
                      "(default: %u)",
                      DEFAULT_DESCENDANT_LIMIT));
        strUsage += HelpMessageOpt(
            "-limitdescendantsize=<n>",
            strprintf("Do not accept transactions if any ancestor would have more than <n> kilobytes of in-mempool "
                      "descendants (default: %u).",
                      DEFAULT_DESCENDANT_SIZE_LIMIT));
        // The value has three fields parted by colons: the deployment's name, then its start and
        // end times.
        strUsage += HelpMessageOpt("-bip9params=deployment:start:end",
                                   "Use given start/end times for specified BIP9 deployment (regtest-only)");
    }
    // Copied into a string because the shared list is a constant that the GUI has to extend. The
    // addition brings its own comma and the full stop follows later, so the GUI's list ends in
    // "tor, zmq, qt." and the other modes' in "tor, zmq."
    std::string strCategories = DEBUG_CATEGORIES;
    if (mode == HMM_GUI) strCategories += ", qt";
    // Assembled from separately translated sentences, with blanks added between them. The category
    // names stay outside _() because users have to type them exactly as listed. Only the first
    // sentence passes through strprintf, so a percent sign in the later ones would be printed
    // unchanged.
    strUsage += HelpMessageOpt(
        "-debug=<category>",
        strprintf(_("Output debugging information (default: %u, supplying <category> is optional)"), 0) + ". " +
            _("If <category> is not supplied or if <category> = 1, output all debugging information.") + " " +
            _("<category> can be:") + " " + strCategories + ".");
    if (showDebug) strUsage += HelpMessageOpt("-nodebug", "Turn off debugging messages, same as -debug=0");
    // Stands outside the showDebug blocks on purpose: it is the entry that tells a reader of the
    // short help that further options exist.
    strUsage += HelpMessageOpt("-help-debug", _("Show all debugging options (usage: --help -help-debug)"));
    strUsage += HelpMessageOpt("-logips",
                               strprintf(_("Include IP addresses in debug output (default: %u)"), DEFAULT_LOGIPS));
    strUsage += HelpMessageOpt("-logtimestamps",
                               strprintf(_("Prepend debug output with timestamp (default: %u)"), DEFAULT_LOGTIMESTAMPS));
    if (showDebug) {
        strUsage += HelpMessageOpt(
            "-logtimemicros",
            strprintf("Add microsecond precision to debug timestamps (default: %u)", DEFAULT_LOGTIMEMICROS));
        // The 0 agrees with SetMockTime, where 0 switches mocking off and lets the real clock show
        // through; the epoch itself can therefore not be mocked.
        strUsage += HelpMessageOpt("-mocktime=<n>", "Replace actual time with <n> seconds since epoch (default: 0)");
        strUsage += HelpMessageOpt(
            "-maxsigcachesize=<n>",
            strprintf("Limit size of signature cache to <n> MiB (default: %u)", DEFAULT_MAX_SIG_CACHE_SIZE));
        strUsage += HelpMessageOpt(
            "-maxtipage=<n>",
            strprintf("Maximum tip age in seconds to consider node in initial block download (default: %u)",
                      DEFAULT_MAX_TIP_AGE));
    }
    strUsage += HelpMessageOpt(
        "-minrelaytxfee=<amt>",
        strprintf(_("Fees (in %s/kB) smaller than this are considered zero fee for relaying, mining and transaction "
                    "creation (default: %s)"),
                  CURRENCY_UNIT, FormatMoney(DEFAULT_MIN_RELAY_TX_FEE)));
    // A ceiling on the whole fee of one transaction, so the unit stands without the "/kB" of the
    // rate options around it. At a rate of 0.001 per kB, a transaction of 50 kB pays 0.05, and
    // that is the figure to compare with this limit.
    strUsage += HelpMessageOpt(
        "-maxtxfee=<amt>",
        strprintf(_("Maximum total fees (in %s) to use in a single wallet transaction or raw transaction; setting this "
                    "too low may abort large transactions (default: %s)"),
                  CURRENCY_UNIT, FormatMoney(DEFAULT_TRANSACTION_MAXFEE)));
    strUsage += HelpMessageOpt("-printtoconsole", _("Send trace/debug info to console instead of debug.log file"));
    strUsage += HelpMessageOpt("-shrinkdebugfile", _("Shrink debug.log file on client startup (default: 1 when no -debug)"));

    // Adds to strUsage itself, where the wallet's text is returned and appended by the caller. It
    // has to run before the next heading is added, or its options would turn up among the relay
    // options.
    AppendParamsHelpMessages(strUsage, showDebug);

    strUsage += HelpMessageGroup(_("Node relay options:"));
    if (showDebug) {
        // The first argument ends in "; " and so runs straight into "default", giving
        // "(testnet/regtest only; default: 1)" when testnet does not insist on standard
        // transactions. The negation is needed because the parameter says the opposite of the
        // option.
        strUsage += HelpMessageOpt("-acceptnonstdtxn",
                                   strprintf("Relay and mine \"non-standard\" transactions (%sdefault: %u)",
                                             "testnet/regtest only; ", !testParams.StandardOnly()));
        strUsage += HelpMessageOpt(
            "-incrementalrelayfee=<amt>",
            strprintf("Fee rate (in %s/kB) used to define cost of relay, used for mempool limiting and BIP 125 "
                      "replacement. (default: %s)",
                      CURRENCY_UNIT, FormatMoney(DEFAULT_INCREMENTAL_RELAY_FEE)));
        // The rate sets a threshold through the cost of spending: if spending an output costs 100
        // units at this rate, outputs worth less than about 300 count as dust. Raising the rate
        // raises the threshold in proportion.
        strUsage += HelpMessageOpt(
            "-dustrelayfee=<amt>",
            strprintf("Fee rate (in %s/kB) used to defined dust, the value of an output such that it will cost about "
                      "1/3 of its value in fees at this fee rate to spend it. (default: %s)",
                      CURRENCY_UNIT, FormatMoney(DUST_RELAY_TX_FEE)));
    }
    // A conversion factor, not a limit: at 20 bytes per sigop, a transaction with 50 sigops counts
    // as 1000 bytes, however small it is when serialized.
    strUsage += HelpMessageOpt(
        "-bytespersigop",
        strprintf(_("Equivalent bytes per sigop in transactions for relay and mining (default: %u)"),
                  DEFAULT_BYTES_PER_SIGOP));
    strUsage += HelpMessageOpt("-datacarrier", strprintf(_("Relay and mine data carrier transactions (default: %u)"),
                                                         DEFAULT_ACCEPT_DATACARRIER));
    strUsage += HelpMessageOpt(
        "-datacarriersize",
        strprintf(_("Maximum size of data in data carrier transactions we relay and mine (default: %u)"),
                  MAX_OP_RETURN_RELAY));
    strUsage += HelpMessageOpt(
        "-mempoolreplacement",
        strprintf(_("Enable transaction replacement in the memory pool (default: %u)"), DEFAULT_ENABLE_REPLACEMENT));

    strUsage += HelpMessageGroup(_("Block creation options:"));
    // Weight and size are different measures, hence two options. BIP141 counts a non-witness byte
    // as 4 and a witness byte as 1, so 1000 bytes without witness data weigh 4000, while 1000
    // bytes of witness data weigh 1000.
    strUsage += HelpMessageOpt("-blockmaxweight=<n>", strprintf(_("Set maximum BIP141 block weight (default: %d)"),
                                                                DEFAULT_BLOCK_MAX_WEIGHT));
    strUsage += HelpMessageOpt("-blockmaxsize=<n>", strprintf(_("Set maximum block size in bytes (default: %d)"),
                                                              DEFAULT_BLOCK_MAX_SIZE));
    strUsage += HelpMessageOpt(
        "-blockmintxfee=<amt>",
        strprintf(_("Set lowest fee rate (in %s/kB) for transactions to be included in block creation. (default: %s)"),
                  CURRENCY_UNIT, FormatMoney(DEFAULT_BLOCK_MIN_TX_FEE)));
    if (showDebug) strUsage += HelpMessageOpt("-blockversion=<n>", "Override block version to test forking scenarios");

    strUsage += HelpMessageGroup(_("RPC server options:"));
    strUsage += HelpMessageOpt("-server", _("Accept command line and JSON-RPC commands"));
    strUsage += HelpMessageOpt("-rest", strprintf(_("Accept public REST requests (default: %u)"), DEFAULT_REST_ENABLE));
    // The default has two cases that hang on -rpcallowip: without it the server stays on the
    // loopback addresses and this option is ignored, with it the server listens on all addresses
    // unless this option narrows them. The text is long because both halves are needed to predict
    // where the port opens.
    strUsage += HelpMessageOpt(
        "-rpcbind=<addr>[:port]",
        _("Bind to given address to listen for JSON-RPC connections. This option is ignored unless -rpcallowip is also "
          "passed. Port is optional and overrides -rpcport. Use [host]:port notation for IPv6. This option can be "
          "specified multiple times (default: 127.0.0.1 and ::1 i.e., localhost, or if -rpcallowip has been specified, "
          "0.0.0.0 and :: i.e., all addresses)"));
    strUsage += HelpMessageOpt("-rpccookiefile=<loc>", _("Location of the auth cookie (default: data dir)"));
    strUsage += HelpMessageOpt("-rpcuser=<user>", _("Username for JSON-RPC connections"));
    strUsage += HelpMessageOpt("-rpcpassword=<pw>", _("Password for JSON-RPC connections"));
    // Takes the place of a plain -rpcuser and -rpcpassword pair on the server: a colon ends the
    // user name and a $ parts the salt from the hash. The client still sends the password itself,
    // so the hash is of no use as its rpcpassword.
    strUsage += HelpMessageOpt(
        "-rpcauth=<userpw>",
        _("Username and hashed password for JSON-RPC connections. The field <userpw> comes in the format: "
          "<USERNAME>:<SALT>$<HASH>. A canonical python script is included in share/rpcuser. The client then connects "
          "normally using the rpcuser=<USERNAME>/rpcpassword=<PASSWORD> pair of arguments. This option can be specified "
          "multiple times"));
    // The RPC ports come from BaseParams, while the peer ports of -port come from the full chain
    // parameters. The order again is mainnet, then testnet.
    strUsage += HelpMessageOpt(
        "-rpcport=<port>", strprintf(_("Listen for JSON-RPC connections on <port> (default: %u or testnet: %u)"),
                                     BaseParams(CBaseChainParams::MAIN).RpcPort(),
                                     BaseParams(CBaseChainParams::TESTNET).RpcPort()));
    strUsage += HelpMessageOpt(
        "-rpcallowip=<ip>",
        _("Allow JSON-RPC connections from specified source. Valid for <ip> are a single IP (e.g. 1.2.3.4), a "
          "network/netmask (e.g. 1.2.3.4/255.255.255.0) or a network/CIDR (e.g. 1.2.3.4/24). This option can be "
          "specified multiple times"));
    strUsage += HelpMessageOpt(
        "-rpcthreads=<n>",
        strprintf(_("Set the number of threads to service RPC calls (default: %d)"), DEFAULT_HTTP_THREADS));
    if (showDebug) {
        strUsage += HelpMessageOpt(
            "-rpcworkqueue=<n>",
            strprintf("Set the depth of the work queue to service RPC calls (default: %d)", DEFAULT_HTTP_WORKQUEUE));
        // The four numbers are the default time-out, the head limit, the tenure and the reply
        // grace, in that order. The shorter limit governs the head: with a time-out of 10 and a
        // head limit of 20, it has 10 seconds. count() yields a bare number without its unit, so
        // the two durations have to be kept in seconds for the text to be true; the casts give the
        // %d a plain int.
        strUsage += HelpMessageOpt(
            "-rpcservertimeout=<n>",
            strprintf("Timeout during HTTP requests (default: %d); a connection must send a request's head within "
                      "%d seconds (or this time-out, if shorter); when the connections are all taken, one without "
                      "credentials may be closed before its first request, while idle, or, once open %d seconds, "
                      "after its reply or when its reply is not written out %d seconds after it started; it must "
                      "read its replies as they come when it sends several large requests at once",
                      DEFAULT_HTTP_SERVER_TIMEOUT, HTTP_HEAD_TIMEOUT, static_cast<int>(HTTP_SLOT_TENURE.count()),
                      static_cast<int>(HTTP_REPLY_GRACE.count())));
    }
    return strUsage;
}

std::string LicenseInfo()
{
    return CopyrightHolders(strprintf(_("Copyright (C) %i-%i"), COPYRIGHT_YEAR_FIRST, COPYRIGHT_YEAR_LAST) + " ") +
           "\n\n" +
           strprintf(_("Please contribute if you find %s useful. Visit %s for further information about the software."),
                     LICENSE_PACKAGE_NAME, LICENSE_PACKAGE_URL);
}
