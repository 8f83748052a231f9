// Helpers shared by the tests: independent oracles run as python3 scripts,
// private temporary folders, and where the test sources and python3 are.
#ifndef TAVRIN_TEST_SUPPORT_ORACLE_H
#define TAVRIN_TEST_SUPPORT_ORACLE_H

#include <string>

namespace test {

/** The tests' source folder (test/ of the checkout). */
std::string TestDir();

/** The python3 program the build found. */
std::string PythonProgram();

/** Runs python3 with the program text `code`, feeding `input` on standard input.
 *  Returns standard output; a non-zero exit fails the calling test. */
std::string RunPython(const std::string& code, const std::string& input = "");

/** A fresh empty folder under the system temporary folder, removed with the object. */
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace test

#endif
