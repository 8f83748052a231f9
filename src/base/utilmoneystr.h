// Amounts as plain decimal text (whole coins and up to eight decimals),
// written and read without locale.
#ifndef TAVRIN_BASE_UTILMONEYSTR_H
#define TAVRIN_BASE_UTILMONEYSTR_H

#include "types/amount.h"

#include <string>

/** The amount in coins with at least two and at most eight decimals. */
std::string FormatMoney(const CAmount& n);

/** Reads a non-negative amount in coins (at most ten whole digits and eight
 *  decimals, white space around it). Returns false and leaves `nRet` alone on
 *  any other text. The money range is not checked here. */
bool ParseMoney(const std::string& str, CAmount& nRet);
bool ParseMoney(const char* pszIn, CAmount& nRet);

#endif
