// The address-book and account records of a wallet file as read by
// db5.3_dump and decoded by python3 alone, one text line per record:
//   name|<address>|<label>          purpose|<address>|<purpose>
//   destdata|<address>|<key>|<value>
//   acentry|<account>|<entry>|<amount>|<time>|<other>|<comment>|<position>
//   acc|<account>|<public key hex>   orderposnext|<position>
#ifndef TAVRIN_TEST_WALLET_BOOK_RECORDS_H
#define TAVRIN_TEST_WALLET_BOOK_RECORDS_H

#include "support/helpers.h"
#include "support/oracle.h"
#include "walletdb_fixture.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace test {

// Turns a wallet file into lines of text a test can compare. BookRecords takes the raw records as
// hex pairs from DumpRecords and feeds them to this script, which decodes their length-prefixed
// strings and little-endian integers. It prints one line of fields joined by bars for a record
// type it knows and nothing for another. BookRecordsOfType then filters lines already decoded and
// does not go back to the file.
const char* const PY_BOOK_RECORDS = R"PY(
import sys, struct
def cs(b, i):
    n = b[i]
    if n < 253:
        return n, i + 1
    w = {253: 2, 254: 4, 255: 8}[n]
    return int.from_bytes(b[i + 1:i + 1 + w], "little"), i + 1 + w
def st(b, i):
    n, i = cs(b, i)
    return b[i:i + n].decode("latin1"), i + n
for line in sys.stdin.read().split("\n"):
    if not line.strip():
        continue
    k, v = line.split()
    k = bytes.fromhex(k)
    v = bytes.fromhex(v) if v != "-" else b""
    t, i = st(k, 0)
    if t in ("name", "purpose"):
        a, i = st(k, i)
        print("|".join([t, a, st(v, 0)[0]]))
    elif t == "destdata":
        a, i = st(k, i)
        key, i = st(k, i)
        print("|".join([t, a, key, st(v, 0)[0]]))
    elif t == "acentry":
        acct, i = st(k, i)
        entry = struct.unpack("<Q", k[i:i + 8])[0]
        amount, when = struct.unpack("<qq", v[4:20])
        other, j = st(v, 20)
        comment, j = st(v, j)
        pos = "-1"
        if "\0" in comment:
            comment, meta = comment.split("\0", 1)
            meta = meta.encode("latin1")
            n, m = cs(meta, 0)
            for _ in range(n):
                mk, m = st(meta, m)
                mv, m = st(meta, m)
                if mk == "n":
                    pos = mv
        print("|".join([t, acct, str(entry), str(amount), str(when), other, comment, pos]))
    elif t == "acc":
        acct, i = st(k, i)
        n, j = cs(v, 4)
        print("|".join([t, acct, v[j:j + n].hex()]))
    elif t == "orderposnext":
        print("|".join([t, str(struct.unpack("<q", v[:8])[0])]))
)PY";

/** The decoded records of the file, sorted; the caller has let go of the file. */
inline std::vector<std::string> BookRecords(const std::string& path)
{
    // An empty value goes in as "-", because the script splits a line at blanks and needs exactly
    // two words; it turns the dash back into no bytes.
    std::ostringstream in;
    for (const auto& record : DumpRecords(path)) {
        in << record.first << " " << (record.second.empty() ? "-" : record.second) << "\n";
    }
    // In an acentry record a zero byte ends the comment, and the position is looked up under "n"
    // in the map behind it; without one the position reads -1.
    std::vector<std::string> lines = Lines(RunPython(PY_BOOK_RECORDS, in.str()));
    std::sort(lines.begin(), lines.end());
    return lines;
}

/** The records of one type. */
inline std::vector<std::string> BookRecordsOfType(const std::vector<std::string>& records, const std::string& type)
{
    std::vector<std::string> result;
    for (const std::string& r : records) {
        // The bar is part of the comparison, so the whole type has to match: "acc" takes "acc|..."
        // lines, while "ac" would take none.
        if (r.compare(0, type.size() + 1, type + "|") == 0) result.push_back(r);
    }
    return result;
}

} // namespace test

#endif
