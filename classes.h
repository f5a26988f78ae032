// The object model of zlatok: the application object and its five components.
//
// Where things are. Methods are placed by subsystem, not by class, and stay there. Every constructor (and
// TextBuf::set, append) is in shell/constrct_destruct.cpp; "here" means defined in this header.
//
// primary, the application object (settings, de_coder, randomgenerator and connections derive from it):
//   shell/constrct_destruct.cpp  objekty
//   shell/menu.cpp               menu, do_line, GET_PAUSE, box_top, box_bottom, box_separator, box_text,
//                                box_title, box_value (both), box_one, box_menu, show_menu, draw_menu,
//                                draw_pause, draw_note, draw_file_note, draw_written, file_note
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

    // The five components, made by objekty and used by menu; parse_settings and load_settings use nastaveni.
    // Null in the components themselves.
    std::unique_ptr<randomgenerator> generovani;  // key making and backups
    std::unique_ptr<de_coder> zasifrovac;         // encryption
    std::unique_ptr<de_coder> rozsifrovac;        // decryption
    std::unique_ptr<settings> nastaveni;          // the settings, the current key's name, the settings menus
    std::unique_ptr<connections> internet;        // the update check

    // Scratch: do_line's counter of line characters drawn; parse_settings's index into nacti.
    int as = 0;
    int d = 0;  // parse_settings's count of entries read; nothing reads it after the loop
    // The main menu's choice word (menu through menu_loop); os_version then overwrites it with the product
    // type's name, which nobody reads. Made by objekty (50), so only the application object has it.
    TextBuf vyber;
    TextBuf nacti;  // one key or value of the settings file: parse_settings's (100, made by objekty)
    char load = 0;  // parse_settings: the last character read from the settings file; objekty clears it
    // Written by os_version (the product type name's size), read by nothing.
    std::uint32_t verze = 0;
    // Whether colour schemes can show: written by os_version, read right after it by parse_settings (skin)
    // and set_menu (choice 1), both on the application object.
    bool barvy = false;

    // Makes the five components and the settings reader's buffers.
    void objekty();
    // Reads zlatok.ini into nastaveni, or writes the defaults when it cannot be read; a current key that
    // cannot be read becomes the no-key marker.
    void load_settings();
    // Queries the product type: its name (in vyber) and whether colours can show (barvy).
    const char* os_version();
    // The main menu until choice 6, Ctrl-D or the end of input; then the program ends with status 0.
    [[noreturn]] void menu(primary& set);

    // Screen helpers. Drawing goes to the console unless a stream is given.
    static char Z(int x) { return static_cast<char>(static_cast<unsigned>(x) & 0xFFu); }
    void do_line(int pocet, std::ostream& out = console::out());
    // The pause line, then a wait for any key.
    void GET_PAUSE();
    // The file error screen, with one line below the box naming the file and
    // why it could not be used.
    void failed(std::string_view file, files::Problem why);
    // A failed allocation: the terminal given back, the message on standard error, status 0.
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
    // A whole sub-menu screen on the console: `above` blank lines, the menu
    // box, `below` blank lines and the choice prompt.
    void show_menu(int above, int M, int W, std::string_view title, std::initializer_list<std::string_view> rows,
                   int below);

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

    // Fields used in the nastaveni object unless said otherwise.

    // The choice word of set_menu, color_select, automazani, sifra_vel and sifra_select (menu_loop); then
    // the backup name typed in sifra_zal_select, read there. Scratch in the de_coder objects: writing and
    // writing_text keep the type tag ("txt", "bin") here. vrat_set_vyber reads it for tests only (50).
    TextBuf set_vyber;
    // In nastaveni: the key file a reset deletes, written by pln_aktual_sifra (zapis: the new key) and by
    // sifra_zal_select (the key it moved into backup/, or nothing), read by reset through get_aktual_sifra.
    // In zasifrovac and rozsifrovac: the key file reading loads, copied by napln from sifra_vyber each round
    // of the main menu and by reading after it made a key; menu shows zasifrovac's (100).
    TextBuf sifrafile;
    // The current key file's name or the no-key marker, zlatok.ini's "sifra". Written by pln_vyber
    // (parse_settings, load_settings, zapis, reading, menu, sifra_select, reset) and sifra_zal_select; read
    // by vrat_vyber (write_real_settings, load_settings, napln, zapis, zaloha, guarded, reading, menu, reset)
    // and directly by napln, zapis and sifra_zal_select (100).
    TextBuf sifra_vyber;
    // "zapnuto", "vypnuto": set by the constructor, read by vrat_mazani.
    std::unique_ptr<std::array<TextBuf, 2>> smazat;
    int _barva = 1;  // the skin (1-8): written by set_color; read by write_real_settings, vrat_barvu (tests)
    // Whether _sifra.dat can be read: sifra_select sets it at each choice and reads it for choice 2.
    std::unique_ptr<bool> helper;
    // Automatic deletion: written by pln_mazani (parse_settings, load_settings, automazani); read by
    // vrat_mazani and mazani_zapnuto (writing, writing_text).
    auto_delete autdel = vyp;

protected:
    char zadavani = 0;  // unused
    int hodnota = 0;    // scratch of writing (zasifrovac): the signed value of a sampled byte
    // Scratch counter: writing counts control bytes, writing_text the characters cut off (".zaf"),
    // sifra_zal_select holds the chosen backup's length on its way to velikost_sifry.
    int c = 0;
    // The key length in bytes: the current key's (reading sets it from the key loaded) and the one generuj
    // and zapis make. Written by set_velikost_sifry (parse_settings, load_settings, reading), sifra_vel and
    // sifra_zal_select; read by vrat_velikost (menu, generuj, zapis), write_real_settings, sifra_zal_select.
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

    // Writes zlatok.ini from these settings, whole or not at all; a failure is not reported.
    void write_real_settings();
    // Puts skin 1 to 8 on and records it; any other number does nothing.
    void set_color(int barva);
    // The settings menu, which saves the settings each time it is drawn.
    void set_menu(connections& prom, primary& setc, randomgenerator& _gen, settings& _set);
    void color_select();  // the skin menu
    // Said instead of the skin menu when colour schemes cannot show.
    void bad_version();
    void automazani();  // the automatic deletion menu
    void sifra_vel();   // the key length menu
    // The key menu: a backed-up key (sifra_zal_select), the default key _sifra.dat, the reset.
    void sifra_select(settings& _set, randomgenerator& _gen);
    // Backs up the current key (zaloha), then makes a backup chosen by name the current key.
    void sifra_zal_select(settings& _set, randomgenerator& _gen);
    // Opens the backup folder into folder, making it and its marker when
    // missing; false when it cannot be used.
    bool test_backup_exist(files::BackupFolder& folder);
};

class de_coder : public settings {
public:
    de_coder();

    // Written and read by writing (zasifrovac): the file typed to encrypt; by writing_text (rozsifrovac): the
    // output name, the typed name less ".zaf"; by zaloha (generovani): the backup name typed, which
    // sifra_zal_select reads too. vrat_file would read it; nothing calls it (100).
    TextBuf filename;
    // The name as typed, written by writing and writing_text and read by them: the file opened and the one
    // automatic deletion removes, named below the result box (100).
    TextBuf puvodni_filename;

protected:
    char xznak = 0;     // scratch of writing: the sampled byte being classified
    char sifra = 0;     // unused
    char navratka = 0;  // scratch of zaloha: the answer to replacing a backup of the same name ('A' unless N)
    // Index of the last key byte in prom; -1 while no key is loaded. Written by reading and generuj; read by
    // writing and writing_text (the key length is pomocna + 1) and by zapis (-1: no random bytes came).
    int pomocna = -1;
    // Scratch, mostly the key length: reading gets it from the key loaded and hands it to set_velikost_sifry;
    // generuj sets it, and nothing reads that. Also writing's index into the sampled bytes and writing_text's
    // index while it cuts ".zaf"; the other places that zero it are read by nothing.
    int i = 0;
    int posun = 0;  // written (0) by writing_text, read by nothing
    // The key bytes (4096): reading loads them, generuj draws them (generovani's, which zapis saves); writing
    // and writing_text encrypt and decrypt with them.
    std::unique_ptr<char[]> prom;
    // Scratch (50). writing: the first four bytes of the source (the "%PDF" test), then the output name,
    // NAME.zaf. writing_text: the first three bytes of the file (the tag), copied to set_vyber, which is
    // overwritten before anything reads it.
    TextBuf pom;

public:
    static constexpr int key_capacity = 4096;
    const char* vrat_file() const { return filename.c_str(); }

    // Loads the key file named by sifrafile into prom; without one, gen makes and saves a new key first.
    // pomocna stays -1 when no key could be loaded.
    void reading(randomgenerator& gen, settings& set);
    // The encryption dialog: the file typed is written encrypted as NAME.zaf.
    void writing(settings& nastavv);
    // The working text, up while a file is processed.
    void wait();
    // Asked when the output file exists already: true only when the user
    // typed the A alone.
    bool overwrite_agreed();
    // The decryption dialog: NAME.zaf is written decrypted as NAME.
    void writing_text(settings& _nastavv);
    // Copies the settings' current key name (the no-key marker when there is none) into sifrafile.
    void napln(settings& pom);
};

class randomgenerator : public de_coder {
public:
    randomgenerator(int a, int b);

    int nah_cislo = 0;   // written by generuj (the last key byte), read by nothing
    char pom_sifra = 0;  // written by zaloha (the last byte of the key backed up), read by nothing
    // Key bytes are drawn from low to high - 1: set by the constructor (1 and 252 from objekty), read by
    // generuj.
    int low = 0;
    int high = 0;

    // Draws a key of the settings' length into prom.
    void generuj(settings& _nastaveni);
    // Asks for the new key's name, saves the key as NAME.sif and makes it the current key.
    void zapis(settings& _nastaveni);
    // The warning before a new key; 'A' when the user goes on, else 'N'.
    char varovani();
    // True when the current key file was moved into the backup folder (its
    // backup name is then in filename).
    bool zaloha(settings& _nastaveni);
    // Takes the last move of zaloha back, when the dialog that made it is
    // left with Ctrl-D; the key file is where it was, and so are the backups.
    void take_back_backup();

    // The last move of zaloha, until a dialog keeps it or takes it back: written by zaloha, read by
    // take_back_backup, cleared by menu and sifra_zal_select once the dialog is done.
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

    // The announced size of the archive in bytes, set by aktualizace from obsah_souboru; connection reads no
    // more of a download, and aktualizace compares it with total.
    int b = 0;
    int m = 0;             // unused
    char buf[2] = {0, 0};  // unused
    int size = 0;          // written by connection (bytes of the last send or receive), read by nothing
    long long total = 0;   // body bytes of the last fetch: counted by connection, checked by aktualizace
    // The request the next fetch sends (a zero byte follows it on the wire): written by aktualizace
    // (pozadavek), read by connection.
    std::string text;
    Error err = Error::none;  // the failed step: written by connection, read by spojeni
    int soket = -1;           // unused; the connection is net::Connection, local to connection
    // The file a fetch writes, update.log or zlatok.rar: set by aktualizace, read by connection, named by
    // aktualizace after a download (30).
    TextBuf vystup_file;
    char nacteni = 0;  // unused
    // The server's version, written by connection from the version file and shown by aktualizace; then
    // aktualizace puts the announced size text here and reads b from it (10).
    TextBuf obsah_souboru;
    TextBuf misto_pripojeni;  // the update server's host name, written and read by connection (256)
    // Whether the last fetch got a complete response and saved it: set by connection, read by aktualizace.
    bool prijato = false;
    // Line 3 of the last version file fetched, the archive's size as text: written by connection, read by
    // aktualizace.
    std::string oznamena_velikost;

    // The request for one file of the update server.
    static std::string pozadavek(std::string_view path);

    // Fetches the file the request in text asks for into vystup_file. A failure is told (spojeni, or the
    // file error screen) and the earlier file stays; prijato says whether the fetch completed.
    void connection(Fetch what);
    // Tells the user the step in err at which a fetch failed, then pauses.
    void spojeni();
    // The update check (settings choice 5): the server's version, and the archive on request.
    void aktualizace();
    // The waiting text, up while the archive downloads.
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
