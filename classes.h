// The object model of zlatok: the application object and its five components.
//
// Where things are. Methods are placed by subsystem, not by class, and stay there. Every constructor (and
// TextBuf::set, append) is in shell/constrct_destruct.cpp; "here" means defined in this header.
//
// primary, the application object (settings, de_coder, randomgenerator and connections derive from it):
//   shell/constrct_destruct.cpp  objekty
//   shell/menu.cpp               menu, do_line, GET_PAUSE, box_top, box_bottom, box_separator, box_text,
//                                box_title, box_value (both), box_one, box_menu, draw_menu, draw_pause,
//                                draw_note, draw_file_note, draw_written, file_note
//   shell/errors.cpp             failed, draw_failed, reason_text, alokace
//   shell/about.cpp              about, draw_about
//   settings/load_settings.cpp   load_settings, parse_settings
//   settings/os_version.cpp      os_version
//   here                         Z
// settings : primary
//   settings/settings.cpp        set_menu
//   settings/color_select.cpp    color_select, set_color
//   settings/automazani.cpp      automazani
//   settings/sifra_velikost.cpp  sifra_vel
//   settings/write_settings.cpp  write_real_settings
//   keys/sifra_select.cpp        sifra_select, sifra_zal_select
//   cipher/sifra.cpp             test_backup_exist
//   shell/errors.cpp             bad_version
//   here                         set_velikost_sifry, pln_vyber, pln_mazani, pln_aktual_sifra, vrat_vyber,
//                                get_aktual_sifra, vrat_velikost, vrat_barvu, vrat_set_vyber, vrat_mazani,
//                                mazani_zapnuto
// de_coder : settings
//   cipher/sifra.cpp             reading (loads the key)
//   cipher/coder.cpp             writing (encrypts), wait, overwrite_agreed
//   cipher/decoder.cpp           writing_text (decrypts)
//   keys/sifra_select.cpp        napln
//   here                         vrat_file
// randomgenerator : de_coder
//   keys/generator.cpp           generuj, zapis, varovani, zaloha, take_back_backup
// connections : settings
//   update/update.cpp            aktualizace, cekat
//   update/connection.cpp        connection, pozadavek
//   shell/errors.cpp             spojeni
//
// Free functions:
//   shell/main.cpp               main
//   shell/menu_loop.h            menu_loop, the loop of every numbered menu (defined in shell/menu.cpp)
//   shell/question.*             question::yes, yes_word, a_or_n: the yes/no questions
//   shell/command_line.*         answer_command_line: --help and --version
//   shell/screens.h              texts shared by screens; program_version from shell/version.h.in
//   shell/constrct_destruct.cpp  allocate_buffer, allocation_should_fail (allocate_object is here)
//   cipher/stream.*              stream_and_commit, the streaming engine of encryption and decryption
//   cipher/blocks.*              KeyOffsets, BlockCipher: the block transform
//   cipher/tag.*                 known_tag, could_be_text: the type tags
//   cipher/guard.*               guarded, delete_source_if_safe: the files never deleted or replaced
//   cipher/sifra.cpp             load_key, which reads a key file
//   keys/backups.*               backups::hold_key, remove_key, take_back, ...: key moves into backup/
//   keys/sifra_select.cpp        reset (the key reset), list_backups, key_length
//   update/http.*                http::request, ResponseReader, VersionFile: the request, reading the answer
//   templates.h                  funkce, funkce_desifrovaci: the byte transform
//   platform/*.h                 console, input (GNU readline), files, product (type), net (socket),
//                                secure_random: the only code that talks to the OS (in *_posix.cpp)

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <string_view>

#include "keys/backups.h"
#include "platform/console.h"
#include "platform/files.h"

namespace files {
class BackupFolder;
}

class randomgenerator;
class de_coder;
class settings;
class connections;

// Automatic deletion of source files after encryption or decryption.
enum mazani { zap = 0, vyp = 1 };
using auto_delete = mazani;

// Test hook for the start-up allocation failure path: when >= 0, the allocation
// with this number (counted from 0 since the hook was set) fails.
extern int allocation_fault_at;

// Allocates a zeroed buffer of n bytes; a failed allocation ends the program
// through the allocation-failure message.
std::unique_ptr<char[]> allocate_buffer(std::size_t n);

// A fixed-size, heap-allocated, zero-terminated text buffer. The capacity
// counts the terminating zero, so a buffer of 100 bytes holds 99 characters.
class TextBuf {
public:
    TextBuf() = default;
    explicit TextBuf(std::size_t capacity) : data_(allocate_buffer(capacity)), cap_(capacity) {}

    // Bounded copy; a longer text is cut to the capacity. Returns false when cut.
    bool set(std::string_view s);
    // Appends with the same bound; false when the result had to be cut.
    bool append(std::string_view s);
    // Whether a text of this length fits (terminator included).
    bool fits(std::size_t length) const { return cap_ > 0 && length < cap_; }

    const char* c_str() const { return data_ ? data_.get() : ""; }
    char* data() { return data_.get(); }
    std::string_view view() const { return c_str(); }
    bool empty() const { return !data_ || data_[0] == '\0'; }
    std::size_t capacity() const { return cap_; }

private:
    std::unique_ptr<char[]> data_;
    std::size_t cap_ = 0;
};

class primary {
public:
    primary();
    ~primary();
    primary(const primary&) = delete;
    primary& operator=(const primary&) = delete;

    // The five components; set only in the application object.
    std::unique_ptr<randomgenerator> generovani;
    std::unique_ptr<de_coder> zasifrovac;
    std::unique_ptr<de_coder> rozsifrovac;
    std::unique_ptr<settings> nastaveni;
    std::unique_ptr<connections> internet;

    int as = 0;              // drawing counter of do_line; index into nacti while settings load
    int d = 0;               // entries read by load_settings
    TextBuf vyber;           // main-menu choice word (50); os_version stores the product type here
    TextBuf nacti;           // one key or value of the settings file (100)
    char load = 0;           // last character read from the settings file
    std::uint32_t verze = 0; // size passed to and returned by the product-type query
    bool barvy = false;      // whether colour schemes can show; os_version records it with the product type

    void objekty();
    void load_settings();
    // Queries the product type: its name (in vyber) and whether colours can show (barvy).
    const char* os_version();
    [[noreturn]] void menu(primary& set);

    // Screen helpers. Drawing goes to the console unless a stream is given.
    static char Z(int x) { return static_cast<char>(static_cast<unsigned>(x) & 0xFFu); }
    void do_line(int pocet, std::ostream& out = console::out());
    void GET_PAUSE();
    // The file error screen, with one line below the box naming the file and
    // why it could not be used.
    void failed(std::string_view file, files::Problem why);
    [[noreturn]] static void alokace();
    void about();

    // Framed boxes with margin M and inner width W.
    void box_top(std::ostream& out, int M, int W);
    void box_bottom(std::ostream& out, int M, int W);
    void box_separator(std::ostream& out, int M, int W);
    void box_text(std::ostream& out, int M, std::string_view text);
    void box_title(std::ostream& out, int M, std::string_view text);
    // A label, a value right-aligned in F columns and two spaces. Outside text
    // (a file name) is passed as verbatim so the console shows it as typed.
    void box_value(std::ostream& out, int M, std::string_view label, std::string_view value, int F);
    void box_value(std::ostream& out, int M, std::string_view label, console::verbatim value, int F);
    // A box with one text row: top line, the row, bottom line.
    void box_one(std::ostream& out, int M, std::string_view text);
    // A menu box: top line, title row, separator, one text row per item, bottom line.
    void box_menu(std::ostream& out, int M, int W, std::string_view title,
                  std::initializer_list<std::string_view> rows);

    // Screen builders, kept separate from the console so they can be tested.
    void draw_menu(std::ostream& out, std::string_view key_name, int key_length, std::string_view deletion);
    void draw_about(std::ostream& out);
    void draw_failed(std::ostream& out, std::string_view file = {}, files::Problem why = files::Problem::none);
    static void draw_pause(std::ostream& out);
    // One line below a result box that says more; nothing for an empty note.
    static void draw_note(std::ostream& out, std::string_view note);
    // A note naming a file: the lead, the name and, unless none, the reason.
    static void draw_file_note(std::ostream& out, std::string_view lead, std::string_view file,
                               files::Problem why = files::Problem::none);
    // The same line as text: the name sanitised like all outside text and,
    // when the line would not fit the screen, shortened in its middle.
    static std::string file_note(std::string_view lead, std::string_view file, files::Problem why);
    // Below a success box: the file written and, when automatic deletion is
    // on, the source deleted or why it was kept.
    static void draw_written(std::ostream& out, std::string_view written, bool deletion, std::string_view source,
                             files::Problem kept);
    // What the user is told for each reason.
    static std::string_view reason_text(files::Problem why);

    // Settings file parser used by load_settings, on the text of the file.
    void parse_settings(std::string_view text);
};

class settings : public primary {
public:
    settings();

    TextBuf set_vyber;    // choice word of the settings menus (50)
    TextBuf sifrafile;    // key file that key loading opens / that was saved last (100)
    TextBuf sifra_vyber;  // current key-file name or the no-key marker (100)
    std::unique_ptr<std::array<TextBuf, 2>> smazat;  // "zapnuto", "vypnuto"
    int _barva = 1;
    std::unique_ptr<bool> helper;  // whether the default key file exists
    auto_delete autdel = vyp;

protected:
    char zadavani = 0;
    int hodnota = 0;
    int c = 0;
    int velikost_sifry = 4096;

public:
    void set_velikost_sifry(int vel) { velikost_sifry = vel; }
    void pln_vyber(std::string_view sifra) { sifra_vyber.set(sifra); }
    void pln_mazani(mazani maz) { autdel = maz; }
    void pln_aktual_sifra(std::string_view plneni) { sifrafile.set(plneni); }
    const char* get_aktual_sifra() const { return sifrafile.c_str(); }
    const char* vrat_vyber() const { return sifra_vyber.c_str(); }
    int vrat_velikost() const { return velikost_sifry; }
    int vrat_barvu() const { return _barva; }
    const char* vrat_set_vyber() const { return set_vyber.c_str(); }
    // The state of automatic deletion as the screens and the settings file show it.
    const char* vrat_mazani() const { return (*smazat)[autdel == zap ? 0 : 1].c_str(); }
    // Whether the source of an encryption or decryption is deleted once its result is safe.
    bool mazani_zapnuto() const { return autdel == zap; }

    void write_real_settings();
    void set_color(int barva);
    void set_menu(connections& prom, primary& setc, randomgenerator& _gen, settings& _set);
    void color_select();
    void bad_version();
    void automazani();
    void sifra_vel();
    void sifra_select(settings& _set, randomgenerator& _gen);
    void sifra_zal_select(settings& _set, randomgenerator& _gen);
    // Opens the backup folder into folder, making it and its marker when
    // missing; false when it cannot be used.
    bool test_backup_exist(files::BackupFolder& folder);
};

class de_coder : public settings {
public:
    de_coder();

    TextBuf filename;          // name of the file being processed (100)
    TextBuf puvodni_filename;  // the name as typed; the file automatic deletion removes (100)

protected:
    char xznak = 0;
    char sifra = 0;
    char navratka = 0;
    int pomocna = -1;  // index of the last key byte; -1 while no key is loaded
    int i = 0;
    int posun = 0;
    std::unique_ptr<char[]> prom;  // key bytes (4096)
    TextBuf pom;                   // output name and first bytes of the input (50)

public:
    static constexpr int key_capacity = 4096;
    const char* vrat_file() const { return filename.c_str(); }

    void reading(randomgenerator& gen, settings& set);
    void writing(settings& nastavv);
    void wait();
    // Asked when the output file exists already: true only when the user
    // typed the A alone.
    bool overwrite_agreed();
    void writing_text(settings& _nastavv);
    void napln(settings& pom);
};

class randomgenerator : public de_coder {
public:
    randomgenerator(int a, int b);

    int nah_cislo = 0;
    char pom_sifra = 0;
    int low = 0;
    int high = 0;

    void generuj(settings& _nastaveni);
    void zapis(settings& _nastaveni);
    char varovani();
    // True when the current key file was moved into the backup folder (its
    // backup name is then in filename).
    bool zaloha(settings& _nastaveni);
    // Takes the last move of zaloha back, when the dialog that made it is
    // left with Ctrl-D; the key file is where it was, and so are the backups.
    void take_back_backup();

    // The last move of zaloha, until a dialog keeps it or takes it back.
    std::optional<backups::Move> last_move;
};

class connections : public settings {
public:
    connections();

    // What a fetch brings: the version file, saved with the server's whole
    // response so that the user can see what it said, or the archive, saved
    // as its body alone.
    enum class Fetch { version_file, archive };
    // The step at which a fetch failed; spojeni tells the user.
    enum class Error { none, address, create, connect, send, receive };

    int b = 0;                // the announced size of the archive in bytes; a download reads no more
    int m = 0;
    char buf[2] = {0, 0};
    int size = 0;             // bytes moved by the last send or receive
    long long total = 0;      // body bytes received by the last fetch
    std::string text;         // the request the next fetch sends (a zero byte follows it on the wire)
    Error err = Error::none;  // the failed step, read by spojeni
    int soket = -1;
    TextBuf vystup_file;      // file a fetch writes (30)
    char nacteni = 0;
    TextBuf obsah_souboru;    // the server's version, later the announced size text (10)
    TextBuf misto_pripojeni;  // host name of the update server
    bool prijato = false;     // whether the last fetch got a complete response and saved it
    std::string oznamena_velikost;  // line 3 of the last version file fetched: the archive's size as text

    // The request for one file of the update server.
    static std::string pozadavek(std::string_view path);

    // Fetches the file the request in text asks for into vystup_file.
    void connection(Fetch what);
    void spojeni();
    void aktualizace();
    void cekat();
};

// Counts one start-up allocation; true when the test hook says it must fail.
bool allocation_should_fail();

template <class T, class... Args>
std::unique_ptr<T> allocate_object(Args&&... args) {
    T* object = allocation_should_fail() ? nullptr : new (std::nothrow) T(std::forward<Args>(args)...);
    if (object == nullptr) primary::alokace();
    return std::unique_ptr<T>(object);
}
