// The compact form of 256-bit numbers: SetCompact takes any 32-bit value, and
// for values neither negative nor overflowing GetCompact of the result decodes
// back to the same number. Arithmetic on two numbers from the input agrees
// with its own identities.
#include "types/arith_uint256.h"
#include "types/uint256.h"
#include "support/input.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz_arith_uint256 {

namespace {

arith_uint256 Number(CFuzzInput& in)
{
    std::vector<unsigned char> v = in.Bytes(32);
    v.resize(32);
    return UintToArith256(uint256(v));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzInput in(data, size);
    const uint32_t nCompact = in.Integral<uint32_t>();
    bool fNegative = false;
    bool fOverflow = false;
    arith_uint256 n;
    n.SetCompact(nCompact, &fNegative, &fOverflow);
    if (!fNegative && !fOverflow) {
        const uint32_t nBack = n.GetCompact();
        arith_uint256 n2;
        bool fNegative2 = true;
        bool fOverflow2 = true;
        n2.SetCompact(nBack, &fNegative2, &fOverflow2);
        assert(n2 == n);
        assert(!fNegative2 && !fOverflow2);
        // The canonical form is a fixed point.
        assert(n2.GetCompact() == nBack);
    }

    const arith_uint256 a = Number(in);
    const arith_uint256 b = Number(in);
    assert(UintToArith256(ArithToUint256(a)) == a);
    assert((a + b) - b == a);
    assert(a * b == b * a);
    // The compound operators read their operand before writing, also when it is the target.
    arith_uint256 sq = a;
    sq *= sq;
    assert(sq == a * a);
    arith_uint256 twice = a;
    twice += twice;
    assert(twice == a + a);
    arith_uint256 none = a;
    const arith_uint256& self = none;
    none -= self;
    assert(none == 0);
    if (b != 0) {
        const arith_uint256 q = a / b;
        assert(q * b <= a);
        assert(a - q * b < b);
    }
    const unsigned int nShift = in.IntegralInRange<unsigned int>(0, 255);
    assert(((a << nShift) >> nShift) == (a & (~arith_uint256(0) >> nShift)));
    assert(a.bits() <= 256);
    if (a != 0) assert((a >> (a.bits() - 1)) == 1);
    return 0;
}

} // namespace fuzz_arith_uint256
