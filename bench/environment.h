// One node environment at a time for the benchmarks that set up the node's
// globals (arguments and data folder, chain state, block files, wallet
// database environment): asking for one tears down the one before, and each
// leaves the globals as it found them, so benchmarks of one file never meet
// what another left behind. Benchmark threads only.
#ifndef TAVRIN_BENCH_ENVIRONMENT_H
#define TAVRIN_BENCH_ENVIRONMENT_H

#include "base/args.h"
#include "base/datadir.h"
#include "base/fs.h"
#include "base/sync.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bench {

/** Keeps the arguments it was made under and puts them back (with a fresh
 *  data folder cache) when destroyed, after the derived environment's own
 *  teardown. */
class Environment
{
public:
    Environment()
    {
        LOCK(cs_args);
        mapArgsBefore = mapArgs;
        mapMultiArgsBefore = _mapMultiArgs;
    }

    virtual ~Environment()
    {
        {
            LOCK(cs_args);
            mapArgs = mapArgsBefore;
            _mapMultiArgs = mapMultiArgsBefore;
        }
        ClearDatadirCache();
    }

    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

private:
    std::map<std::string, std::string> mapArgsBefore;
    std::map<std::string, std::vector<std::string>> mapMultiArgsBefore;
};

inline std::unique_ptr<Environment>& CurrentEnvironment()
{
    static std::unique_ptr<Environment> current;
    return current;
}

/** The tag of the current environment's type (see TypeTag). */
inline const void*& CurrentTag()
{
    static const void* tag = nullptr;
    return tag;
}

/** One address per type, also for types of one name in the unnamed
 *  namespaces of several files (the benchmarks' "Setup"s): their type_info
 *  may compare equal, so a dynamic_cast would take one for another. */
template <typename T>
const void* TypeTag()
{
    static char tag;
    return &tag;
}

/** The environment of type T, made after the current one of another type is torn down. */
template <typename T>
T& Exclusive()
{
    std::unique_ptr<Environment>& current = CurrentEnvironment();
    if (current && CurrentTag() == TypeTag<T>()) return static_cast<T&>(*current);
    current.reset();
    CurrentTag() = nullptr;
    current.reset(new T);
    CurrentTag() = TypeTag<T>();
    // At exit it goes before the statics its set-up made (the secure
    // allocator's pool that its keys return to, say): the holder would outlive them.
    std::atexit([] { CurrentEnvironment().reset(); });
    return static_cast<T&>(*current);
}

} // namespace bench

#endif // TAVRIN_BENCH_ENVIRONMENT_H
