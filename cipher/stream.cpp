// The streaming engine: a file runs through the transform in large blocks,
// read, worked on and written by two threads in turn, and its target is put
// in place only when all of it is written.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "cipher/stream.h"
#include "platform/console.h"
#include "platform/files.h"

namespace {

// A block is read, worked on and written by one thread, so that it stays in
// that processor's cache from the read to the write; two threads take turns
// block by block. Large enough that calls into the system cost nothing next
// to the copying, small enough that both threads' buffers (3 MiB at most,
// when a text file is decrypted) keep the program within 8 MiB.
constexpr std::size_t block = 512u << 10;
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
//
// Two threads take turns block by block: this one does the even blocks and
// is the only one to touch the console, a helper the odd ones. Two are the
// engine's shape, not a setting: with them it already runs as fast as a
// plain copy of the file, and more would only hold more buffers.
static Streamed stream_file(const StreamJob& job, const KeyOffsets& key) {
    const Blocks blocks(job);
    const auto make_buffers = [&] {
        Buffers b;
        b.in = std::make_unique_for_overwrite<char[]>(blocks.in_capacity());
        if (blocks.out_capacity() > 0) b.out = std::make_unique_for_overwrite<char[]>(blocks.out_capacity());
        return b;
    };
    Buffers main_buffers = make_buffers();
    Buffers helper_buffers = make_buffers();
    Chain chain;
    std::atomic<std::uint64_t> read{0};
    Progress progress(job.show_progress, job.source->size());

    // Does the blocks first, first + stride, first + 2 stride, ... in buf. The
    // threads share nothing but the files, the key table (read only) and the
    // chain.
    auto work = [&](Buffers& buf, std::size_t first, std::size_t stride, bool shows_progress) {
        for (std::size_t k = first;; k += stride) {
            const Blocks::Step step = blocks.run(k, buf, key, chain, read);
            if (step == Blocks::Step::failed || step == Blocks::Step::not_text) chain.fail(step == Blocks::Step::not_text);
            if (step != Blocks::Step::more) return;
            if (shows_progress) progress.update(read.load(std::memory_order_relaxed));
        }
    };
    {
        std::jthread helper;
        std::size_t stride = 2;
        try {
            helper = std::jthread(work, std::ref(helper_buffers), std::size_t{1}, stride, false);
        } catch (const std::system_error&) {
            stride = 1;  // no helper to be had: this thread does every block
        }
        work(main_buffers, 0, stride, true);
    }
    if (chain.failed()) return chain.not_text() ? Streamed::not_text : Streamed::failed;
    progress.update(read.load());
    return Streamed::done;
}

std::optional<std::string_view> stream_and_commit(StreamJob job, const char* key, std::size_t length, files::Sync sync) {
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
    if (streamed == Streamed::done && job.target->commit(sync)) return job.head;
    job.target->abandon();
    return std::nullopt;
}
