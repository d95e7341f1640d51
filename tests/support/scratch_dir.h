// A folder of its own under /tmp for one test, removed with everything in it
// when the test ends, however it ended.
#pragma once

#include <string>

namespace marovel::test {

class ScratchDir {
public:
    // The folder is /tmp/marovel-<name>-XXXXXX; a failure to make it fails the test.
    explicit ScratchDir(const std::string& name);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const { return m_path; }

    // A file in the folder holding text; returns its path.
    std::string File(const std::string& name, const std::string& text) const;

private:
    std::string m_path;
};

}  // namespace marovel::test
