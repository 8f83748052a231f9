/*
 * Supplies do-nothing announcements that report success, so a notifier that overrides only some
 * events stays registered for the others.
 */
#include "zmq/zmqabstractnotifier.h"

#include <cassert>

CZMQAbstractNotifier::~CZMQAbstractNotifier()
{
    assert(!psocket);
}

bool CZMQAbstractNotifier::NotifyBlock(const CBlockIndex*)
{
    return true;
}

bool CZMQAbstractNotifier::NotifyBlock(const CMiniBlockIndex*)
{
    return true;
}

bool CZMQAbstractNotifier::NotifyTransaction(const CTransaction&)
{
    return true;
}
