// The version check: the server's version beside the program's own, and the
// download of the new version's archive on request.
#include <string>

#include "classes.h"
#include "platform/console.h"
#include "platform/input.h"
#include "shell/question.h"
#include "shell/screens.h"

namespace {

constexpr const char* version_log = "update.log";
constexpr const char* archive = "zlatok.rar";

}  // namespace

void connections::cekat() {
    console::working();
    console::clear_screen();
    console::out() << "\n\n\n\n\n\t\t          Stahuji, prosim cekejte....";
    console::flush();  // the text must be up while the download blocks
}

void connections::aktualizace() {
    console::clear_screen();
    auto& out = console::out();
    out << "\n\n\n\n\n\t  Kontroluji dostupnost nove verze programu, prosim cekejte....";
    console::working();
    console::flush();

    text = pozadavek("/load.txt");
    vystup_file.set(version_log);
    connection(Fetch::version_file);
    // A failed fetch has been reported; an update.log from an earlier check
    // says nothing about the server now.
    if (!prijato) return;

    console::clear_screen();
    out << '\n';
    box_top(out, 12, 50);
    box_title(out, 12, "      >>>  OVERENI DOSTUPNOSTI VERZI  <<<       ");
    box_separator(out, 12, 50);
    box_value(out, 12, "   Na serveru je k dispozici verze:   ", console::verbatim{obsah_souboru.view()}, 10);
    box_value(out, 12, "   Vase stavajici verze je :          ", program_version, 10);
    box_bottom(out, 12, 50);

    if (obsah_souboru.view() == program_version) {
        console::clear_screen();
        out << "\n\n\n\n\n\t\t\t     Vase verze je aktualni.";
        GET_PAUSE();
        return;
    }

    out << "\n\n\n\n  Prejete si automaticky stahnout program ZLATOK ve verzi " << console::verbatim{obsah_souboru.view()}
        << "? " << "(A/N): ";
    if (!question::yes()) return;

    cekat();
    vystup_file.set(archive);
    obsah_souboru.set(oznamena_velikost);
    text = pozadavek("/zlatok.rar");
    // Known before the download: no more than the announced size is read.
    b = input::leading_number(obsah_souboru.view());
    connection(Fetch::archive);

    // A failed download counts as a damaged one, whatever its size.
    while (!prijato || b != total) {
        console::clear_screen();
        out << "\n\n\n\n  Stazeny soubor je poskozen! Prejete si ho stahnout znovu?(A/N): ";
        if (!question::yes()) return;
        cekat();
        connection(Fetch::archive);
    }

    console::clear_screen();
    out << "\n\n\n\n\n\t\t\t  Aktualizace probehla uspesne. ";
    out << "\n\n\n\n\n\t\t\t     Bylo stazeno: " << total / 1024 << " kb";
    out << "\n\n\n\n\n\t\t   Novou verzi naleznete v souboru " << vystup_file.view();
    out << '\n';
    draw_file_note(out, "Zapsan soubor ", vystup_file.view());
    GET_PAUSE();
}
