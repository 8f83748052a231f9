// Copying a data directory's folders (blocks, chainstate, indexes) for the
// long-chain fixture, its generator and the benchmarks that work on copies.
#ifndef TAVRIN_TEST_TOOLS_COPYTREE_H
#define TAVRIN_TEST_TOOLS_COPYTREE_H

#include "base/fs.h"

namespace test {

/** Copies the tree `from` into `to` with private modes (0700 folders, 0600
 *  files), whatever the source's modes, overwriting what `to` holds. A debug
 *  log is left behind. */
inline void CopyPrivateTree(const fs::path& from, const fs::path& to)
{
    fs::create_directories(to);
    fs::permissions(to, fs::owner_all);
    for (fs::directory_iterator it(from); it != fs::directory_iterator(); ++it) {
        const fs::path target = to / it->path().filename();
        if (fs::is_directory(it->path())) {
            CopyPrivateTree(it->path(), target);
        } else if (it->path().filename() != "debug.log") {
            fs::copy_file(it->path(), target, fs::copy_option::overwrite_if_exists);
            fs::permissions(target, fs::owner_read | fs::owner_write);
        }
    }
}

} // namespace test

#endif
