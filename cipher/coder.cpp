#include <cstring>
#include <string>

#include "cipher/guard.h"
#include "cipher/stream.h"
#include "classes.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/input.h"
#include "shell/question.h"
#include "shell/screens.h"

void de_coder::wait() {
    console::working();
    console::out() << "\n\n\n\n\n\t\t          Pracuji, prosim cekejte....";
    console::flush();
}

bool de_coder::overwrite_agreed() {
    console::clear_screen();
    console::out() << "\n\n\n\n\n\t     Dany soubor jiz existuje! Prejete si jej prepsat?[A/N]: ";
    return question::yes_word();
}

void de_coder::writing(settings& nastavv) {
    if (pomocna < 0) return;  // the key loader found no usable key and has said so
    i = 0;
    console::clear_screen();
    auto& out = console::out();
    out << "\n\n\n\n\n";
    box_one(out, 2, " Soubor (i s cestou,pokud se nachazi v jine slozce) ktery chcete zasifrovat ");
    out << "\n\n" << std::string(25, ' ') << "SOUBOR => ";

    auto typed = input::console_input().word(input::Completion::files);
    if (!typed) return;
    // The name and ".zaf" must fit the output name buffer; a cut name would
    // name another file, so a longer one is refused, like a guess.
    if (typed->unfinished || !pom.fits(typed->text.size() + 4)) {
        failed(typed->text, typed->unfinished ? files::Problem::bad_name : files::Problem::name_too_long);
        return;
    }
    filename.set(typed->text);
    puvodni_filename.set(typed->text);

    files::Source source;
    if (!source.open(filename.c_str())) {
        failed(filename.view(), files::last_problem());
        return;
    }

    // Classification: "bin" for a PDF or for more than ten control bytes among
    // the first 49 bytes, "txt" otherwise.
    set_vyber.set("txt");
    c = 0;
    char sample[49];
    std::size_t have = 0;
    while (have < sizeof sample) {
        long got = source.read(sample + have, sizeof sample - have);
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    for (i = 0; i < static_cast<int>(have); ++i) {
        xznak = sample[i];
        // The byte's signed value: bytes from 0x80 up count as control bytes.
        const int raw = static_cast<unsigned char>(xznak);
        hodnota = raw >= 0x80 ? raw - 0x100 : raw;
        if (i < 4) pom.data()[i] = xznak;
        if (hodnota < 32 && ++c > 10) {
            set_vyber.set("bin");
            break;
        }
        if (i == 3 && std::memcmp(pom.data(), "%PDF", 4) == 0) {
            set_vyber.set("bin");
            break;
        }
    }
    source.close();

    pom.set(filename.view());
    pom.append(".zaf");

    if (files::can_read_write(pom.c_str()) && !overwrite_agreed()) return;

    wait();
    if (!source.open(filename.c_str())) {
        failed(filename.view(), files::last_problem());
        return;
    }
    if (guarded(pom.c_str(), nastavv)) {
        failed(pom.view(), files::Problem::protected_file);
        return;
    }
    // The encrypted copy is as private as its source and keeps its time.
    files::SafeWriter target;
    if (!target.open_with_permissions(pom.c_str(), source.permissions())) {
        failed(pom.view(), files::last_problem());
        return;
    }
    target.set_modified(source.modified());
    const bool delete_source = nastavv.mazani_zapnuto();
    StreamJob job;
    job.source = &source;
    job.target = &target;
    job.encrypt = true;
    job.fold_crlf = set_vyber.view() == "txt";
    job.head = job.fold_crlf ? "txt" : "bin";
    job.binary_head = "bin";
    i = 0;
    // The source may be deleted only once its encrypted copy is safely on disk.
    const auto stored = stream_and_commit(job, prom.get(), static_cast<std::size_t>(pomocna) + 1,
                                          delete_source ? files::Sync::always : files::Sync::if_replacing);
    if (!stored) {
        failed(source.read_failed() ? filename.view() : pom.view(), files::last_problem());
        return;
    }
    set_vyber.set(*stored);
    const auto kept =
        delete_source ? delete_source_if_safe(source, puvodni_filename.c_str(), nastavv) : files::Problem::none;
    source.close();

    console::clear_screen();
    out << "\n\n";
    box_one(out, 15, "  Sifrovana data byla uspesne ulozena do souboru  ");
    draw_written(out, pom.view(), delete_source, puvodni_filename.view(), kept);
    GET_PAUSE();
}
