/*
 * Builds the expected file contents for the tests and checks new key files. bytes gives seeded
 * pseudo-random data. ini builds an LF settings file without a version line, and written_ini the
 * file as the program writes it, with CRLF line ends and a verze line. encrypted reproduces the
 * encrypted format: a "txt" or "bin" tag, then each data byte passed through funkce with the key
 * repeated.
 */
#include "support/file_contents.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <set>

#include "templates.h"
#include "version.h"

namespace zt {

std::string bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

std::string ini(const std::string& key, int length, std::string_view deletion) {
    return "skin=1\nvelikost=" + std::to_string(length) + "\nsifra=" + key + "\nmazani=" + std::string(deletion) + "\n";
}

std::string written_ini(const std::string& key, int length, std::string_view deletion, int skin) {
    return "skin=" + std::to_string(skin) + "\r\nvelikost=" + std::to_string(length) + "\r\nsifra=" + key +
           "\r\nmazani=" + std::string(deletion) + "\r\nverze=" + std::string(program_version) + "\r\n";
}

std::string encrypted(const std::string& key, const std::string& source, bool text) {
    std::string data;
    if (text) {
        for (std::size_t k = 0; k < source.size(); ++k)
            if (!(source[k] == '\r' && k + 1 < source.size() && source[k + 1] == '\n')) data += source[k];
    } else {
        data = source;
    }
    std::string out = text ? "txt" : "bin";
    // Key bytes repeat: with a 1024-byte key, data byte 1030 uses key byte 6.
    for (std::size_t j = 0; j < data.size(); ++j) out += funkce(data[j], key[j % key.size()]);
    return out;
}

mode_t mode_of(const TempDir& d, const std::string& name) {
    struct stat st {};
    // Only the permission bits are kept, and a file that cannot be stat'ed gives 0.
    return ::stat(d.file(name).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

void expect_new_key(const TempDir& d, const std::string& name, std::size_t length) {
    const auto key = d.read(name);
    ASSERT_TRUE(key.has_value()) << name;
    EXPECT_EQ(key->size(), length);
    EXPECT_EQ(mode_of(d, name), 0600u);
    std::set<unsigned char> values(key->begin(), key->end());
    // Every key byte must lie in the range 0x01 to 0xFB.
    EXPECT_GE(*values.begin(), 0x01);
    EXPECT_LE(*values.rbegin(), 0xFB);
    // Spread over the whole range: in 4096 uniform bytes some value is
    // missing about once in 50,000 keys, more than ten never in practice.
    if (length == 4096) {
        EXPECT_GE(values.size(), 240u);
    }
}

}  // namespace zt
