/*
 * Counts semaphore units under a mutex and parks takers on a condition variable until one is
 * posted. A grant remembers whether it holds a unit, so repeated Take or GiveBack calls move the
 * count once.
 */
#include "base/sync.h"

void CSemaphore::take()
{
    boost::unique_lock<boost::mutex> lock(mutex);
    // Tested again after each wake, which may be spurious or lose the unit to another taker.
    while (value < 1) {
        condition.wait(lock);
    }
    value--;
}

bool CSemaphore::try_take()
{
    boost::unique_lock<boost::mutex> lock(mutex);
    if (value < 1) return false;
    value--;
    return true;
}

void CSemaphore::post()
{
    {
        boost::unique_lock<boost::mutex> lock(mutex);
        value++;
    }
    condition.notify_one();
}

void CSemaphoreGrant::Take()
{
    if (fHaveGrant) return;
    sem->take();
    fHaveGrant = true;
}

bool CSemaphoreGrant::TryTake()
{
    if (!fHaveGrant && sem->try_take()) {
        fHaveGrant = true;
    }
    return fHaveGrant;
}

void CSemaphoreGrant::GiveBack()
{
    if (!fHaveGrant) return;
    sem->post();
    fHaveGrant = false;
}

void CSemaphoreGrant::HandOver(CSemaphoreGrant& grant)
{
    // Handing over to itself would otherwise give the unit back.
    if (&grant == this) return;
    grant.GiveBack();
    grant.sem = sem;
    grant.fHaveGrant = fHaveGrant;
    fHaveGrant = false;
}
