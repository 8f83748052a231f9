/*
 * Provides a MapPort that ignores its argument and does nothing.
 */
#include "net/net.h"

void MapPort(bool fUseUPnP) {}
