/*
 * Provides allocation helpers and the constructors of the program's objects. allocate_buffer
 * returns zeroed heap memory, or ends the program through primary::alokace when new fails or the
 * test countdown in allocation_fault_at reaches zero. TextBuf copies text into its fixed buffer,
 * cutting it to fit and ending it with a null. The constructors give each object's text buffers
 * their sizes.
 */
#include <algorithm>
#include <cstring>

#include "classes.h"

int allocation_fault_at = -1;

bool allocation_should_fail() {
    if (allocation_fault_at < 0) return false;
    // With allocation_fault_at set to 2, the third call fails: the checks see 2, 1 and then 0.
    // After that the value stays negative, and no later call fails.
    return allocation_fault_at-- == 0;
}

std::unique_ptr<char[]> allocate_buffer(std::size_t n) {
    char* p = allocation_should_fail() ? nullptr : new (std::nothrow) char[n]();
    if (p == nullptr) primary::alokace();
    return std::unique_ptr<char[]>(p);
}

bool TextBuf::set(std::string_view s) {
    if (!data_) return false;
    std::size_t n = std::min(s.size(), cap_ - 1);
    if (n > 0) std::memmove(data_.get(), s.data(), n);
    data_[n] = '\0';
    return n == s.size();
}

bool TextBuf::append(std::string_view s) {
    if (!data_) return false;
    std::size_t have = std::strlen(data_.get());
    std::size_t n = std::min(s.size(), cap_ - 1 - have);
    if (n > 0) std::memmove(data_.get() + have, s.data(), n);
    data_[have + n] = '\0';
    return n == s.size();
}

primary::primary() = default;
primary::~primary() = default;

settings::settings()
    : set_vyber(50), sifrafile(100), sifra_vyber(100) {
    helper = allocate_object<bool>(false);
    smazat = allocate_object<std::array<TextBuf, 2>>();
    (*smazat)[0] = TextBuf(8);
    (*smazat)[1] = TextBuf(8);
    (*smazat)[0].set("zapnuto");
    (*smazat)[1].set("vypnuto");
}

de_coder::de_coder() {
    filename = TextBuf(100);
    prom = allocate_buffer(key_capacity);
    pom = TextBuf(50);
    puvodni_filename = TextBuf(100);
}

randomgenerator::randomgenerator(int a, int b) {
    // Key bytes come from the system's random source, so there is no seed to set.
    high = b;
    low = a;
}

connections::connections() {
    vystup_file = TextBuf(30);
    obsah_souboru = TextBuf(10);
    misto_pripojeni = TextBuf(256);
}

void primary::objekty() {
    zasifrovac = allocate_object<de_coder>();
    rozsifrovac = allocate_object<de_coder>();
    generovani = allocate_object<randomgenerator>(1, 252);
    nastaveni = allocate_object<settings>();
    internet = allocate_object<connections>();
    nacti = TextBuf(100);
    vyber = TextBuf(50);
    load = 0;
}
