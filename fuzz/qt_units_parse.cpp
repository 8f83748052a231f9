// Amount texts in each display unit: no crash; an accepted text of at most 18
// characters formats (grouped or not) and parses back to its amount.
#include "qt/TAVRINunits.h"

#include <cassert>
#include <cstdint>

namespace fuzz_qt_units_parse {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 256) return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    for (int unit = -1; unit <= 3; ++unit) {
        CAmount amount = 0;
        const bool ok = TAVRINUnits::parse(unit, text, &amount);
        if (!ok || text.size() > 18) continue;
        assert(TAVRINUnits::valid(unit));
        for (auto style : {TAVRINUnits::SeparatorNever, TAVRINUnits::SeparatorStandard, TAVRINUnits::SeparatorAlways}) {
            const QString formatted = TAVRINUnits::format(unit, amount, false, style);
            CAmount back = -1;
            assert(TAVRINUnits::parse(unit, formatted, &back));
            assert(back == amount);
        }
    }
    return 0;
}

} // namespace fuzz_qt_units_parse
