// Replays fuzz inputs through a target without libFuzzer: the first argument
// names the target, then every file named on the command line and every file
// inside each named folder is run, in name order. The test build links the
// fuzz targets with this driver so that CTest runs the committed corpora (and
// their regression seeds) under the sanitizers. As libFuzzer does, a build with
// LeakSanitizer looks for leaks after each input, while what the input left in
// the program's tables is still there: a block that only an overlooked pointer
// keeps is reported then, not hidden by the tables' destruction at exit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "driver/targets.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define REPLAY_CHECKS_LEAKS 1
#endif
#endif

namespace {

bool ReadFile(const std::filesystem::path& path, std::vector<char>& vData)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    vData.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

/** Runs one input from a heap block of exactly its size, so that the
 *  sanitizer sees any read past its end. */
bool RunOne(const FuzzTarget& target, const std::filesystem::path& path)
{
    std::vector<char> vData;
    if (!ReadFile(path, vData)) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    std::unique_ptr<uint8_t[]> buf(new uint8_t[vData.size()]);
    if (!vData.empty()) std::memcpy(buf.get(), vData.data(), vData.size());
    target.pEntry(buf.get(), vData.size());
#ifdef REPLAY_CHECKS_LEAKS
    if (__lsan_do_recoverable_leak_check() != 0) {
        std::fprintf(stderr, "memory leaked by %s\n", path.c_str());
        return false;
    }
#endif
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TARGET FILE_OR_FOLDER...\n", argv[0]);
        return 2;
    }
    const auto& vTargets = FuzzTargets();
    const auto it = std::find_if(vTargets.begin(), vTargets.end(),
                                 [&](const FuzzTarget& t) { return std::strcmp(t.pszName, argv[1]) == 0; });
    if (it == vTargets.end()) {
        std::fprintf(stderr, "no fuzz target %s\n", argv[1]);
        return 2;
    }
    const FuzzTarget& target = *it;
    // The target sees the command line without its own name, as under libFuzzer.
    argv[1] = argv[0];
    ++argv;
    --argc;
    if (target.pInit) target.pInit(&argc, &argv);
    size_t nRun = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        std::error_code ec;
        if (std::filesystem::is_directory(arg, ec)) {
            std::vector<std::filesystem::path> vFiles;
            for (const auto& entry : std::filesystem::directory_iterator(arg)) {
                if (entry.is_regular_file()) vFiles.push_back(entry.path());
            }
            if (vFiles.empty()) {
                std::fprintf(stderr, "no inputs in %s\n", arg.c_str());
                return 1;
            }
            std::sort(vFiles.begin(), vFiles.end());
            for (const auto& file : vFiles) {
                if (!RunOne(target, file)) return 1;
                ++nRun;
            }
        } else {
            if (!RunOne(target, arg)) return 1;
            ++nRun;
        }
    }
    std::printf("%zu inputs replayed\n", nRun);
    return 0;
}
