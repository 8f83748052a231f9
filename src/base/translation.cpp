/*
 * Defines the one process-wide signal object that _() calls.
 */
#include "base/translation.h"

CTranslationInterface translationInterface;
