#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cipher/stream.h"
#include "classes.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/input.h"
#include "shell/screens.h"
#include "templates.h"

namespace {

constexpr std::size_t block = 1u << 20;
constexpr std::uint64_t progress_threshold = 64ull << 20;

// Shows the share of the source done behind the wait message, at most ten
// times a second.
class Progress {
public:
    Progress(bool on, std::uint64_t total) : on_(on && total > 0), total_(total) {}
    void update(std::uint64_t done) {
        if (!on_) return;
        auto now = std::chrono::steady_clock::now();
        if (shown_ && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        shown_ = true;
        char text[16];
        std::snprintf(text, sizeof text, " %3u %%\b\b\b\b\b\b", static_cast<unsigned>(done * 100 / total_));
        console::out() << text;
        console::flush();
    }

private:
    bool on_;
    bool shown_ = false;
    std::uint64_t total_;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace

bool progress_wanted(std::uint64_t size) { return size > progress_threshold && console::output_is_terminal(); }

bool stream_file(const StreamJob& job, BlockCipher& cipher) {
    auto in = std::make_unique<char[]>(block);
    auto folded = std::make_unique<char[]>(job.fold_crlf ? block + 1 : 0);
    auto expanded = std::make_unique<char[]>(job.expand_lf ? 2 * block : 0);
    files::CrLfFolder folder;
    Progress progress(job.show_progress, job.source->size());
    std::uint64_t to_skip = job.skip, done = 0;

    auto emit = [&](char* data, std::size_t n) {
        if (job.encrypt) cipher.encrypt(data, n);
        else cipher.decrypt(data, n);
        if (job.expand_lf) {
            std::size_t m = files::expand_lf(data, n, expanded.get());
            return job.target->write(expanded.get(), m);
        }
        return job.target->write(data, n);
    };

    for (;;) {
        long got = job.source->read(in.get(), block);
        if (got < 0) return false;
        if (got == 0) break;
        done += static_cast<std::uint64_t>(got);
        char* data = in.get();
        std::size_t n = static_cast<std::size_t>(got);
        if (to_skip > 0) {
            std::size_t s = static_cast<std::size_t>(std::min<std::uint64_t>(to_skip, n));
            data += s;
            n -= s;
            to_skip -= s;
        }
        if (job.fold_crlf) {
            n = folder.fold(data, n, folded.get());
            data = folded.get();
        }
        if (n > 0 && !emit(data, n)) return false;
        progress.update(done);
    }
    if (job.fold_crlf) {
        char tail[1];
        std::size_t n = folder.finish(tail);
        if (n > 0 && !emit(tail, n)) return false;
    }
    return true;
}

void de_coder::wait() { console::out() << "\n\n\n\n\n\t\t          Pracuji, prosim cekejte...."; console::flush(); }

void de_coder::writing(settings& nastavv) {
    if (pomocna < 0) return;  // the key loader found no usable key and has said so
    i = 0;
    console::clear_screen();
    auto& out = console::out();
    out << "\n\n\n\n\n";
    box_one(out, 2, " Soubor (i s cestou,pokud se nachazi v jine slozce) ktery chcete zasifrovat ");
    out << "\n\n" << std::string(25, ' ') << "SOUBOR => ";

    auto typed = input::console_input().word();
    if (!typed) return;
    // The name and ".zaf" must fit the output name buffer; a cut name would
    // name another file, so a longer one is refused.
    if (!pom.fits(typed->size() + 4)) {
        failed();
        return;
    }
    filename.set(*typed);
    puvodni_filename.set(*typed);

    files::Source source;
    if (!source.open(filename.c_str())) {
        failed();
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
        hodnota = static_cast<signed char>(xznak);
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
    const bool text = set_vyber.view() == "txt";

    pom.set(filename.view());
    pom.append(".zaf");

    if (files::can_read_write(pom.c_str())) {
        console::clear_screen();
        out << "\n\n\n\n\n\t     Dany soubor jiz existuje! Prejete si jej prepsat?[A/N]: ";
        auto answer = input::console_input().word();
        if (!answer) return;
        sifra_vyber.set(*answer);
        if (*answer != "A") return;
    }

    wait();
    if (!source.open(filename.c_str())) {
        failed();
        return;
    }
    files::SafeWriter target;
    if (!target.open(pom.c_str())) {
        failed();
        return;
    }
    const bool delete_source = std::string_view(nastavv.vrat_mazani()) == "zapnuto";
    KeyOffsets offsets(prom.get(), static_cast<std::size_t>(pomocna) + 1);
    BlockCipher cipher(offsets);
    StreamJob job;
    job.source = &source;
    job.target = &target;
    job.encrypt = true;
    job.fold_crlf = text;
    job.show_progress = progress_wanted(source.size());
    i = 0;
    // The source may be deleted only once its encrypted copy is safely on disk.
    if (!target.write(set_vyber.c_str(), 3) || !stream_file(job, cipher) || !target.commit(delete_source)) {
        target.abandon();
        failed();
        return;
    }
    source.close();

    console::clear_screen();
    if (delete_source) files::delete_file(puvodni_filename.c_str());
    out << "\n\n";
    box_one(out, 15, "  Sifrovana data byla uspesne ulozena do souboru  ");
    GET_PAUSE();
}
