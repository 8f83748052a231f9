// Deferred script checks of single inputs, the process-wide queue that runs
// them in parallel, and the body of its worker threads.
#include "validation/validation.h"

#include "base/util.h"
#include "types/transaction.h"
#include "validation/sigcache.h"

CCheckQueue<CScriptCheck> scriptcheckqueue(128);

bool CScriptCheck::operator()()
{
    const CScript& scriptSig = ptxTo->vin[nIn].scriptSig;
    const CScriptWitness* witness = &ptxTo->vin[nIn].scriptWitness;
    return VerifyScript(scriptSig, scriptPubKey, witness, nFlags,
                        CachingTransactionSignatureChecker(ptxTo, nIn, amount, cacheStore, *txdata), &error);
}

void ThreadScriptCheck()
{
    RenameThread("TAVRIN-scriptch");
    scriptcheckqueue.Thread();
}
