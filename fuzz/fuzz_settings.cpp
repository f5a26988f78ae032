// The settings file reader, on any file: what it takes from the file must
// stay within the settings' ranges and buffers, and what the program writes
// back must read back the same.
#include <string>

#include "classes.h"
#include "fuzz/common.h"
#include "platform/files.h"
#include "shell/screens.h"

namespace {

struct Values {
    int colour;
    int key_size;
    std::string key_file;
    std::string deletion;
    bool operator==(const Values&) const = default;
};

Values parse(std::string_view text) {
    primary app;
    app.objekty();
    app.parse_settings(text);
    const settings& s = *app.nastaveni;
    return {s.vrat_barvu(), s.vrat_velikost(), s.vrat_vyber(), s.vrat_mazani()};
}

// The file as the settings writer lays it out.
std::string written(const Values& v) {
    return "skin=" + std::to_string(v.colour) + "\nvelikost=" + std::to_string(v.key_size) + "\nsifra=" + v.key_file +
           "\nmazani=" + v.deletion + "\nverze=" + std::string(program_version) + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    // The file is read in text mode, as the program reads it.
    std::string text(file.size() + 1, '\0');
    files::CrLfFolder folder;
    std::size_t n = folder.fold(file.data(), file.size(), text.data());
    n += folder.finish(text.data() + n);
    text.resize(n);

    const Values v = parse(text);
    fuzz::check(v.colour >= 1 && v.colour <= 8, "skin out of range");
    fuzz::check(v.key_size >= 1 && v.key_size <= 4096, "key size out of range");
    fuzz::check(v.key_file.size() <= 99, "key file name longer than its buffer");
    fuzz::check(v.key_file.find('\n') == std::string::npos, "key file name holds a line end");
    fuzz::check(v.deletion == "zapnuto" || v.deletion == "vypnuto", "deletion neither on nor off");
    fuzz::check(parse(written(v)) == v, "the settings written do not read back");
    return 0;
}
