#include <string>

#include "classes.h"
#include "platform/files.h"
#include "platform/input.h"
#include "shell/screens.h"

namespace {
constexpr char settings_file[] = "zlatok.ini";
// The reader never needs more than the first entries of the file.
constexpr std::size_t settings_read_limit = 1u << 16;
}  // namespace

void primary::parse_settings(std::string_view text) {
    settings& s = *nastaveni;
    std::size_t pos = 0;
    auto next = [&](char& ch) {
        if (pos >= text.size()) return false;
        ch = text[pos++];
        return true;
    };
    // Reads a value up to the line feed (consumed, not stored) or the end of the
    // file. Returns false when more than 99 characters had to be dropped.
    auto read_value = [&]() {
        as = 0;
        bool whole = true;
        while (next(load) && load != '\n') {
            if (nacti.fits(static_cast<std::size_t>(as) + 1)) nacti.data()[as++] = load;
            else whole = false;
        }
        nacti.data()[as] = '\0';
        return whole;
    };

    for (d = 0; d < 4; ++d) {
        as = 0;
        bool found_equals = false, overlong = false;
        while (next(load)) {
            if (load == '=') {
                found_equals = true;
                break;
            }
            if (nacti.fits(static_cast<std::size_t>(as) + 1)) nacti.data()[as++] = load;
            else overlong = true;
        }
        if (!found_equals) break;  // the file ended before four entries
        nacti.data()[as] = '\0';
        // A key too long for the buffer is none of the four names.
        std::string_view key = overlong ? std::string_view() : nacti.view();

        if (key == "skin") {
            read_value();
            int n = input::leading_number(nacti.view());
            if (n >= 1 && n <= 8) {
                os_version();
                if (barvy) s.set_color(n);
            }
        } else if (key == "velikost") {
            read_value();
            int n = input::leading_number(nacti.view());
            s.set_velikost_sifry(n >= 1 && n <= 4095 ? n : 4096);
        } else if (key == "sifra") {
            bool whole = read_value();
            s.pln_vyber(whole ? nacti.view() : std::string_view());
        } else if (key == "mazani") {
            read_value();
            s.pln_mazani(nacti.view() == "zapnuto" ? zap : vyp);
        }
        // Any other key leaves its value unread; it becomes the start of the next key.
    }
}

void primary::load_settings() {
    settings& s = *nastaveni;
    auto text = files::read_small(settings_file, files::Mode::text, settings_read_limit);
    if (!text) {
        s.set_color(1);
        s.set_velikost_sifry(4096);
        s.pln_vyber("_sifra.dat");
        s.pln_mazani(vyp);
        s.write_real_settings();
    } else {
        parse_settings(*text);
    }
    if (!files::can_read(s.vrat_vyber())) {
        s.pln_vyber(no_key_marker);
        s.write_real_settings();
    }
}
