// Tests of files and folders that cannot be replaced set the append-only flag on them, and take it
// off again whatever the test finds, or the test's folder could not be removed.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>

namespace testsupport
{

class CAppendOnly
{
  public:
    // `paths`: already quoted for the shell, space-separated.
    explicit CAppendOnly(std::string paths) : m_paths(std::move(paths))
    {
        m_set = std::system(("chattr +a " + m_paths + " >/dev/null 2>&1").c_str()) == 0;
    }
    ~CAppendOnly() { std::system(("chattr -a " + m_paths + " >/dev/null 2>&1").c_str()); }
    CAppendOnly(const CAppendOnly &) = delete;
    CAppendOnly &operator=(const CAppendOnly &) = delete;
    // False where the flag does not work (it needs root and a file system that keeps it).
    bool Set() const { return m_set; }

  private:
    std::string m_paths;
    bool m_set = false;
};

} // namespace testsupport
