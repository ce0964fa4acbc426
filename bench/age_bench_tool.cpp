// Helper of bench/age_bench.sh:
//   age_bench_tool gen FILE BYTES          bytes that do not compress, as an archive's
//   age_bench_tool encrypt RECIPIENTS IN OUT
//   age_bench_tool upload FILE PLATE [RECIPIENTS]
//       stores FILE by FTP in dbler/PLATE on the server named by DBV_FTP_PORT,
//       DBV_FTP_USER and DBV_FTP_PASSWORD (scripts/services' env), encrypted
//       when RECIPIENTS is given
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "age/age.h"
#include "base/files.h"
#include "net/cloud_upload.h"

namespace {

int Gen(const std::string& path, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 1;
    // The fixed seed gives the same bytes on every run, so measurements can be compared.
    std::mt19937_64 rng(1);
    std::vector<uint64_t> block(8192);
    for (size_t done = 0; done < size;) {
        for (auto& v : block) v = rng();
        // A block is 8192 * 8 = 65536 bytes and the last one is cut to fit: 100000 bytes are
        // written as 65536 and 34464. Size 0 leaves an empty file.
        size_t n = std::min(size - done, block.size() * sizeof(uint64_t));
        std::fwrite(block.data(), 1, n, f);
        done += n;
    }
    return std::fclose(f) == 0 ? 0 : 1;
}

int Encrypt(const std::string& recipients, const std::string& in, const std::string& out) {
    UniqueFd src(::open(in.c_str(), O_RDONLY | O_CLOEXEC));
    // Mode 0600 applies only when the file is created; an existing one is emptied and keeps its
    // mode.
    UniqueFd dst(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!src || !dst) return 1;
    // The encryptor hands its output to this callback. A short write counts as a failure and
    // throws, which ends the run through the handler in main. The descriptors are declared before
    // the encryptor and so outlive it.
    age::Encryptor enc(age::ParseRecipients(recipients), [&](const void* p, size_t n) {
        if (::write(dst.get(), p, n) != ssize_t(n)) throw std::runtime_error("write failed");
    });
    std::vector<char> buffer(256 * 1024);
    for (ssize_t n; (n = ::read(src.get(), buffer.data(), buffer.size())) > 0;)
        enc.Write(buffer.data(), size_t(n));
    // Must follow the last Write: the age format marks its final chunk, and only here is it known
    // that no more data comes.
    enc.Finish();
    return 0;
}

int Upload(const std::string& file, const std::string& plate, const char* recipients) {
    cloud::CloudSettings s;
    s.host = "127.0.0.1";
    // The three DBV_FTP_ variables must be set before this runs, since the results of getenv go
    // straight into strings.
    s.user = std::getenv("DBV_FTP_USER");
    s.password = std::getenv("DBV_FTP_PASSWORD");
    // A port that does not start with a number makes stoul throw, and main reports it.
    s.ftp_port = unsigned(std::stoul(std::getenv("DBV_FTP_PORT")));
    // The transfer is unencrypted FTP, to the loopback address set above.
    s.tls = cloud::TlsMode::No;
    if (recipients) s.encrypt_to = age::ParseRecipients(recipients);
    // Success is simply the return from this call; an exception is what makes main return 1.
    cloud::UploadArchive(s, file, cloud::Levhano::FromUtf8(plate));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    try {
        // A command matches only with its exact number of arguments. Anything else falls through
        // to the usage line and exit code 2, while 1 means that a command failed.
        if (a.size() == 3 && a[0] == "gen") return Gen(a[1], std::stoull(a[2]));
        if (a.size() == 4 && a[0] == "encrypt") return Encrypt(a[1], a[2], a[3]);
        if ((a.size() == 3 || a.size() == 4) && a[0] == "upload")
            return Upload(a[1], a[2], a.size() == 4 ? a[3].c_str() : nullptr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: see bench/age_bench_tool.cpp\n");
    return 2;
}
