// Encrypting then decrypting any file under any key through the program's
// streaming engine and its file writer, under the tag the program chooses,
// gives the source back byte for byte. Decryption's wrong-key test never
// refuses what the right key gives back, also for text files that other
// copies of the program wrote with their bare LFs. A stretch of filler placed
// before the fuzzed bytes moves them across the engine's block boundaries.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "cipher/stream.h"
#include "cipher/tag.h"
#include "classes.h"
#include "fuzz/common.h"
#include "platform/files.h"
#include "templates.h"

namespace {

// The files live in memory where the system offers it; the folder goes when
// the run ends.
std::string dir_name;
const char* const names[] = {"/source", "/source.zaf", "/source.out", "/key.sif"};

void remove_work_dir() {
    for (const char* n : names) ::unlink((dir_name + n).c_str());
    ::rmdir(dir_name.c_str());
}

const std::string& work_dir() {
    if (dir_name.empty()) {
        const char* tmp = getenv("TMPDIR");
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : tmp != nullptr ? tmp : "/tmp";
        std::string t = std::string(base) + "/zlatok-fuzz-XXXXXX";
        if (mkdtemp(t.data()) == nullptr) fuzz::fail("no temporary folder");
        dir_name = t;
        (void)std::atexit(remove_work_dir);
    }
    return dir_name;
}

// funkce for every pair of data byte and key byte.
struct Table {
    char at[256][256];
    Table() {
        for (int d = 0; d < 256; ++d)
            for (int k = 0; k < 256; ++k) at[d][k] = funkce(static_cast<char>(d), static_cast<char>(k));
    }
    char operator()(char d, char k) const { return at[static_cast<unsigned char>(d)][static_cast<unsigned char>(k)]; }
};

void put_file(const std::string& path, const std::string& bytes) {
    files::SafeWriter w;
    if (!w.open(path) || !w.write(bytes) || !w.commit(files::Sync::if_replacing)) fuzz::fail("cannot write the source");
}

std::string get_file(const std::string& path) {
    auto bytes = files::read_small(path, files::Mode::binary, std::string::npos);
    if (!bytes) fuzz::fail("cannot read a result");
    return *bytes;
}

NOT_TRACED bool transformed_by_key(const Table& table, std::string_view data, std::string_view encrypted,
                                   const std::string& key) {
    for (std::size_t i = 0; i < data.size(); ++i)
        if (encrypted[i] != table(data[i], key[i % key.size()])) return false;
    return true;
}

// Whether encryption classifies the source as text: no "%PDF" at the start
// and at most ten control bytes (signed value below 32) among the first 49.
bool classified_as_text(std::string_view s) {
    if (s.starts_with("%PDF")) return false;
    int control = 0;
    for (std::size_t k = 0; k < s.size() && k < 49; ++k)
        if (static_cast<signed char>(s[k]) < 32) ++control;
    return control <= 10;
}

NOT_TRACED void fill_lines(std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = i % 2 == 0 ? '\r' : '\n';
}

// The program's key loader, and what it loaded.
class KeyLoader : public de_coder {
public:
    // The key in the named file, or nothing when the loader refuses the file.
    std::optional<std::string> load(const std::string& path) {
        randomgenerator generator(1, 252);
        settings owner;
        pln_aktual_sifra(path);
        reading(generator, owner);
        if (pomocna < 0) return std::nullopt;
        fuzz::check(owner.vrat_velikost() == pomocna + 1, "key length not passed on");
        return std::string(prom.get(), static_cast<std::size_t>(pomocna) + 1);
    }
};

// The head written, or nothing when the work failed.
std::optional<std::string_view> run(const std::string& from, const std::string& to, StreamJob job,
                                    const std::string& key) {
    files::Source source;
    files::SafeWriter target;
    if (!source.open(from) || !target.open(to)) return std::nullopt;
    job.source = &source;
    job.target = &target;
    return stream_and_commit(job, key.data(), key.size(), files::Sync::if_replacing);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    // Any source may come with either classification: the tag must still
    // give it back.
    const bool classified = provider.ConsumeBool();
    const bool filler_lines = provider.ConsumeBool();
    const auto filler_byte = provider.ConsumeIntegral<char>();
    // The engine cuts the source into blocks of 512 KiB (the first one a tag's
    // length shorter or longer). Filler of a few bytes, or enough to put the
    // fuzzed bytes near the first or the second boundary, where the two
    // threads hand over.
    // The long fillers are the slow runs, so they are the rarer ones.
    const auto place = provider.ConsumeIntegralInRange<unsigned>(0, 7);
    const auto shift = provider.ConsumeIntegralInRange<std::size_t>(0, 8191);
    const std::size_t boundary = place < 6 ? 0 : (place - 5) * (std::size_t{512} << 10);
    const std::size_t filler = boundary == 0 ? shift % 256 : boundary - 4096 + shift;
    // Key files of every size the loader takes, and a few it refuses.
    const auto key_length = provider.ConsumeIntegralInRange<std::size_t>(0, 4100);
    const std::string key_file = provider.ConsumeBytesAsString(key_length);
    std::string source(filler, filler_byte);
    if (filler_lines) fill_lines(source);
    source += provider.ConsumeRemainingBytesAsString();

    static const Table transformed;
    const std::string& dir = work_dir();
    const std::string plain = dir + names[0], sealed = dir + names[1], back = dir + names[2], key_path = dir + names[3];
    put_file(key_path, key_file);
    const std::optional<std::string> loaded = KeyLoader().load(key_path);
    const bool usable = !key_file.empty() && key_file.size() <= 4096;
    fuzz::check(loaded.has_value() == usable, "key file taken or refused wrongly");
    if (!loaded) return 0;
    const std::string& key = *loaded;
    fuzz::check(key == key_file, "key loaded differs from its file");
    put_file(plain, source);
    // What the right key gives back from a text file, as any copy of the
    // program stores it (folded, bare LFs or not), is never refused.
    if (classified_as_text(source))
        fuzz::check(could_be_text(fuzz::crlf_folded(source)), "the right key taken for a wrong one");

    StreamJob enc;
    enc.encrypt = true;
    enc.fold_crlf = classified;
    enc.head = classified ? "txt" : "bin";
    enc.binary_head = "bin";
    const auto tag = run(plain, sealed, enc, key);
    if (!tag) fuzz::fail("encryption failed");
    const bool text = *tag == "txt";
    // Text mode exactly when it gives the source back.
    fuzz::check(text == (classified && fuzz::lf_expanded(fuzz::crlf_folded(source)) == source),
                "text mode chosen wrongly");

    // The encrypted file: the tag, then each data byte under the key byte of its place.
    const std::string data_bytes = text ? fuzz::crlf_folded(source) : source;
    const std::string encrypted = get_file(sealed);
    fuzz::check(encrypted.size() == 3 + data_bytes.size(), "encrypted file has the wrong length");
    fuzz::check(encrypted.compare(0, 3, text ? "txt" : "bin") == 0, "encrypted file has the wrong tag");
    fuzz::check(transformed_by_key(transformed, data_bytes, std::string_view(encrypted).substr(3), key),
                "a byte is not transformed by its key byte");

    StreamJob dec;
    dec.encrypt = false;
    dec.expand_lf = text;
    dec.skip = 3;
    if (!run(sealed, back, dec, key)) fuzz::fail("decryption failed");
    fuzz::check(get_file(back) == source, "decryption does not give the source back");

    ::unlink(plain.c_str());
    ::unlink(sealed.c_str());
    ::unlink(back.c_str());
    return 0;
}
