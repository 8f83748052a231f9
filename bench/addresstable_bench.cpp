// The GUI's address table over a book of 20,000 entries:
//   AddressTable/ours: AddressTableModel built over the book (read, kinds,
//     sort), then 1,000 CT_NEW notices placed by bisection.
//   AddressTable/sortinsert: the same (kind, label, address) tuples sorted
//     with std::sort, then 1,000 std::lower_bound inserts into the vector.
//   Goal: within 3x.
#include "ecc.h"
#include "environment.h"

#include "qt/addresstablemodel.h"
#include "script/base58.h"
#include "script/standard.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "wallet/wallet.h"

#include <QString>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace addresstable_bench {

const int N_BOOK = 20000;
const int N_NEW = 1000;

/** A destination of its own for each number: the hash of the number as a key id. */
CTxDestination Destination(int i)
{
    uint160 id;
    for (int b = 0; b < 4; b++) *(id.begin() + b) = static_cast<unsigned char>(i >> (8 * b));
    *(id.begin() + 19) = 0x5a;
    return CKeyID(id);
}

struct Setup : public bench::Environment
{
    CWallet wallet;
    std::vector<std::tuple<int, QString, QString>> vBook;
    std::vector<QString> vNew;

    Setup()
    {
        SelectParams(CBaseChainParams::REGTEST);
        LOCK(wallet.cs_wallet);
        for (int i = 0; i < N_BOOK; i++) {
            CAddressBookData& data = wallet.mapAddressBook[Destination(i)];
            data.name = "label " + std::to_string(i);
            data.purpose = i % 2 ? "send" : "receive";
            vBook.emplace_back(i % 2, QString::fromStdString(data.name),
                               QString::fromStdString(CTAVRINAddress(Destination(i)).ToString()));
        }
        for (int i = 0; i < N_NEW; i++)
            vNew.push_back(QString::fromStdString(CTAVRINAddress(Destination(N_BOOK + i)).ToString()));
    }
};

Setup& GetSetup() { return bench::Exclusive<Setup>(); }

void AddressTableOurs(benchmark::State& state)
{
    Setup& setup = GetSetup();
    for (auto _ : state) {
        AddressTableModel model(&setup.wallet, nullptr);
        for (const QString& address : setup.vNew) model.updateEntry(address, "new", false, "send", CT_NEW);
        if (model.rowCount() != N_BOOK + N_NEW) throw std::runtime_error("rows");
    }
}

void AddressTableSortInsert(benchmark::State& state)
{
    Setup& setup = GetSetup();
    typedef std::tuple<int, QString, QString> Row;
    const auto byAddress = [](const Row& a, const Row& b) { return std::get<2>(a) < std::get<2>(b); };
    for (auto _ : state) {
        std::vector<Row> v(setup.vBook);
        std::sort(v.begin(), v.end(), byAddress);
        for (const QString& address : setup.vNew) {
            const Row row(0, "new", address);
            v.insert(std::lower_bound(v.begin(), v.end(), row, byAddress), row);
        }
        if (v.size() != size_t(N_BOOK + N_NEW)) throw std::runtime_error("rows");
    }
}

} // namespace addresstable_bench

BENCHMARK(addresstable_bench::AddressTableOurs)->Name("AddressTable/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(addresstable_bench::AddressTableSortInsert)
    ->Name("AddressTable/sortinsert")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
