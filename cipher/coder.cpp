#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "cipher/guard.h"
#include "cipher/stream.h"
#include "classes.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/input.h"
#include "shell/screens.h"

namespace {

// A block is read, worked on and written by one thread, so that it stays in
// that processor's cache from the read to the write; two threads take turns
// block by block. Large enough that calls into the system cost nothing next
// to the copying, small enough that both threads' buffers (3 MiB at most,
// when a text file is decrypted) keep the program within 8 MiB.
constexpr std::size_t block = 512u << 10;
constexpr std::size_t threads = 2;
constexpr std::uint64_t progress_threshold = 64ull << 20;

// Shows the share of the source done behind the wait message, at most ten
// times a second, and always once it is complete.
class Progress {
public:
    Progress(bool on, std::uint64_t total) : on_(on && total > 0), total_(total) {}
    void update(std::uint64_t done) {
        if (!on_) return;
        if (console::redraw_if_wanted(true)) shown_ = false;  // after Ctrl-Z and fg, or a resize
        auto now = std::chrono::steady_clock::now();
        if (shown_ && done < total_ && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        shown_ = true;
        char text[16];
        const auto percent = static_cast<unsigned>(std::min(done, total_) * 100 / total_);
        (void)std::snprintf(text, sizeof text, " %3u %%\b\b\b\b\b\b", percent);  // always fits
        console::out() << text;
        console::flush();
    }

private:
    bool on_;
    bool shown_ = false;
    std::uint64_t total_;
    std::chrono::steady_clock::time_point last_{};
};

// The transform of n data bytes, the first of which is data byte `index` of
// the file (its key position is index modulo the key length).
void transform(const KeyOffsets& key, std::uint64_t index, bool encrypt, char* data, std::size_t n) {
    BlockCipher cipher(key);
    cipher.seek(index);
    if (encrypt) cipher.encrypt(data, n);
    else cipher.decrypt(data, n);
}

// Hands each block's place in the target on to the next block. Blocks are
// read and worked on two at a time, but folding line ends changes a block's
// length, so where a text block goes (and, when it is encrypted, its key
// positions) is known only once the block before it has been folded.
class Chain {
public:
    // Waits until the place of block k is known: the number of data bytes
    // the target holds before it. Nothing when the source ended before block
    // k or the work has failed.
    std::optional<std::uint64_t> wait(std::size_t k) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return failed_ || ended_ || next_ == k; });
        if (failed_ || ended_) return std::nullopt;
        return data_;
    }
    // Block k, whose place wait() gave, puts `bytes` data bytes in the target.
    void pass(std::uint64_t bytes, bool last) {
        {
            std::lock_guard lock(mutex_);
            data_ += bytes;
            ++next_;
            ended_ = last;
        }
        changed_.notify_all();
    }
    // The work ends early: a read or a write failed, or (not_text) the
    // source turned out not to be text that text mode gives back.
    void fail(bool not_text = false) {
        {
            std::lock_guard lock(mutex_);
            failed_ = true;
            not_text_ = not_text_ || not_text;
        }
        changed_.notify_all();
    }
    bool failed() {
        std::lock_guard lock(mutex_);
        return failed_;
    }
    bool not_text() {
        std::lock_guard lock(mutex_);
        return not_text_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;    // the block whose place is known
    std::uint64_t data_ = 0;  // its place
    bool ended_ = false;
    bool failed_ = false;
    bool not_text_ = false;
};

// One thread's buffers.
struct Buffers {
    std::unique_ptr<char[]> in;   // a block as read, and the byte after it
    std::unique_ptr<char[]> out;  // the block with its line ends folded or expanded
};

// The source is cut into blocks at fixed places. The first block is shorter
// by the bytes written ahead of the data (the tag of an encrypted file) and
// longer by the bytes skipped (the tag that decryption reads past), so that
// every later block of a binary file lands on a block boundary of the target.
class Blocks {
public:
    explicit Blocks(const StreamJob& job)
        : job_(job), head_(job.head.size()), skip_(job.skip), first_(block + skip_ - head_) {}

    std::size_t in_capacity() const { return static_cast<std::size_t>(std::max<std::uint64_t>(first_, block)) + 1; }
    std::size_t out_capacity() const { return job_.expand_lf ? 2 * block : job_.fold_crlf ? block + 1 : 0; }

    enum class Step { more, done, failed, not_text };

    // Block k, read, worked on and written. `read` counts the source bytes
    // read, for the progress.
    Step run(std::size_t k, Buffers& buf, const KeyOffsets& key, Chain& chain, std::atomic<std::uint64_t>& read) const {
        const std::uint64_t start = k == 0 ? 0 : first_ + (k - 1) * block;
        const std::size_t length = static_cast<std::size_t>(k == 0 ? first_ : block);
        // A CR at the end of a block is folded with the LF opening the next.
        const std::size_t want = length + (job_.fold_crlf ? 1 : 0);
        std::size_t got = 0;
        while (got < want) {
            const long r = job_.source->read_at(start + got, buf.in.get() + got, want - got);
            if (r < 0) return Step::failed;
            if (r == 0) break;
            got += static_cast<std::size_t>(r);
        }
        const bool last = got < want;
        const bool has_next_byte = got > length;
        const std::size_t taken = std::min(got, length);
        read.fetch_add(taken, std::memory_order_relaxed);

        // The source's data bytes in this block and the index of the first.
        const std::size_t skipped = k == 0 ? static_cast<std::size_t>(std::min<std::uint64_t>(skip_, taken)) : 0;
        char* data = buf.in.get() + skipped;
        std::size_t n = taken - skipped;
        const std::uint64_t index = k == 0 ? 0 : start - skip_;

        if (job_.fold_crlf) {
            // An LF opening a block is judged by the block before it, which
            // reads that byte too.
            files::BareLfFinder bare_lf(k > 0);
            if (bare_lf.scan(data, n) || (has_next_byte && bare_lf.scan(buf.in.get() + length, 1)))
                return Step::not_text;
            files::CrLfFolder folder;
            std::size_t folded = folder.fold(data, n, buf.out.get());
            const std::size_t held = folder.finish(buf.out.get() + folded);  // a CR ending the block
            if (held > 0 && !(has_next_byte && buf.in[length] == '\n')) folded += held;
            data = buf.out.get();
            n = folded;
        } else {
            // The key positions follow the source: known before the place.
            transform(key, index, job_.encrypt, data, n);
            if (job_.expand_lf) {
                n = files::expand_lf(data, n, buf.out.get());
                data = buf.out.get();
            }
        }

        const auto place = chain.wait(k);
        if (!place) return chain.failed() ? Step::failed : Step::done;  // or the source ended before this block
        chain.pass(n, last);
        if (job_.fold_crlf) transform(key, *place, job_.encrypt, data, n);  // key positions follow the target
        if (k == 0 && head_ > 0 && !job_.target->write_at(0, job_.head.data(), head_)) return Step::failed;
        if (!job_.target->write_at(head_ + *place, data, n)) return Step::failed;
        return last ? Step::done : Step::more;
    }

private:
    const StreamJob& job_;
    std::uint64_t head_;
    std::uint64_t skip_;
    std::uint64_t first_;
};

}  // namespace

// Whether a source of this size shows its progress on the console.
static bool progress_wanted(std::uint64_t size) {
    return size > progress_threshold && console::output_is_terminal();
}

enum class Streamed { done, failed, not_text };

// Runs the whole file through the transform under key, the key positions
// starting at 0 with the first data byte. The target is written with
// write_at, and not committed.
static Streamed stream_file(const StreamJob& job, const KeyOffsets& key) {
    const Blocks blocks(job);
    std::array<Buffers, threads> buffers;
    for (Buffers& b : buffers) {
        b.in = std::make_unique_for_overwrite<char[]>(blocks.in_capacity());
        if (blocks.out_capacity() > 0) b.out = std::make_unique_for_overwrite<char[]>(blocks.out_capacity());
    }
    Chain chain;
    std::atomic<std::uint64_t> read{0};
    Progress progress(job.show_progress, job.source->size());

    // Thread t does the blocks t, t + stride, t + 2 stride, ...; only this
    // thread (t = 0) touches the console. The threads share nothing but the
    // files, the key table (read only) and the chain.
    std::size_t stride = threads;
    auto work = [&](std::size_t t) {
        for (std::size_t k = t;; k += stride) {
            const Blocks::Step step = blocks.run(k, buffers[t], key, chain, read);
            if (step == Blocks::Step::failed || step == Blocks::Step::not_text) chain.fail(step == Blocks::Step::not_text);
            if (step != Blocks::Step::more) return;
            if (t == 0) progress.update(read.load(std::memory_order_relaxed));
        }
    };
    {
        std::jthread helper;
        try {
            helper = std::jthread(work, std::size_t{1});
        } catch (const std::system_error&) {
            stride = 1;  // no second thread to be had: this one does every block
        }
        work(0);
    }
    if (chain.failed()) return chain.not_text() ? Streamed::not_text : Streamed::failed;
    progress.update(read.load());
    return Streamed::done;
}

std::optional<std::string_view> stream_and_commit(StreamJob job, const char* key, std::size_t length, bool durable) {
    const KeyOffsets offsets(key, length);
    job.show_progress = progress_wanted(job.source->size());
    Streamed streamed = stream_file(job, offsets);
    if (streamed == Streamed::not_text) {
        // Streamed again from the start, unchanged. Folded text is never
        // longer than the source, so every byte the first pass wrote is
        // written over.
        job.fold_crlf = false;
        job.head = job.binary_head;
        streamed = stream_file(job, offsets);
    }
    const auto sync = durable ? files::Sync::always : files::Sync::if_replacing;
    if (streamed == Streamed::done && job.target->commit(sync)) return job.head;
    job.target->abandon();
    return std::nullopt;
}

void de_coder::wait() {
    console::working();
    console::out() << "\n\n\n\n\n\t\t          Pracuji, prosim cekejte....";
    console::flush();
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

    if (files::can_read_write(pom.c_str())) {
        console::clear_screen();
        out << "\n\n\n\n\n\t     Dany soubor jiz existuje! Prejete si jej prepsat?[A/N]: ";
        auto answer = input::console_input().word();
        if (!answer) return;
        sifra_vyber.set(answer->text);
        if (answer->text != "A" || answer->unfinished) return;
    }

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
    const auto stored = stream_and_commit(job, prom.get(), static_cast<std::size_t>(pomocna) + 1, delete_source);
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
