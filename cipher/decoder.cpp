#include <algorithm>
#include <string>

#include "cipher/blocks.h"
#include "cipher/guard.h"
#include "cipher/stream.h"
#include "cipher/tag.h"
#include "classes.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/input.h"

void de_coder::writing_text(settings& _nastavv) {
    if (pomocna < 0) return;  // the key loader found no usable key and has said so
    i = 0;
    console::clear_screen();
    auto& out = console::out();
    out << "\n\n\n\n\n";
    box_one(out, 2, " Zdrojovy soubor pro rozsifrovani (i s cestou, nachazi-li se v jine slozce) ");
    out << "\n\n" << std::string(25, ' ') << "SOUBOR => ";

    auto typed = input::console_input().word(input::Completion::encrypted_files);
    if (!typed) return;
    if (typed->unfinished || !filename.fits(typed->text.size())) {  // a cut name would name another file
        failed(typed->text, typed->unfinished ? files::Problem::bad_name : files::Problem::name_too_long);
        return;
    }
    filename.set(typed->text);
    puvodni_filename.set(typed->text);

    // The output name is the typed name less its last four characters (".zaf").
    i = static_cast<int>(filename.view().size());
    for (c = 0; c < 4 && i > 0; ++c) filename.data()[--i] = '\0';

    if (!filename.empty() && files::can_read(filename.c_str()) && !overwrite_agreed()) return;

    files::Source source;
    pom.set("");
    if (source.open(puvodni_filename.c_str())) {
        char tag[3];
        long got = 0;
        std::size_t have = 0;
        while (have < sizeof tag && (got = source.read(tag + have, sizeof tag - have)) > 0)
            have += static_cast<std::size_t>(got);
        pom.set(std::string_view(tag, have));
        source.close();
    }

    console::clear_screen();
    set_vyber.set(pom.view());
    wait();
    if (!source.open(puvodni_filename.c_str())) {
        failed(puvodni_filename.view(), files::last_problem());
        return;
    }
    // Nothing but a file this program encrypted under this key can be
    // decrypted right. What can be told of that is told from the file as
    // opened for the work, before anything is written or deleted.
    char head[3 + 49];
    std::size_t have = 0;
    while (have < sizeof head) {
        const long got = source.read_at(have, head + have, sizeof head - have);
        if (got < 0) {
            failed(puvodni_filename.view(), files::last_problem());
            return;
        }
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    set_vyber.set(std::string_view(head, std::min<std::size_t>(have, 3)));
    if (!known_tag(set_vyber.view())) {
        failed(puvodni_filename.view(), files::Problem::not_encrypted);
        return;
    }
    const std::size_t key_length = static_cast<std::size_t>(pomocna) + 1;
    const bool text = set_vyber.view() == "txt";
    if (text) {
        const KeyOffsets offsets(prom.get(), key_length);
        BlockCipher(offsets).decrypt(head + 3, have - 3);
        if (!could_be_text(std::string_view(head + 3, have - 3))) {
            failed(puvodni_filename.view(), files::Problem::wrong_key);
            return;
        }
    }
    // Four characters or fewer leave no name to write to.
    if (filename.empty()) {
        failed(puvodni_filename.view(), files::Problem::bad_name);
        return;
    }
    if (guarded(filename.c_str(), _nastavv)) {
        failed(filename.view(), files::Problem::protected_file);
        return;
    }
    i = 0;
    posun = 0;
    // The output is as private as the encrypted file and keeps its time.
    files::SafeWriter target;
    if (!target.open_with_permissions(filename.c_str(), source.permissions())) {
        failed(filename.view(), files::last_problem());
        return;
    }
    target.set_modified(source.modified());
    const bool delete_encrypted = _nastavv.mazani_zapnuto();
    StreamJob job;
    job.source = &source;
    job.target = &target;
    job.encrypt = false;
    job.expand_lf = text;
    job.skip = 3;
    // The encrypted file may be deleted only once the output is safely on disk.
    if (!stream_and_commit(job, prom.get(), key_length,
                           delete_encrypted ? files::Sync::always : files::Sync::if_replacing)) {
        failed(source.read_failed() ? puvodni_filename.view() : filename.view(), files::last_problem());
        return;
    }
    const auto kept = delete_encrypted ? delete_source_if_safe(source, puvodni_filename.c_str(), _nastavv)
                                       : files::Problem::none;
    source.close();

    console::clear_screen();
    out << "\n\n";
    box_one(out, 13, "  Vystupni rozsifrovany soubor byl uspesne vytvoren  ");
    draw_written(out, filename.view(), delete_encrypted, puvodni_filename.view(), kept);
    GET_PAUSE();
}
