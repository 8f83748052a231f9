#include "support/oracle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

namespace test {

// The two paths come from the build as definitions of this file alone, so
// that no other file's compiled form depends on where the checkout is.
std::string TestDir() { return TAVRIN_TEST_DIR; }

std::string PythonProgram() { return TAVRIN_PYTHON; }

std::string RunPython(const std::string& code, const std::string& input)
{
    TempDir dir;
    const std::string script = dir.path() + "/oracle.py";
    const std::string in = dir.path() + "/input";
    std::ofstream(script) << code;
    std::ofstream(in, std::ios::binary) << input;
    // The oracles use the standard library alone: without the site module
    // (-S) python3 starts in a third of the time, as it then imports nothing
    // that the installed packages' .pth files name.
    const std::string command = PythonProgram() + " -S '" + script + "' < '" + in + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot start python3");
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "python3 oracle failed:\n" << code;
    return out;
}

TempDir::TempDir()
{
    const boost::filesystem::path p = boost::filesystem::temp_directory_path() /
        boost::filesystem::unique_path("tavrin-test-%%%%-%%%%-%%%%");
    boost::filesystem::create_directories(p);
    m_path = p.string();
}

TempDir::~TempDir()
{
    boost::system::error_code ec;
    boost::filesystem::remove_all(m_path, ec);
}

} // namespace test
