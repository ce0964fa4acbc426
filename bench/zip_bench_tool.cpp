// zip_bench_tool gen FILE BYTES      writes BYTES of SQL-like text to FILE
// zip_bench_tool limit FILE RUNS     times level-1 deflate of FILE held in memory
//                                    by zlib itself (one call, zlib format and
//                                    raw; raw in 512 KiB blocks with a sync flush
//                                    each) and by ISA-L (the same blocks), and
//                                    CRC-32 alone; prints the medians in seconds
// zip_bench_tool stream FILE ARCHIVE writes FILE into ARCHIVE as a member
//                                    written from a stream (64 KiB pieces, as
//                                    the backup run hands over its script)
// zip_bench_tool checked FILE ARCHIVE THREADS
//                                    the same as the backup run writes it: each
//                                    block inflated again, deflated on THREADS
//                                    threads; the archive not synced (the
//                                    deflate and the check are measured)
#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "zip/ZipArchiver.h"
#include "zip/crc32.h"

namespace {

// Builds the text row by row from a generator with a fixed seed, so one build of the tool writes
// the same bytes for the same `size` every time. The file gets at most `size` bytes: the last row
// is cut wherever the limit falls, even inside a statement or a UTF-8 character.
int Generate(const std::string& path, size_t size) {
    static const char* const kNames[] = {"Ahmet",  "Mehmet",  "Ayşe",  "Fatma", "Çağrı",
                                         "Gülşen", "İbrahim", "Özlem", "Şükrü", "Ümit"};
    static const char* const kCities[] = {"İstanbul",  "Ankara", "İzmir",     "Bursa",
                                          "Eskişehir", "Muğla",  "Çanakkale", "Diyarbakır"};
    std::mt19937_64 rng(42);
    std::ofstream out(path, std::ios::binary);
    std::string line;
    size_t written = 0;
    long id = 1;
    while (written < size) {
        // Rows come in groups of 500 per INSERT: ids 1, 501 and 1001 open a statement here, and
        // ids 500 and 1000 close it below with ");" where other rows end in a comma.
        if (id % 500 == 1) {
            line = "INSERT INTO `musteri` (`id`,`ad`,`sehir`,`bakiye`,`kayit`,`notlar`) VALUES\r\n";
        } else {
            line.clear();
        }
        // Holds only the fixed-width start of a row, which stays well under 256 bytes; the notes
        // text of varying length is appended to `line` instead.
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      "(%ld,'%s %c.','%s',%lu.%02lu,'20%02lu-%02lu-%02lu %02lu:%02lu:%02lu','", id,
                      kNames[rng() % 10], char('A' + rng() % 26), kCities[rng() % 8],
                      (unsigned long)(rng() % 1000000), (unsigned long)(rng() % 100),
                      (unsigned long)(rng() % 25), (unsigned long)(1 + rng() % 12),
                      (unsigned long)(1 + rng() % 28), (unsigned long)(rng() % 24),
                      (unsigned long)(rng() % 60), (unsigned long)(rng() % 60));
        line += buf;
        static const char* const kWords[] = {
            "ödeme",   "yapıldı", "kontrol", "edildi",  "müşteri", "aradı",  "fatura",
            "kesildi", "iade",    "talep",   "ediyor",  "teslim",  "alındı", "bekliyor",
            "şube",    "merkez",  "hesap",   "kapandı", "yeni",    "kayıt",  "güncellendi",
            "sipariş", "iptal",   "kargo",   "adres",   "değişti", "tutar",  "eksik"};
        const int words = int(rng() % 8);
        for (int w = 0; w < words; ++w) {
            line += kWords[rng() % std::size(kWords)];
            line += ' ';
        }
        line += (id % 500 == 0) ? "');\r\n" : "'),\r\n";
        ++id;
        // With 950 of 1000 bytes written and a 120-byte line, n is 50, and the loop then ends.
        const size_t n = std::min(line.size(), size - written);
        out.write(line.data(), static_cast<std::streamsize>(n));
        written += n;
    }
    return out ? 0 : 1;
}

// Takes a copy, so sorting leaves the caller's list in run order. An even count gives the upper of
// the two middle values: index 2 of 4. `v` must not be empty.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The steady clock never goes back, so a change of the system time during a run cannot distort a
// measurement.
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Shared by both deflaters, so that they are timed on the same cuts, and by Limit() to size the
// output buffer of one block.
constexpr size_t kBlock = 524288;

// zlib's level 1: one call over the whole buffer (zlib format when
// `windowBits` is 15, raw when -15), or raw in blocks with a sync flush each.
size_t ZlibDeflate(const std::string& data, int windowBits, bool blocks, std::vector<char>& out) {
    // The zeroed allocator fields make zlib use its own default allocation functions.
    z_stream s{};
    if (deflateInit2(&s, 1, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    size_t total = 0;
    const size_t step = blocks ? kBlock : data.size();
    // 1,200,000 bytes in blocks give 524288, 524288 and 151424, the last with Z_FINISH. The `at ==
    // 0` test lets empty data through once, so that a valid empty stream is still produced; the
    // break below then ends the loop, which a step of 0 would not.
    for (size_t at = 0; at == 0 || at < data.size(); at += step) {
        const size_t n = std::min(step, data.size() - at);
        const bool last = at + n == data.size();
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
        s.avail_in = static_cast<uInt>(n);
        // Each call starts again at the front of `out` and overwrites the previous output: only
        // the size counts, so `out` need hold just one call's result.
        s.next_out = reinterpret_cast<Bytef*>(out.data());
        s.avail_out = static_cast<uInt>(out.size());
        // Input left over means `out` was too small; the run aborts rather than report a time for
        // part of the work.
        if (deflate(&s, last ? Z_FINISH : Z_SYNC_FLUSH) < 0 || s.avail_in != 0) std::abort();
        total += out.size() - s.avail_out;
        if (last) break;
    }
    deflateEnd(&s);
    return total;
}

// ISA-L's level 1 in the same blocks.
size_t IsalDeflate(const std::string& data, std::vector<char>& out) {
    auto stream = std::make_unique<isal_zstream>();
    // Level 1 needs this work buffer from the caller; it must stay alive until the last
    // isal_deflate call.
    std::vector<uint8_t> level(ISAL_DEF_LVL1_DEFAULT);
    isal_zstream& s = *stream;
    // Resets the stream to its defaults, raw deflate among them, so the settings below must come
    // after it.
    isal_deflate_init(&s);
    s.level = 1;
    s.level_buf = level.data();
    s.level_buf_size = static_cast<uint32_t>(level.size());
    s.flush = SYNC_FLUSH;
    size_t total = 0;
    for (size_t at = 0; at < data.size(); at += kBlock) {
        const size_t n = std::min(kBlock, data.size() - at);
        s.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(data.data() + at));
        s.avail_in = static_cast<uint32_t>(n);
        s.next_out = reinterpret_cast<uint8_t*>(out.data());
        s.avail_out = static_cast<uint32_t>(out.size());
        // Set for the final block alone, as Z_FINISH is on the zlib side; earlier blocks end with
        // the sync flush.
        s.end_of_stream = at + n == data.size();
        if (isal_deflate(&s) != COMP_OK || s.avail_in != 0) std::abort();
        total += out.size() - s.avail_out;
    }
    return total;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The file is read once, before any timing, so disk speed stays out of the figures. Each round
// runs all five measurements in turn, which spreads a slow spell of the machine over them instead
// of loading it on one.
int Limit(const std::string& path, int runs) {
    const std::string data = ReadAll(path);
    std::vector<char> whole(data.size() + data.size() / 10 + 65536);
    // Room for a block that does not compress: 524288 + 52428 + 65536 = 642252 bytes.
    std::vector<char> block(kBlock + kBlock / 10 + 65536);
    std::vector<double> zlibTimes, rawTimes, blockTimes, isalTimes, crcTimes;
    size_t blockPacked = 0, isalPacked = 0;
    uint32_t crc = 0;
    for (int r = 0; r < runs; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        ZlibDeflate(data, 15, false, whole);
        zlibTimes.push_back(Seconds(t0));
        t0 = std::chrono::steady_clock::now();
        ZlibDeflate(data, -15, false, whole);
        rawTimes.push_back(Seconds(t0));
        t0 = std::chrono::steady_clock::now();
        blockPacked = ZlibDeflate(data, -15, true, block);
        blockTimes.push_back(Seconds(t0));
        t0 = std::chrono::steady_clock::now();
        isalPacked = IsalDeflate(data, block);
        isalTimes.push_back(Seconds(t0));
        t0 = std::chrono::steady_clock::now();
        crc = za::Crc32(data.data(), data.size());
        crcTimes.push_back(Seconds(t0));
    }
    // The size printed as zlibpacked comes from the block run, not the one-call runs, so it
    // compares directly with isalpacked.
    std::printf(
        "zlib %.4f raw %.4f blocks %.4f isal %.4f crc32 %.4f zlibpacked %zu isalpacked %zu "
        "crc %08x\n",
        Median(zlibTimes), Median(rawTimes), Median(blockTimes), Median(isalTimes),
        Median(crcTimes), blockPacked, isalPacked, crc);
    return 0;
}

// With `threads` at 0 the archiver keeps its default options. A source that cannot be opened or
// examined returns 1 before the archive is created.
int Stream(const std::string& path, const std::string& archive, int threads = 0) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return 1;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 1;
    TZipArchiver zip;
    zip.SetFileName(archive);
    // The options are set before OpenArchive, so they are in place for the whole life of the
    // archive.
    if (threads > 0) {
        zip.Options().VerifyStreamMembers = true;
        zip.Options().StreamThreads = threads;
        zip.Options().FlushBuffers = false;
    }
    zip.OpenArchive(kOpenModeCreate);
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
    // name.
    std::string name = path.substr(path.find_last_of('/') + 1);
    // The member takes the source's modification time, but its mode is fixed: a regular file,
    // readable and writable by its owner.
    zip.BeginStreamMember(name, st.st_mtime, 0100600);
    std::vector<char> piece(65536);
    // The last short read fails yet still delivers bytes, which gcount() catches: 150000 bytes
    // arrive as 65536, 65536 and 18928.
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0)
        zip.WriteStreamMember(piece.data(), static_cast<size_t>(in.gcount()));
    zip.EndStreamMember();
    zip.CloseArchive();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "gen") return Generate(argv[2], std::stoull(argv[3]));
    if (argc == 4 && std::string(argv[1]) == "limit") return Limit(argv[2], std::stoi(argv[3]));
    if (argc == 4 && std::string(argv[1]) == "stream") return Stream(argv[2], argv[3]);
    // THREADS is raised to at least 1, because 0 would make Stream() skip the checked options and
    // measure the plain path.
    if (argc == 5 && std::string(argv[1]) == "checked")
        return Stream(argv[2], argv[3], std::max(1, std::stoi(argv[4])));
    std::cerr << "usage: zip_bench_tool gen FILE BYTES | limit FILE RUNS | stream FILE ARCHIVE"
                 " | checked FILE ARCHIVE THREADS\n";
    return 2;
}
