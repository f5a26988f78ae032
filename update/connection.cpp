// Fetching one file from the update server. This is the one source that knows
// the server's address and the time limit, so a build for another server
// recompiles only this file.
#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "classes.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "update/http.h"

// ZLATOK_UPDATE_HOST, ZLATOK_UPDATE_PORT and ZLATOK_NET_TIMEOUT_MS come from
// the build settings of the same names.

namespace {

constexpr std::string_view server_host = ZLATOK_UPDATE_HOST;
constexpr int server_port = ZLATOK_UPDATE_PORT;
static_assert(!server_host.empty() && server_host.size() < 256, "the host name must fit misto_pripojeni");
static_assert(server_port > 0 && server_port < 65536, "not a TCP port");

// How long connecting, and every wait for data, may go without progress
// before the fetch gives up: a server that stops answering must not hold the
// program forever.
constexpr std::chrono::milliseconds cekani_limit{ZLATOK_NET_TIMEOUT_MS};
static_assert(cekani_limit.count() > 0);

// Bytes taken from the connection at a time.
constexpr std::size_t block_size = 16384;

// The version file is a few lines; a server that sends more is not one the
// check can trust, and the fetch fails.
constexpr long long version_file_limit = 64LL * 1024;

// A fetch must bring at least this many bytes within every span of the time
// limit: a server that drips its bytes would otherwise hold the program as
// long as it liked, each wait ending just in time.
constexpr std::size_t min_progress = 1024;

using Clock = std::chrono::steady_clock;

// When the fetch falls behind unless more bytes arrive: the end of the
// first span, and later one span after the oldest arrival that the latest
// min_progress bytes still need.
class Progress {
public:
    explicit Progress(Clock::time_point start) : start_(start) {}

    void arrived(Clock::time_point at, std::size_t n) {
        arrivals_.push_back({at, n});
        sum_ += n;
        while (!arrivals_.empty() && sum_ - arrivals_.front().second >= min_progress) {
            sum_ -= arrivals_.front().second;
            arrivals_.pop_front();
        }
    }
    Clock::time_point deadline() const {
        const auto first = start_ + cekani_limit;
        if (sum_ < min_progress) return first;
        return std::max(first, arrivals_.front().first + cekani_limit);
    }

private:
    Clock::time_point start_;
    std::deque<std::pair<Clock::time_point, std::size_t>> arrivals_;
    std::size_t sum_ = 0;
};

}  // namespace

std::string connections::pozadavek(std::string_view path) { return http::request(path, server_host); }

void connections::connection(Fetch what) {
    const auto zacatek = Clock::now();
    total = 0;
    size = 0;
    prijato = false;
    misto_pripojeni.set(server_host);
    const bool log = what == Fetch::version_file;  // the whole response is kept, the version read from its body

    net::Connection sit;
    files::SafeWriter soubor;  // the previous file stays as it was unless the fetch completes
    auto fail = [&](Error step) {
        sit.close();
        soubor.abandon();
        err = step;
        spojeni();
    };

    switch (sit.connect(misto_pripojeni.c_str(), server_port, cekani_limit)) {
        case net::Status::ok: break;
        case net::Status::resolve_failed: return fail(Error::address);
        case net::Status::create_failed: return fail(Error::create);
        default: return fail(Error::connect);
    }
    // The zero byte that ends the request's text goes out with it.
    if (sit.send_all(std::string_view(text.c_str(), text.size() + 1), cekani_limit) != net::Status::ok)
        return fail(Error::send);
    size = static_cast<int>(text.size() + 1);

    if (!soubor.open(vystup_file.c_str())) {
        sit.close();
        failed(vystup_file.view(), files::last_problem());
        return;
    }

    // The version file has a bound of its own, and its whole fetch may take
    // twice the time limit; the archive is read up to the size the version
    // file announced (b), and a longer one is a damaged download.
    const long long nejvic = log ? version_file_limit : static_cast<long long>(std::max(b, 0));
    const auto konec = log ? zacatek + 2 * cekani_limit : Clock::time_point::max();
    Progress postup(Clock::now());

    http::ResponseReader odpoved;
    http::VersionFile verzni_soubor;
    std::string telo;  // body bytes of the current block
    auto blok = std::make_unique<std::array<char, block_size>>();
    while (!odpoved.done()) {
        const auto now = Clock::now();
        const auto limit = std::min(postup.deadline(), konec);
        if (now >= limit) return fail(Error::receive);
        std::size_t got = 0;
        if (sit.receive(blok->data(), blok->size(), got,
                        std::chrono::ceil<std::chrono::milliseconds>(limit - now)) != net::Status::ok)
            return fail(Error::receive);
        size = static_cast<int>(got);
        if (got == 0) {
            odpoved.close();
            break;
        }
        postup.arrived(Clock::now(), got);
        telo.clear();
        const std::size_t used = odpoved.feed(std::string_view(blok->data(), got), telo);
        total += static_cast<long long>(telo.size());
        if (total > nejvic) return fail(Error::receive);
        if (log) verzni_soubor.feed(telo);
        if (!(log ? soubor.write(blok->data(), used) : soubor.write(telo))) {
            sit.close();
            soubor.abandon();
            failed(vystup_file.view(), files::last_problem());
            return;
        }
    }
    if (!odpoved.complete() || (log && !verzni_soubor.has_version())) return fail(Error::receive);
    sit.close();
    if (!soubor.commit(files::Sync::if_replacing)) {
        failed(vystup_file.view(), files::last_problem());
        return;
    }
    if (log) {
        obsah_souboru.set(verzni_soubor.version());
        oznamena_velikost = verzni_soubor.size_text();
    }
    prijato = true;
}
