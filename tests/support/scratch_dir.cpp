/*
 * Makes a uniquely named folder, fills it with files on request and deletes it on destruction.
 */
#include "support/scratch_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace marovel::test {

ScratchDir::ScratchDir(const std::string& name) {
    std::string pattern = "/tmp/marovel-" + name + "-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
        return;
    }
    // Set only on success; an empty path tells the destructor to remove nothing.
    m_path = pattern;
}

ScratchDir::~ScratchDir() {
    if (!m_path.empty()) {
        std::error_code ignored;  // a test that failed half-way may have left anything
        std::filesystem::remove_all(m_path, ignored);
    }
}

std::string ScratchDir::File(const std::string& name, const std::string& text) const {
    const std::string path = m_path + "/" + name;
    std::ofstream file(path, std::ios::binary);
    file << text;
    // Closing flushes the buffer, so the check below also catches a late write error.
    file.close();
    EXPECT_TRUE(file) << "cannot write " << path;
    return path;
}

}  // namespace marovel::test
