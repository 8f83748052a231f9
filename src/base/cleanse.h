// The one memory wipe used for secrets and message bytes before their memory
// is released or goes out of scope.
#ifndef TAVRIN_BASE_CLEANSE_H
#define TAVRIN_BASE_CLEANSE_H

#include <cstddef>

/** Overwrites len bytes at ptr in a way the optimiser cannot remove. */
void memory_cleanse(void* ptr, size_t len);

#endif
